/*
 * Checks the drive calls against a drive table that each table-based test fills from a temporary
 * directory tree. Drives are numbered from 1 for A, so C is 3 and Z is 26, and 0 asks for the
 * current drive. The current directory decides which drive is current, and a probe of a drive's
 * file system tells whether it answers. The table is replaced before the calls that depend on it.
 */
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "tests/os2/dos/tempdrive.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

using testing_dos::CurrentDirectory;
using testing_dos::TempTree;
using testing_dos::useAsDriveC;

namespace {

// The buffer starts zeroed, so a call that fails without writing yields an empty string.
std::string currentDir(ULONG disk, APIRET expected = NO_ERROR) {
  BYTE buffer[260] = {};
  ULONG length = sizeof buffer;
  EXPECT_EQ(DosQueryCurrentDir(disk, buffer, &length), expected);
  return reinterpret_cast<const char*>(buffer);
}

TEST(CurrentDisk, IsTheDriveHoldingTheCurrentDirectory) {
  TempTree tree;
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + tree.dir("c").string(), "E=" + tree.dir("e").string()})
                  .empty());
  tree.dir("c/WORK/LISTS");
  struct Case {
    std::string directory;
    ULONG disk;
    std::string dir;
  } cases[] = {
      {"c", 3, ""},
      {"c/WORK/LISTS", 3, "WORK\\LISTS"},
      {"e", 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    CurrentDirectory here(tree.root() / c.directory);
    ULONG disk = 0, map = 0;
    ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
    EXPECT_EQ(disk, c.disk);
    // Bit n stands for drive n + 1: bits 2, 4 and 25 are C, E and Z. Z is in the map although the
    // table names only C and E.
    EXPECT_EQ(map, (1u << 2) | (1u << 4) | (1u << 25));
    EXPECT_EQ(currentDir(0), c.dir);
    EXPECT_EQ(currentDir(c.disk), c.dir);
  }
  CurrentDirectory outside(tree.root());
  ULONG disk = 0, map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, 26u);
  // On Z the path counts from the system root, without the leading slash and with backslashes:
  // /tmp/x would give tmp\x.
  std::string expected = tree.root().string().substr(1);
  for (char& ch : expected)
    if (ch == '/') ch = '\\';
  EXPECT_EQ(currentDir(0), expected);
  EXPECT_EQ(currentDir(3), "");        // another drive: its root
  currentDir(4, ERROR_INVALID_DRIVE);  // not in the table
}

TEST(CurrentDisk, TheBufferSizeProtocolReportsWhatIsNeeded) {
  TempTree tree;
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + tree.root().string()}).empty());
  CurrentDirectory here(tree.dir("ABCDEFGH"));
  BYTE buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  // Eight characters need nine bytes with the closing zero, so 8 is one short. The failed call
  // leaves the buffer alone and puts 9 in length, which the second call then uses as it is.
  ULONG length = 8;
  EXPECT_EQ(DosQueryCurrentDir(0, buffer, &length), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(buffer[0], '#');
  ASSERT_EQ(DosQueryCurrentDir(0, buffer, &length), NO_ERROR);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "ABCDEFGH");
}

TEST(FileSystemInfo, ADriveAnswersWhenItsDirectoryExists) {
  TempTree tree;
  const auto gone = tree.dir("gone");
  ASSERT_TRUE(
      os2::replaceDriveTable({"C=" + tree.dir("c").string(), "D=" + gone.string()}).empty());
  // Removed only after the table was accepted, so D is still a known drive but has no directory
  // behind it.
  std::filesystem::remove(gone);
  FSALLOCATE info{};
  EXPECT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &info, sizeof info), NO_ERROR);
  EXPECT_GT(info.cUnit, 0u);
  EXPECT_GT(info.cSectorUnit * info.cbSector, 0u);
  EXPECT_NE(DosQueryFSInfo(4, FSIL_ALLOC, &info, sizeof info), NO_ERROR);  // directory gone
  EXPECT_NE(DosQueryFSInfo(5, FSIL_ALLOC, &info, sizeof info), NO_ERROR);  // not in the table
  EXPECT_EQ(DosQueryFSInfo(26, FSIL_ALLOC, &info, 40), NO_ERROR);          // Z: always
  EXPECT_EQ(DosQueryFSInfo(3, 2, &info, sizeof info), ERROR_INVALID_LEVEL);
  EXPECT_NE(DosQueryFSInfo(1, FSIL_ALLOC, &info, sizeof info), NO_ERROR);
}

TEST(HardErrors, TheModeIsRecorded) {
  EXPECT_EQ(DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION), NO_ERROR);
  EXPECT_EQ(os2::hardErrorMode(), 2u);
}

// A drive whose directory has become a pseudo file system since the table was read (proc
// mounted over it) no longer answers the probe: it is not searched.
TEST(DriveProbe, ADriveThatBecameAPseudoFileSystemDoesNotAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempTree tree;
  const auto directory = tree.dir("drive");
  useAsDriveC(directory);
  FSALLOCATE info{};
  // The drive must answer before the mount, or the later refusal would prove nothing.
  ASSERT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &info, sizeof info), NO_ERROR);
  if (::mount("proc", directory.c_str(), "proc", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount proc here";
  // The result is held until after the unmount, so proc is detached before the check and before
  // the tree goes out of scope.
  const APIRET rc = DosQueryFSInfo(3, FSIL_ALLOC, &info, sizeof info);
  ::umount2(directory.c_str(), MNT_DETACH);
  EXPECT_EQ(rc, ERROR_NOT_READY);
}

}  // namespace
