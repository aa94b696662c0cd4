// Comparing the settings two snapshots were taken with.
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "snapshot/snapsettings.h"
#include "tests/snapshot/snapfixture.h"

namespace {

using snaptest::Options;

// The tests store two CFG structures as raw bytes in SNAPCFG1.LST and SNAPCFG2.LST and call
// get2cfgs to compare them. It logs a line for each difference and leaves the values both
// snapshots share in the global cfg3, with zero where they differ.
TEST_F(Options, IdenticalSettingsLogNothingAndAreShared) {
  CFG settings{};
  settings.alldirs = 1;
  settings.crcsnap = 1;
  settings.incdrives[3] = 1;
  writesettings("SNAPCFG1.LST", settings);
  writesettings("SNAPCFG2.LST", settings);
  // Cleared so that the ones found below must come from the call.
  cfg3 = CFG{};
  EXPECT_EQ(get2cfgs(), 0);
  EXPECT_TRUE(loglines().empty());
  EXPECT_EQ(cfg3.alldirs, 1);
  EXPECT_EQ(cfg3.crcsnap, 1);
  EXPECT_EQ(cfg3.incdrives[3], 1);
}

TEST_F(Options, EachDifferingFieldIsLoggedAndZeroInTheSharedSettings) {
  CFG earlier{}, later{};
  earlier.rootdirs = 1;
  later.crcsnap = 1;
  // Drives are compared one by one, so three differing entries give three equal log lines.
  for (int n : {3, 4, 25}) later.incdrives[n] = 1;
  writesettings("SNAPCFG1.LST", earlier);
  writesettings("SNAPCFG2.LST", later);
  EXPECT_EQ(get2cfgs(), 0);
  EXPECT_EQ(loglines(), (std::vector<std::string>{
                            "Snapshot Options Differ; Root Directories\n",
                            "Snapshot Options Differ; CRC on Snapshots\n",
                            "Snapshot Options Differ; Selected Drives\n",
                            "Snapshot Options Differ; Selected Drives\n",
                            "Snapshot Options Differ; Selected Drives\n",
                        }));
  EXPECT_EQ(cfg3.rootdirs, 0);
  EXPECT_EQ(cfg3.incdrives[3], 0);
}

TEST_F(Options, MissingOrShortSettingsFiles) {
  EXPECT_EQ(get2cfgs(), 1);
  EXPECT_TRUE(loglines().empty());
  // Unlike missing files, short ones are accepted: the absent bytes compare as equal, leaving
  // rootdirs as the only difference.
  write("SNAPCFG1.LST", std::string("\x01", 1));  // rootdirs 1, the rest missing
  write("SNAPCFG2.LST", "");
  EXPECT_EQ(get2cfgs(), 0);
  EXPECT_EQ(loglines(), (std::vector<std::string>{"Snapshot Options Differ; Root Directories\n"}));
}

}  // namespace
