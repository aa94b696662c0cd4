// Comparing two snapshots' settings, packing what only the later holds, and the desktop
// description's wait.
#include <gtest/gtest.h>

#include <fstream>

#include "os2/dos/dos.h"
#include "settings/settings.h"
#include "snapshot/snapdesktop.h"
#include "snapshot/snapdiffpack.h"
#include "snapshot/snapsettings.h"
#include "tests/snapshot/snapfixture.h"

namespace {

class Options : public snaptest::SnapWork {
 protected:
  void writesettings(const char* name, const CFG& settings) {
    write(name, std::string(reinterpret_cast<const char*>(&settings), sizeof settings));
  }
};

TEST_F(Options, IdenticalSettingsLogNothingAndAreShared) {
  CFG settings{};
  settings.alldirs = 1;
  settings.crcsnap = 1;
  settings.incdrives[3] = 1;
  writesettings("SNAPCFG1.LST", settings);
  writesettings("SNAPCFG2.LST", settings);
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
  write("SNAPCFG1.LST", std::string("\x01", 1));  // rootdirs 1, the rest missing
  write("SNAPCFG2.LST", "");
  EXPECT_EQ(get2cfgs(), 0);
  EXPECT_EQ(loglines(), (std::vector<std::string>{"Snapshot Options Differ; Root Directories\n"}));
}

TEST_F(Options, OnlyLaterItemsArePackedDirectoriesFirst) {
  const auto dir = adddrive('C');
  makefile('C', "new/file.txt", "abc");
  write("DIFFFS2.LST", snaptest::lines({"C:\\new\\file.txt"}));
  write("DIFFDS2.LST", snaptest::lines({"C:\\new"}));
  ASSERT_EQ(dodiffpack2(), 0);
  const std::vector<packrec> records = readrecords("DIFFPK2.LST");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(records[0].fpath, "C:\\new");
  EXPECT_EQ(records[0].dirflag, 32769u);
  EXPECT_STREQ(records[1].fpath, "C:\\new\\file.txt");
  EXPECT_EQ(records[1].dirflag, 32770u);
  EXPECT_EQ(records[1].fsize, 3u);
}

ULONG sleeps = 0;
APIRET countsleep(ULONG) {
  ++sleeps;
  return NO_ERROR;
}

TEST_F(Options, DesktopDescriptionThatNeverComesIsWaitedForAThousandAndOneSteps) {
  snaptest::DesktopEnvironment desktop(root_ / "env", true);
  std::ofstream(desktop.desktop() / "note.txt") << "x";
  // The object writes done.jnk into the current directory; at first that is not the work
  // directory, so the wait never sees it.
  const auto elsewhere = root_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  const auto saved = std::filesystem::current_path();
  setbuilddtsleep(countsleep);
  std::filesystem::current_path(elsewhere);
  sleeps = 0;
  EXPECT_EQ(builddt(), 0);
  EXPECT_EQ(sleeps, 1001u);

  std::filesystem::current_path(work_);
  sleeps = 0;
  EXPECT_EQ(builddt(), 0);
  std::filesystem::current_path(saved);
  setbuilddtsleep(nullptr);
  EXPECT_EQ(sleeps, 1u);
  const std::string description = read("done.jnk");
  EXPECT_NE(description.find("\nnote.txt\n"), std::string::npos) << description;
}

}  // namespace
