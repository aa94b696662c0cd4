// Packing what only the later of two compared snapshots holds.
#include <gtest/gtest.h>

#include <vector>

#include "scan/packrec.h"
#include "snapshot/snapdiffpack.h"
#include "tests/snapshot/snapfixture.h"

namespace {

using snaptest::Options;

TEST_F(Options, OnlyLaterItemsArePackedDirectoriesFirst) {
  const auto dir = adddrive('C');
  makefile('C', "new/file.txt", "abc");
  // The two lists are written by hand as the comparison would leave them, so packing is tested
  // without running the passes before it.
  write("DIFFFS2.LST", snaptest::lines({"C:\\new\\file.txt"}));
  write("DIFFDS2.LST", snaptest::lines({"C:\\new"}));
  ASSERT_EQ(dodiffpack2(), 0);
  const std::vector<PackRec> records = readrecords("DIFFPK2.LST");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(records[0].fpath, "C:\\new");
  // 32769 is 0x8001 and the file's 32770 is 0x8002: the high bit is the same and the low bits tell
  // a directory from a file.
  EXPECT_EQ(records[0].dirflag, 32769u);
  EXPECT_STREQ(records[1].fpath, "C:\\new\\file.txt");
  EXPECT_EQ(records[1].dirflag, 32770u);
  EXPECT_EQ(records[1].fsize, 3u);
}

}  // namespace
