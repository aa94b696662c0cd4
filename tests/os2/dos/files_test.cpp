/*
 * Checks opening, reading, writing, seeking, resizing and deleting through the Dos calls against
 * real files in a temporary tree. The fixture points drive C: at a new tree for each test. Calls
 * then name files by their C: path, while the tests prepare and inspect the same files through
 * native paths. Refusals are checked twice where it matters: by the return code, and by the file
 * still being there with its old content. The last test sets up its own drive to show that a link
 * on the way to a file is not followed.
 */
#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "tests/os2/dos/tempdrive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using testing_dos::TempTree;
using testing_dos::useAsDriveC;

namespace {

// Open actions pair one choice for a missing file with one for an existing file. This pair accepts
// both, and an existing file loses its content.
constexpr ULONG kCreateOrReplace = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
constexpr ULONG kOpenExisting = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG kWriteMode = OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE;
constexpr ULONG kReadMode = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE;

// Reads past the layer under test, in binary so that bytes arrive unchanged. A file that cannot be
// opened also gives an empty string, so an empty result alone does not prove that the file exists.
std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override { useAsDriveC(tree_.root()); }
  // Shortens DosOpen to what the tests vary: the initial size is 0 and there are no extended
  // attributes. A caller that does not care about the action taken leaves it out, and a local
  // variable receives it.
  APIRET open(const char* path, ULONG flags, ULONG mode, HFILE& handle, ULONG* action = nullptr,
              ULONG attribute = FILE_NORMAL) {
    ULONG ignored = 0;
    return DosOpen(path, &handle, action ? action : &ignored, 0, attribute, flags, mode, nullptr);
  }
  TempTree tree_;
};

// Follows one file through three opens, and the action reported tells them apart: created,
// existed, truncated.
TEST_F(Files, CreateWriteSeekReadAndReplace) {
  HFILE handle = 0;
  ULONG action = 0;
  ASSERT_EQ(
      open("C:\\rec.bin", kCreateOrReplace, kWriteMode | OPEN_FLAGS_FAIL_ON_ERROR, handle, &action),
      NO_ERROR);
  EXPECT_EQ(action, FILE_CREATED);
  ULONG written = 0;
  ASSERT_EQ(DosWrite(handle, "0123456789", 10, &written), NO_ERROR);
  EXPECT_EQ(written, 10u);
  ULONG read = 0;
  char byte = 0;
  EXPECT_EQ(DosRead(handle, &byte, 1, &read), ERROR_ACCESS_DENIED);  // a write-only handle
  ASSERT_EQ(DosClose(handle), NO_ERROR);
  EXPECT_EQ(contentOf(tree_.root() / "rec.bin"), "0123456789");

  ASSERT_EQ(open("C:\\rec.bin", kOpenExisting, kReadMode, handle, &action), NO_ERROR);
  EXPECT_EQ(action, FILE_EXISTED);
  ULONG position = 0;
  // Three back from the end of ten bytes is position 7, which leaves "789" to read.
  ASSERT_EQ(DosSetFilePtr(handle, -3, FILE_END, &position), NO_ERROR);
  EXPECT_EQ(position, 7u);
  char buffer[16] = {};
  // Asking for 16 bytes with 3 left is a short read, not an error. The buffer starts zeroed, so
  // the three bytes form a terminated string.
  ASSERT_EQ(DosRead(handle, buffer, sizeof buffer, &read), NO_ERROR);
  EXPECT_EQ(read, 3u);
  EXPECT_STREQ(buffer, "789");
  ASSERT_EQ(DosSetFilePtr(handle, 2, FILE_BEGIN, &position), NO_ERROR);
  ASSERT_EQ(DosSetFilePtr(handle, 1, FILE_CURRENT, &position), NO_ERROR);
  EXPECT_EQ(position, 3u);
  // The pointer is at 3, so -4 would give -1, which is refused.
  EXPECT_EQ(DosSetFilePtr(handle, -4, FILE_CURRENT, &position), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(DosWrite(handle, "x", 1, &written), ERROR_ACCESS_DENIED);  // a read-only handle
  ASSERT_EQ(DosClose(handle), NO_ERROR);

  // Nothing is written through this handle: the open itself empties the file.
  ASSERT_EQ(open("C:\\rec.bin", kCreateOrReplace, kWriteMode, handle, &action), NO_ERROR);
  EXPECT_EQ(action, FILE_TRUNCATED);
  ASSERT_EQ(DosClose(handle), NO_ERROR);
  EXPECT_EQ(contentOf(tree_.root() / "rec.bin"), "");
}

TEST_F(Files, OpenActionsAndRefusals) {
  tree_.file("there.txt", "x");
  tree_.dir("folder");
  // A plain open of a FIFO for reading waits for a writer, and there is none here, so a wrong open
  // would hang the test.
  ASSERT_EQ(::mkfifo((tree_.root() / "pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink(tree_.root() / "there.txt", tree_.root() / "link");
  struct Case {
    const char* path;
    ULONG flags, mode;
    APIRET expected;
  } cases[] = {
      {"C:\\missing.txt", kOpenExisting, kReadMode, ERROR_OPEN_FAILED},
      {"C:\\there.txt", OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, kWriteMode,
       ERROR_OPEN_FAILED},
      {"C:\\folder", kOpenExisting, kReadMode, ERROR_ACCESS_DENIED},
      {"C:\\pipe", kOpenExisting, kReadMode, ERROR_FILE_NOT_FOUND},  // never blocks on a FIFO
      {"C:\\link", kOpenExisting, kReadMode, ERROR_FILE_NOT_FOUND},  // links are invisible
      {"C:\\link", kCreateOrReplace, kWriteMode, ERROR_FILE_NOT_FOUND},
      {"C:\\nodir\\new.txt", kCreateOrReplace, kWriteMode, ERROR_PATH_NOT_FOUND},
      {"C:\\..\\escape.txt", kCreateOrReplace, kWriteMode, ERROR_PATH_NOT_FOUND},
      {"C:\\", kOpenExisting, kReadMode, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    HFILE handle = 0;
    EXPECT_EQ(open(c.path, c.flags, c.mode, handle), c.expected) << c.path;
  }
  // The link points to this file, and one case opens the link with replace. Had the link been
  // followed, the "x" would be gone.
  EXPECT_EQ(contentOf(tree_.root() / "there.txt"), "x");
  EXPECT_FALSE(std::filesystem::exists(tree_.root().parent_path() / "escape.txt"));
}

// The system lets a privileged user write to a file of mode 0444, so the refusal has to come from
// the layer looking at the mode itself.
TEST_F(Files, AReadOnlyFileRefusesWriteAccessForEveryUser) {
  const auto locked = tree_.file("locked.txt", "keep");
  ::chmod(locked.c_str(), 0444);
  for (ULONG mode : {OPEN_ACCESS_WRITEONLY, OPEN_ACCESS_READWRITE}) {
    HFILE handle = 0;
    EXPECT_EQ(open("C:\\locked.txt", kOpenExisting, mode, handle), ERROR_ACCESS_DENIED);
    EXPECT_EQ(open("C:\\locked.txt", kCreateOrReplace, mode, handle), ERROR_ACCESS_DENIED);
  }
  HFILE handle = 0;
  // Read access does not help here, because replacing would still empty the file.
  EXPECT_EQ(open("C:\\locked.txt", kCreateOrReplace, kReadMode, handle), ERROR_ACCESS_DENIED);
  ASSERT_EQ(open("C:\\locked.txt", kOpenExisting, kReadMode, handle), NO_ERROR);
  EXPECT_EQ(DosClose(handle), NO_ERROR);
  EXPECT_EQ(contentOf(locked), "keep");
}

// The attribute belongs to the file and limits later opens, while the handle that created the file
// keeps the write access it asked for.
TEST_F(Files, CreatingWithTheReadOnlyAttributeStillWritesThroughTheNewHandle) {
  HFILE handle = 0;
  ASSERT_EQ(open("C:\\new.txt", kCreateOrReplace, kWriteMode, handle, nullptr, FILE_READONLY),
            NO_ERROR);
  ULONG written = 0;
  EXPECT_EQ(DosWrite(handle, "abc", 3, &written), NO_ERROR);
  EXPECT_EQ(DosClose(handle), NO_ERROR);
  EXPECT_EQ(contentOf(tree_.root() / "new.txt"), "abc");
  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("C:\\new.txt", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.attrFile, FILE_ARCHIVED | FILE_READONLY);
}

TEST_F(Files, WriteThroughDataIsThereWhenCloseReturns) {
  HFILE handle = 0;
  ASSERT_EQ(open("C:\\durable.bin", kCreateOrReplace,
                 OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_WRITE_THROUGH, handle),
            NO_ERROR);
  // One record of 308 bytes, written in a single call and compared whole after the close.
  const std::string record(308, 'r');
  ULONG written = 0;
  ASSERT_EQ(DosWrite(handle, record.data(), 308, &written), NO_ERROR);
  EXPECT_EQ(DosClose(handle), NO_ERROR);
  EXPECT_EQ(contentOf(tree_.root() / "durable.bin"), record);
}

// Sizes go from 10 to 4 to 6. The cut keeps "0123", and the extension adds two zero bytes, not the
// old "45".
TEST_F(Files, SetFileSizeCutsOrExtendsAndLeavesThePointer) {
  HFILE handle = 0;
  ASSERT_EQ(
      open("C:\\size.bin", kCreateOrReplace, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYWRITE, handle),
      NO_ERROR);
  ULONG written = 0;
  ASSERT_EQ(DosWrite(handle, "0123456789", 10, &written), NO_ERROR);
  ASSERT_EQ(DosSetFileSizeL(handle, 4), NO_ERROR);
  // Read while the handle is still open, so the new size must show in the file before the close.
  EXPECT_EQ(contentOf(tree_.root() / "size.bin"), "0123");
  ULONG position = 0;
  // Moving by 0 from the current place only reports it: still 10, now past the end of the 4 byte
  // file.
  ASSERT_EQ(DosSetFilePtr(handle, 0, FILE_CURRENT, &position), NO_ERROR);
  EXPECT_EQ(position, 10u);
  ASSERT_EQ(DosSetFileSizeL(handle, 6), NO_ERROR);
  // The length is given because the literal would otherwise end at its first zero byte.
  EXPECT_EQ(contentOf(tree_.root() / "size.bin"), std::string("0123\0\0", 6));
  ASSERT_EQ(DosClose(handle), NO_ERROR);

  ASSERT_EQ(open("C:\\size.bin", kOpenExisting, kReadMode, handle), NO_ERROR);
  EXPECT_EQ(DosSetFileSizeL(handle, 0), ERROR_ACCESS_DENIED);  // a read-only handle
  ASSERT_EQ(DosClose(handle), NO_ERROR);
  EXPECT_EQ(DosSetFileSizeL(9999, 0), ERROR_INVALID_HANDLE);
  // Reopened for writing, so that the negative size is the reason for the refusal and not the
  // access mode.
  ASSERT_EQ(open("C:\\size.bin", kOpenExisting, kWriteMode, handle), NO_ERROR);
  EXPECT_EQ(DosSetFileSizeL(handle, -1), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(DosClose(handle), NO_ERROR);
}

// The number 9999 stands for a handle that was not given out, which holds as long as the process
// has opened far fewer files.
TEST_F(Files, HandlesAreCheckedAndNotReused) {
  ULONG count = 0;
  char buffer[4];
  EXPECT_EQ(DosRead(9999, buffer, 4, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosWrite(9999, buffer, 4, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosSetFilePtr(9999, 0, FILE_BEGIN, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosClose(9999), ERROR_INVALID_HANDLE);
  HFILE first = 0, second = 0;
  ASSERT_EQ(open("C:\\a", kCreateOrReplace, kWriteMode, first), NO_ERROR);
  ASSERT_EQ(DosClose(first), NO_ERROR);
  EXPECT_EQ(DosClose(first), ERROR_INVALID_HANDLE);
  ASSERT_EQ(open("C:\\b", kCreateOrReplace, kWriteMode, second), NO_ERROR);
  // A number given out again would let a caller holding the stale first handle write into b, which
  // the next check tries.
  EXPECT_NE(second, first);
  EXPECT_EQ(DosWrite(first, "x", 1, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosClose(second), NO_ERROR);
}

// Deletes by C: path, then looks at what is left through native paths.
TEST_F(Files, DeleteRemovesOnlyAWritableRegularFile) {
  tree_.file("gone.txt", "x");
  ::chmod(tree_.file("locked.txt", "x").c_str(), 0444);
  tree_.dir("folder");
  const auto target = tree_.file("target.txt", "x");
  std::filesystem::create_symlink(target, tree_.root() / "link");
  ASSERT_EQ(::mkfifo((tree_.root() / "pipe").c_str(), 0644), 0);
  const auto outside = tree_.file("outside/keep.txt", "x");
  // C: moves down to a subdirectory, so outside/keep.txt lies next to the drive's root and
  // "C:\..\outside\keep.txt" would name a real file if ".." were resolved. The entries made above
  // are then moved into the new drive.
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + tree_.dir("drive").string()}).empty());
  std::filesystem::rename(tree_.root() / "gone.txt", tree_.root() / "drive/gone.txt");
  std::filesystem::rename(tree_.root() / "locked.txt", tree_.root() / "drive/locked.txt");
  std::filesystem::rename(tree_.root() / "folder", tree_.root() / "drive/folder");
  // A rename moves the link itself and leaves its target in place.
  std::filesystem::rename(tree_.root() / "link", tree_.root() / "drive/link");
  std::filesystem::rename(tree_.root() / "pipe", tree_.root() / "drive/pipe");
  struct Case {
    const char* path;
    APIRET expected;
  } cases[] = {
      {"C:\\gone.txt", NO_ERROR},
      {"C:\\gone.txt", ERROR_FILE_NOT_FOUND},
      {"C:\\locked.txt", ERROR_ACCESS_DENIED},
      {"C:\\folder", ERROR_ACCESS_DENIED},
      {"C:\\link", ERROR_FILE_NOT_FOUND},
      {"C:\\pipe", ERROR_FILE_NOT_FOUND},
      {"C:\\..\\outside\\keep.txt", ERROR_PATH_NOT_FOUND},
      {"C:\\", ERROR_PATH_NOT_FOUND},
  };
  // The order matters: the first case removes gone.txt and the second expects it to be missing.
  for (const auto& c : cases) EXPECT_EQ(DosDelete(c.path), c.expected) << c.path;
  auto drive = tree_.root() / "drive";
  EXPECT_FALSE(std::filesystem::exists(drive / "gone.txt"));
  EXPECT_TRUE(std::filesystem::exists(drive / "locked.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(drive / "folder"));
  // Looks at the link itself, and the next check at its target: neither may have been deleted.
  EXPECT_TRUE(std::filesystem::is_symlink(drive / "link"));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

}  // namespace

namespace {

// The link is on the way to the file here, so the answer is ERROR_PATH_NOT_FOUND. A link as the
// last component gives ERROR_FILE_NOT_FOUND in the tests above.
TEST(PathsBelowADrive, ALinkInsideAPathIsNeverFollowed) {
  // A directory replaced by a link after a search must not carry a delete or a write outside.
  TempTree tree;
  const auto drive = tree.dir("drive");
  const auto outside = tree.file("outside/victim.txt", "precious");
  // The link leads to a real directory with a writable file, so each call below would succeed if
  // it followed the link.
  std::filesystem::create_directory_symlink(tree.root() / "outside", drive / "swapped");
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + drive.string()}).empty());

  EXPECT_EQ(DosDelete("C:\\swapped\\victim.txt"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(crt::remove("C:\\swapped\\victim.txt"), -1);
  HFILE handle = 0;
  ULONG action = 0;
  EXPECT_EQ(DosOpen("C:\\swapped\\victim.txt", &handle, &action, 0, FILE_NORMAL,
                    OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                    OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE, nullptr),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(crt::fopen("C:\\swapped\\victim.txt", "wb"), nullptr);
  // Creating is tried as well as replacing, since a new file outside the drive would leave the
  // victim's content as it was.
  EXPECT_EQ(crt::fopen("C:\\swapped\\new.txt", "wb"), nullptr);
  // Asks the search for a new handle. The search must refuse too, or it would list names from
  // outside the drive.
  HDIR dir = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  EXPECT_EQ(DosFindFirst("C:\\swapped\\*.*", &dir, 0, &found, sizeof found, &count, FIL_STANDARD),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(contentOf(outside), "precious");
  EXPECT_FALSE(std::filesystem::exists(tree.root() / "outside/new.txt"));
}

}  // namespace
