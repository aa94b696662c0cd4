// The merged passes and the configuration comparison of two unpacked snapshots.
#include <gtest/gtest.h>

#include <cstring>

#include "snapshot/snapdiffs.h"
#include "tests/snapshot/snapfixture.h"

namespace {

using snaptest::bytesof;
using snaptest::le32;
using snaptest::lines;

class Diffs : public snaptest::SnapWork {};

TEST_F(Diffs, LinePassesWriteWhatOnlyOneSideHolds) {
  struct Case {
    std::string earlier, later, only1, only2;
  };
  // Both sides are sorted, as the merge requires. In the fourth case A goes to the earlier side
  // and B to the later, C matches and is dropped, then D and E go to their own sides. In the last
  // case one line is the beginning of the other, and they must still count as different.
  const Case cases[] = {
      {lines({"C:\\A", "C:\\B"}), lines({"C:\\A", "C:\\B"}), "", ""},
      {"", lines({"C:\\A", "C:\\B"}), "", lines({"C:\\A", "C:\\B"})},
      {lines({"C:\\A", "C:\\B"}), "", lines({"C:\\A", "C:\\B"}), ""},
      {lines({"C:\\A", "C:\\C", "C:\\D"}), lines({"C:\\B", "C:\\C", "C:\\E"}),
       lines({"C:\\A", "C:\\D"}), lines({"C:\\B", "C:\\E"})},
      {lines({"C:\\A"}), lines({"C:\\A\\B"}), lines({"C:\\A"}), lines({"C:\\A\\B"})},
  };
  // The same four files serve every case, so a pass has to replace its outputs: anything left over
  // from the case before would show up here.
  for (const Case& c : cases) {
    write("SORTFS1.LST", c.earlier);
    write("SORTFS2.LST", c.later);
    difffiles();
    EXPECT_EQ(read("DIFFFS1.LST"), c.only1);
    EXPECT_EQ(read("DIFFFS2.LST"), c.only2);
  }
  write("CLASS1.LST", lines({"a.desktop"}));
  diffclass();  // CLASS2.LST missing: an empty later side
  EXPECT_EQ(read("DIFFCLS1.LST"), lines({"a.desktop"}));
  EXPECT_TRUE(workexists("DIFFCLS2.LST"));
}

TEST_F(Diffs, PackedRecordsCompareByPathOnly) {
  // C:\A has the value 1 on one side and 99 on the other and still counts as the same item, so it
  // appears in neither output.
  write("PACKED1.LST",
        bytesof(testwork::record("C:\\A", 1)) + bytesof(testwork::record("C:\\B", 2)));
  write("PACKED2.LST",
        bytesof(testwork::record("C:\\A", 99)) + bytesof(testwork::record("C:\\C", 2)));
  diffpacks();
  EXPECT_EQ(read("DIFFPK1.LST"), bytesof(testwork::record("C:\\B", 2)));
  EXPECT_EQ(read("DIFFPK2.LST"), bytesof(testwork::record("C:\\C", 2)));
}

// Builds one entry as it lies in the desktop file: the record, then the contents, then the
// extended attributes. Nothing separates entries, so a reader finds the next one only by the two
// lengths in the record.
std::string deskentry(const std::string& path, const std::string& contents, const std::string& eas,
                      ULONG crc = 0) {
  PackRec r = testwork::record(path, static_cast<ULONG>(contents.size()), crc);
  r.dirflag = kPackDirFlagFile;
  r.easize = static_cast<ULONG>(eas.size());
  return bytesof(r) + contents + eas;
}

TEST_F(Diffs, DesktopEntriesWithTheSamePathAreReportedOnBothSidesWhenAFieldDiffers) {
  const std::string same = deskentry("C:\\D\\same", "abc", "EA");
  const std::string old = deskentry("C:\\D\\moved", "12345", "", 1);
  // Only the checksum differs from the entry above, 1 against 2, which is enough to report the
  // entry on both sides.
  const std::string changed = deskentry("C:\\D\\moved", "12345", "", 2);
  // The contents are 20000 bytes long and attributes follow them. Both have to be passed over
  // exactly, or the entry after this one would not be recognised as the same.
  const std::string added = deskentry("C:\\D\\new", std::string(20000, 'n'), "xyz");
  write("PCKDESK1.LST", old + same);
  write("PCKDESK2.LST", changed + added + same);
  diffpackdsk();
  EXPECT_EQ(read("DPCKDSK1.LST"), old);
  EXPECT_EQ(read("DPCKDSK2.LST"), changed + added);
}

TEST_F(Diffs, DesktopEntryWhoseDataIsNotThereEndsThatSide) {
  const std::string good = deskentry("C:\\A", "abc", "");
  std::string lying = deskentry("C:\\B", "12", "");
  PackRec r{};
  std::memcpy(&r, lying.data(), sizeof r);
  // The record claims almost 4 GiB while two bytes follow. The length is so near the 32-bit limit
  // that adding 16 to it in 32 bits gives 0, so a check on such a sum could be fooled.
  r.fsize = 0xFFFFFFF0u;
  write("PCKDESK1.LST", good + bytesof(r) + "12");
  write("PCKDESK2.LST", good + std::string(100, '\0'));  // a short record after the first
  diffpackdsk();
  EXPECT_EQ(read("DPCKDSK1.LST"), "");
  EXPECT_EQ(read("DPCKDSK2.LST"), "");
}

TEST_F(Diffs, ShortRecordsAndPartialHandlesEndTheirSide) {
  const std::string a = bytesof(testwork::record("C:\\A", 1));
  // The second record breaks off after 100 bytes. It ends its side without being reported, and
  // since the first records match, both outputs are empty.
  write("PACKED1.LST", a + a.substr(0, 100));
  write("PACKED2.LST", a);
  diffpacks();
  EXPECT_EQ(read("DIFFPK1.LST"), "");
  EXPECT_EQ(read("DIFFPK2.LST"), "");
  // Fewer than four bytes follow the first handle, so they make no handle and must not be
  // reported.
  write("DSKHAND1.LST", le32(4) + "\x05\x00");
  write("DSKHAND2.LST", le32(4));
  diffhanddsk();
  EXPECT_EQ(read("DDSKHND1.LST"), "");
  EXPECT_EQ(read("DDSKHND2.LST"), "");
}

TEST_F(Diffs, HandlesCompareAsSignedNumbers) {
  // As a signed number this is -2147483648 and sorts before 1. Compared as unsigned it would come
  // after 8, the merge would lose its step, and the handle 1 would be reported on both sides.
  const LONG top = static_cast<LONG>(0x80000000u);
  write("DSKHAND1.LST", le32(top) + le32(1) + le32(7));
  write("DSKHAND2.LST", le32(1) + le32(8));
  diffhanddsk();
  EXPECT_EQ(read("DDSKHND1.LST"), le32(top) + le32(7));
  EXPECT_EQ(read("DDSKHND2.LST"), le32(8));
}

TEST_F(Diffs, ConfigurationLinesCountWhereverTheyStand) {
  // Position does not matter, so the moved REM line is not reported, and neither are the blank
  // lines. SET B=2 stands twice here and once on the other side, which is no difference. Case does
  // matter: SET A=1 and set a=1 are reported as two different lines.
  write("CONFIG1.LST", lines({"SET A=1", "", "   ", "REM moved", "SET B=2", "SET B=2"}));
  write("CONFIG2.LST", lines({"REM moved", "set a=1", "SET B=2", "SET  C=3"}));
  diffconfig();
  EXPECT_EQ(read("DIFFCFG1.LST"), lines({"SET A=1"}));
  EXPECT_EQ(read("DIFFCFG2.LST"), lines({"set a=1", "SET  C=3"}));
}

TEST_F(Diffs, ConfigurationComparisonNeedsBothFiles) {
  // The first round has an empty later file and the second has none at all. In both, no output may
  // be created, not even an empty one.
  for (const char* later : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    write("CONFIG1.LST", lines({"X"}));
    std::filesystem::remove(workfile("CONFIG2.LST"));
    if (later != nullptr) write("CONFIG2.LST", later);
    diffconfig();
    EXPECT_FALSE(workexists("DIFFCFG1.LST"));
    EXPECT_FALSE(workexists("DIFFCFG2.LST"));
  }
}

}  // namespace
