// Snapshot archives: writing, numbering, unpacking, and archives that lie about their parts.
#include <gtest/gtest.h>

#include <cstdio>

#include "settings/settings.h"
#include "snapshot/snaparchive.h"
#include "snapshot/snapdrives.h"
#include "tests/snapshot/snapfixture.h"

namespace {

using snaptest::le32;

class Archive : public snaptest::SnapWork {
 protected:
  void SetUp() override {
    SnapWork::SetUp();
    // buildsnap() fails when this directory is missing, as one of the tests below checks.
    std::filesystem::create_directories(workfile("SNAPS"));
  }
  std::string archive(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "SNAPS/SNAP%04d.SNP", n);
    return read(name);
  }
  // The array is taken by reference so that sizeof gives its full size and not that of a pointer.
  void setarchive(CHAR (&into)[kSnapPathSize], const std::string& bytes) {
    write("IN.SNP", bytes);
    std::snprintf(into, sizeof into, "W:\\IN.SNP");
  }
};

// Each size takes 4 bytes, lowest byte first, in the order of the parts.
std::string header(std::initializer_list<LONG> sizes) {
  std::string bytes;
  for (LONG s : sizes) bytes += le32(s);
  return bytes;
}

TEST_F(Archive, PartsAreKeptInOrderAndUnpackedSideBySide) {
  const std::string big(10000, 'x');
  const std::string bigger = std::string(10000, 'y') + "z";
  write("PACKDESK.LST", "desk");
  write("PACKED.LST", big);
  write("CLASS.LST", bigger);
  ASSERT_EQ(buildsnap(), 0);
  const std::string bytes = archive(0);
  // A part's place in the header is fixed. The six lists that were not written have size 0 there
  // and add no bytes after it.
  EXPECT_EQ(bytes, header({4, 0, 10000, 0, 0, 0, 0, 0, 10001}) + "desk" + big + bigger);

  write("PACKWIN1.LST", "left alone");
  std::snprintf(selsnap1, sizeof selsnap1, "W:\\SNAPS\\SNAP0000.SNP");
  ASSERT_EQ(unpacktemp1(), 0);
  EXPECT_EQ(read("PCKDESK1.LST"), "desk");
  EXPECT_EQ(read("PACKED1.LST"), big);
  EXPECT_EQ(read("CLASS1.LST"), bigger);
  EXPECT_EQ(read("PACKWIN1.LST"), "left alone") << "a part of size 0 changes no file";
  EXPECT_FALSE(workexists("DSKHAND1.LST"));

  std::snprintf(selsnap2, sizeof selsnap2, "W:\\SNAPS\\SNAP0000.SNP");
  ASSERT_EQ(unpacktemp2(), 0);
  EXPECT_EQ(read("PACKED2.LST"), big);
}

TEST_F(Archive, NumbersWrapAtMaxsnapsAndOnlyGrowWithZero) {
  struct Case {
    LONG maxsnaps;
    std::vector<LONG> after;
  };
  for (const Case& c : {Case{3, {1, 2, 0, 1}}, Case{0, {1, 2, 3, 4}}}) {
    // With a limit of 3 the numbers 0, 1 and 2 are used, so the next number goes 1, 2, 0, 1. With
    // 0 there is no limit and it goes on to 4.
    cfg.maxsnaps = c.maxsnaps;
    cfg.cursnap = 0;
    for (LONG expected : c.after) {
      ASSERT_EQ(buildsnap(), 0);
      EXPECT_EQ(cfg.cursnap, expected);
    }
  }
  // The second round's fourth build wrote number 3. Number 4 is only the next to be used, so no
  // such file exists yet.
  EXPECT_TRUE(workexists("SNAPS/SNAP0003.SNP"));
  EXPECT_FALSE(workexists("SNAPS/SNAP0004.SNP"));
}

// The archive is built under a new name and moved into place whole, with the file beside it;
// one of the same number from before (the numbers wrap) is replaced with its file.
TEST_F(Archive, ArchiveIsMovedIntoPlaceWholeWithItsFileBeside) {
  write("PACKED.LST", "first");
  write("SNAPS/SNAP0000.SNP.new", "left by a crash");
  // With a limit of 1 the number stays 0, so the second build has to replace the first archive.
  cfg.maxsnaps = 1;
  ASSERT_EQ(buildsnap(), 0);
  EXPECT_FALSE(workexists("SNAPS/SNAP0000.SNP.new"));
  EXPECT_FALSE(workexists("SNAPS/SNAP0000.drives.new"));
  SnapDrives found;
  EXPECT_EQ(checkSnapDrives("W:\\SNAPS\\SNAP0000.SNP", found), SnapSeal::sound);
  // The header's 36 bytes and the 5 of "first".
  EXPECT_EQ(found.length, 36u + 5u);

  write("PACKED.LST", "second, longer");
  ASSERT_EQ(buildsnap(), 0);
  EXPECT_EQ(archive(0), header({0, 0, 14, 0, 0, 0, 0, 0, 0}) + "second, longer");
  EXPECT_EQ(checkSnapDrives("W:\\SNAPS\\SNAP0000.SNP", found), SnapSeal::sound);
  EXPECT_EQ(found.length, 36u + 14u);
}

TEST_F(Archive, ArchiveThatCannotBeCreatedIsRefused) {
  std::filesystem::remove_all(workfile("SNAPS"));
  EXPECT_EQ(buildsnap(), 1);
  // A failed build does not use up a number.
  EXPECT_EQ(cfg.cursnap, 0);
}

TEST_F(Archive, MissingArchiveEmptiesTheEarlierSideOnly) {
  std::snprintf(selsnap1, sizeof selsnap1, "W:\\SNAPS\\NONE.SNP");
  std::snprintf(selsnap2, sizeof selsnap2, "W:\\SNAPS\\NONE.SNP");
  write("PACKED1.LST", "old");
  write("PACKED2.LST", "old");
  EXPECT_EQ(unpacktemp1(), 1);
  EXPECT_EQ(unpacktemp2(), 1);
  // On failure the first side is left with empty files in place of old contents, while the second
  // side keeps what it had.
  for (const char* name : kSnapUnpack1Names) {
    EXPECT_TRUE(workexists(name)) << name;
    EXPECT_EQ(read(name), "") << name;
  }
  EXPECT_EQ(read("PACKED2.LST"), "old");
}

TEST_F(Archive, SizesThatTheArchiveDoesNotHoldEndTheUnpacking) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<const char*, const char*>> expected;  // name, content (nullptr: absent)
  };
  const Case cases[] = {
      {"short header", std::string("\x02\x00\x00", 3), {{"PCKDESK1.LST", nullptr}}},
      {"part past the end",
       header({2, 50, 1, 0, 0, 0, 0, 0, 0}) + "ab" + "cdef",
       {{"PCKDESK1.LST", "ab"}, {"DSKHAND1.LST", nullptr}, {"PACKED1.LST", nullptr}}},
      {"negative and huge sizes",
       header({-5, 2, 0x7FFFFFFF, 0, 0, 0, 0, 0, 0}) + "xy",
       {{"PCKDESK1.LST", nullptr}, {"DSKHAND1.LST", "xy"}, {"PACKED1.LST", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without output files, since a file from the case before would hide that a
    // part was not unpacked.
    for (const char* name : kSnapUnpack1Names) std::filesystem::remove(workfile(name));
    setarchive(selsnap1, c.bytes);
    EXPECT_EQ(unpacktemp1(), 0);
    // In the second case "ab" is taken, but 50 bytes are more than the 4 left, so unpacking stops
    // and the third part is not written either. In the third case the size -5 is passed over
    // without moving, so "xy" still goes to the second part, and the huge size then ends it.
    for (const auto& [name, content] : c.expected) {
      EXPECT_EQ(workexists(name), content != nullptr) << name;
      if (content != nullptr) {
        EXPECT_EQ(read(name), content) << name;
      }
    }
    // The header check refuses all three, although unpacking returned 0 for them.
    EXPECT_EQ(checksnapheader("W:\\IN.SNP"), 1);
  }
}

TEST_F(Archive, SoundHeaderPassesTheCheck) {
  setarchive(selsnap1, header({1, 0, 0, 0, 0, 0, 0, 0, 2}) + "abc");
  // The sizes 1 and 2 add up to the three bytes after the header. The sum has to match exactly, so
  // one byte more is refused below.
  EXPECT_EQ(checksnapheader("W:\\IN.SNP"), 0);
  write("IN.SNP", header({1, 0, 0, 0, 0, 0, 0, 0, 2}) + "abcd");
  EXPECT_EQ(checksnapheader("W:\\IN.SNP"), 1) << "trailing bytes";
  EXPECT_EQ(checksnapheader("W:\\NONE.SNP"), 1);
}

TEST_F(Archive, UnpackedPartWhoseOutputCannotBeCreatedIsSteppedOver) {
  std::filesystem::create_directories(
      workfile("PCKDESK1.LST"));  // a directory: cannot be opened "wb"
  setarchive(selsnap1, header({2, 3, 0, 0, 0, 0, 0, 0, 0}) + "ab" + "cde");
  EXPECT_EQ(unpacktemp1(), 0);
  // The two bytes of the first part have to be skipped although they cannot be written; otherwise
  // this part would begin with "ab".
  EXPECT_EQ(read("DSKHAND1.LST"), "cde");
}

TEST_F(Archive, DifferenceArchiveAndSizeHeader) {
  write("DPCKDSK2.LST", "12");
  write("DIFFCLS2.LST", "345");
  std::snprintf(selfilename, sizeof selfilename, "W:\\DIFF.SNP");
  ASSERT_EQ(buildalldiff(), 0);
  // The same layout of nine sizes as a snapshot, filled from the difference lists.
  EXPECT_EQ(read("DIFF.SNP"), header({2, 0, 0, 0, 0, 0, 0, 0, 3}) + "12345");
  std::filesystem::remove(workfile("DPCKDSK2.LST"));
  ASSERT_EQ(unpackall(), 0);
  EXPECT_EQ(read("DPCKDSK2.LST"), "12");

  write("DIFFPK2.LST", "abcd");
  write("DIFFCFG3.LST", "x");
  ASSERT_EQ(repackit(), 0);
  // What remains is a header of six sizes, 24 bytes, with no contents after it: 4 for "abcd" in
  // the first place and 1 for "x" in the last.
  EXPECT_EQ(read("DIFF.SNP"), header({4, 0, 0, 0, 0, 1}));
}

}  // namespace
