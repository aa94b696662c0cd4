// The file beside each snapshot archive: its form, what a reader refuses, where it lies, how it
// is written, and the paths it lets a comparison show.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>

#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "settings/settings.h"
#include "snapshot/snapdrives.h"
#include "tests/snapshot/snapfixture.h"

namespace {

class SnapDrivesFile : public snaptest::SnapWork {};

// In the file, a backslash in a directory is written as two and a line feed as a backslash and n;
// the C++ literal doubles each backslash again. The length and digest belong to no archive in
// these tests, because parsing checks only their form.
const std::string kSample =
    "zorvak snapshot drives 1\n"
    "length 1108\n"
    "xxh3-128 d508daee786049d7b87c13b07b30de3a\n"
    "checksums yes\n"
    "drive C /home/ann\n"
    "drive D /mnt/odd\\\\name\\nwith a line feed\n";

TEST(SnapDrivesForm, ReadsBackWhatItWrites) {
  SnapDrives drives;
  ASSERT_TRUE(parseSnapDrives(kSample, drives));
  EXPECT_EQ(drives.length, 1108u);
  EXPECT_TRUE(drives.checksums);
  // The digest is kept in the order of its text: the first two digits, d5, are byte 0 and the last
  // two, 3a, are byte 15.
  EXPECT_EQ(drives.xxh128[0], 0xd5);
  EXPECT_EQ(drives.xxh128[15], 0x3a);
  ASSERT_EQ(drives.drives.size(), 2u);
  EXPECT_EQ(drives.drives[1].letter, 'D');
  EXPECT_EQ(drives.drives[1].directory, "/mnt/odd\\name\nwith a line feed");
  // Writing must give back the very same text, so the order of the lines and the escapes are fixed
  // as well.
  EXPECT_EQ(formatSnapDrives(drives), kSample);
}

TEST(SnapDrivesForm, AnythingElseIsRefused) {
  struct Case {
    const char* name;
    std::string from, to;  // kSample with `from` replaced by `to`
  };
  // Each case makes one edit to a valid text, so a refusal can only come from that edit. The
  // length of twenty nines is above 18446744073709551615, the largest 64-bit number, and must be
  // refused rather than wrapped.
  const Case cases[] = {
      {"another magic line", "drives 1\n", "drives 2\n"},
      {"no final line feed", "feed\n", "feed"},
      {"carriage return", "length 1108\n", "length 1108\r\n"},
      {"length with a sign", "length 1108", "length +1108"},
      {"length with a leading zero", "length 1108", "length 01108"},
      {"length past 64 bits", "length 1108", "length 99999999999999999999"},
      {"short digest", "de3a\n", "de3\n"},
      {"upper-case digest", "d508", "D508"},
      {"checksums neither yes nor no", "checksums yes", "checksums 1"},
      {"length missing", "length 1108\nxxh3-128", "xxh3-128"},
      {"a drive letter twice", "drive D /mnt", "drive C /mnt"},
      {"drive letter Z", "drive D", "drive Z"},
      {"lower-case drive letter", "drive D", "drive d"},
      {"relative directory", "drive C /home", "drive C home"},
      {"unknown escape", "\\\\name", "\\tname"},
      {"escape at the end", "line feed\n", "line feed\\\n"},
      {"an unknown line", "checksums yes\n", "checksums yes\nowner ann\n"},
      {"a blank line", "checksums yes\n", "checksums yes\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = kSample;
    const std::size_t at = text.find(c.from);
    // If the sample is ever edited so that a case no longer finds its text, the test stops here,
    // before replace() throws for a position outside the string.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    SnapDrives drives;
    EXPECT_FALSE(parseSnapDrives(text, drives));
  }
  SnapDrives drives;
  EXPECT_FALSE(parseSnapDrives("", drives));
  EXPECT_FALSE(parseSnapDrives(kSample + std::string(kSnapDrivesMaxSize, 'x'), drives));
  EXPECT_TRUE(parseSnapDrives(kSample.substr(0, kSample.find("drive C")), drives))
      << "a capture with no drives";
}

TEST(SnapDrivesForm, LiesBesideItsArchive) {
  CHAR path[kSnapPathSize];
  ASSERT_EQ(snapDrivesPath(path, "W:\\SNAPS\\SNAP0007.SNP"), 0);
  EXPECT_STREQ(path, "W:\\SNAPS\\SNAP0007.drives");
  // The ending is replaced in either case of letters, and a name without one gets .drives
  // appended.
  ASSERT_EQ(snapDrivesPath(path, "Z:\\tmp\\kept.snp"), 0);
  EXPECT_STREQ(path, "Z:\\tmp\\kept.drives");
  ASSERT_EQ(snapDrivesPath(path, "Z:\\tmp\\kept"), 0);
  EXPECT_STREQ(path, "Z:\\tmp\\kept.drives");
  // A path that does not fit gives 1 and leaves an empty string, so no caller can go on with a
  // shortened name.
  EXPECT_EQ(snapDrivesPath(path, ("Z:\\" + std::string(kSnapPathSize, 'x')).c_str()), 1);
  EXPECT_STREQ(path, "");
}

TEST(SnapDrivesForm, PathsAreShownUnderTheGivenDrives) {
  const std::vector<SnapDrive> drives = {{'C', "/home/ann"}, {'D', "/"}};
  // The drive letter matches in either case, but the rest keeps its own, since the host's names
  // may differ by case alone. Doubled backslashes become one slash.
  EXPECT_EQ(nativeUnder(drives, "C:\\A\\B.TXT"), "/home/ann/A/B.TXT");
  EXPECT_EQ(nativeUnder(drives, "c:\\a\\\\b"), "/home/ann/a/b");
  EXPECT_EQ(nativeUnder(drives, "C:\\"), "/home/ann");
  // Drive D is the host's root, and the result must not begin with two slashes.
  EXPECT_EQ(nativeUnder(drives, "D:\\etc"), "/etc");
  // Z is not in the table and still leads to the host's root, while any other letter the table
  // lacks gives an empty string.
  EXPECT_EQ(nativeUnder(drives, "Z:\\tmp\\x"), "/tmp/x");
  EXPECT_EQ(nativeUnder(drives, "E:\\x"), "") << "a letter the table lacks";
  EXPECT_EQ(nativeUnder(drives, "no drive"), "");
}

// Written from the archive as it is, with the drive table and the checksum switch in effect;
// checked against the archive, byte for byte.
TEST_F(SnapDrivesFile, DescribesTheArchiveAndCatchesEveryChange) {
  const auto c = adddrive('C');
  applydrives();
  std::filesystem::create_directories(workfile("SNAPS"));
  // The archive is 46 bytes long, 36 zeros and ten characters. The description covers the whole
  // file, so the contents need not form a valid archive.
  const std::string bytes = std::string(36, '\0') + "some parts";
  writework("SNAPS/SNAP0000.SNP", bytes);
  // A file left under the temporary name must neither stop the next write nor remain after it.
  writework("SNAPS/SNAP0000.drives.new", "left by a crash");
  cfg.crcsnap = 1;
  ASSERT_EQ(writeSnapDrives("W:\\SNAPS\\SNAP0000.SNP"), 0);
  EXPECT_FALSE(workexists("SNAPS/SNAP0000.drives.new"));

  SnapDrives written;
  ASSERT_TRUE(parseSnapDrives(readwork("SNAPS/SNAP0000.drives"), written));
  EXPECT_EQ(written.length, bytes.size());
  XXH128_canonical_t canonical;
  // The canonical form has a fixed byte order, so the stored digest does not depend on the machine
  // that wrote it.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  EXPECT_EQ(std::memcmp(written.xxh128.data(), canonical.digest, 16), 0);
  EXPECT_TRUE(written.checksums);
  ASSERT_EQ(written.drives.size(), 2u) << "C: and the work drive W:";
  EXPECT_EQ(written.drives[0].letter, 'C');
  EXPECT_EQ(written.drives[0].directory, c.string());

  SnapDrives found;
  EXPECT_EQ(checkSnapDrives("W:\\SNAPS\\SNAP0000.SNP", found), SnapSeal::sound);
  EXPECT_EQ(found.drives.size(), 2u);
  std::string changed = bytes;
  // One bit changes and the length stays 46, so only the digest can reveal it; the longer archive
  // below differs in length too.
  changed[40] ^= 1;
  writework("SNAPS/SNAP0000.SNP", changed);
  EXPECT_EQ(checkSnapDrives("W:\\SNAPS\\SNAP0000.SNP", found), SnapSeal::mismatch);
  writework("SNAPS/SNAP0000.SNP", bytes + "x");
  EXPECT_EQ(checkSnapDrives("W:\\SNAPS\\SNAP0000.SNP", found), SnapSeal::mismatch);
  // The archive is put back as it was, so the results that follow come from the description alone.
  writework("SNAPS/SNAP0000.SNP", bytes);
  writework("SNAPS/SNAP0000.drives", "zorvak snapshot drives 1\n");
  EXPECT_EQ(checkSnapDrives("W:\\SNAPS\\SNAP0000.SNP", found), SnapSeal::malformed);
  std::filesystem::remove(workfile("SNAPS/SNAP0000.drives"));
  EXPECT_EQ(checkSnapDrives("W:\\SNAPS\\SNAP0000.SNP", found), SnapSeal::missing);
  // A directory under that name is not the same as no file: the name exists, but nothing can be
  // read from it.
  std::filesystem::create_directories(workfile("SNAPS/SNAP0000.drives"));
  EXPECT_EQ(checkSnapDrives("W:\\SNAPS\\SNAP0000.SNP", found), SnapSeal::unreadable);
  EXPECT_EQ(writeSnapDrives("W:\\SNAPS\\SNAP0000.SNP"), 1) << "a directory stands in its place";
  EXPECT_EQ(writeSnapDrives("W:\\SNAPS\\SNAP0009.SNP"), 1) << "no archive to describe";
}

TEST_F(SnapDrivesFile, DosMoveGivesANewNameOnlyWhereNoneIs) {
  writework("A", "a");
  writework("B", "b");
  // The refused move must leave both files alone: B keeps its contents, and A is still there for
  // the next move.
  EXPECT_EQ(DosMove("W:\\A", "W:\\B"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(readwork("B"), "b");
  EXPECT_EQ(DosMove("W:\\A", "W:\\C"), NO_ERROR);
  EXPECT_FALSE(workexists("A"));
  EXPECT_EQ(readwork("C"), "a");
  EXPECT_EQ(DosMove("W:\\A", "W:\\D"), ERROR_FILE_NOT_FOUND);
  // The link's target is relative and leads to the existing file C, so the refusal below is about
  // the link itself and not about a missing target.
  std::filesystem::create_symlink("C", workfile("LINK"));
  EXPECT_EQ(DosMove("W:\\LINK", "W:\\E"), ERROR_FILE_NOT_FOUND) << "a link is not the program's";
  EXPECT_EQ(DosMove("W:\\C", "Z:\\tmp\\C"), ERROR_NOT_SAME_DEVICE);
  // The target would lie above the directory that stands for drive W:, so the path is refused.
  EXPECT_EQ(DosMove("W:\\C", "W:\\..\\C"), ERROR_PATH_NOT_FOUND);
}

}  // namespace
