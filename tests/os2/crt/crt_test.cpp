/*
 * Checks opening, creating and removing files by drive-letter paths against real temporary
 * directories. The tests map C: to the "drive" directory of a TempTree through replaceDriveTable
 * and then call the crt functions with backslash paths. Files placed in the tree but outside
 * "drive" are what an escaping path would reach, so their survival is checked too. Where an error
 * code is compared, errno is cleared before the call and read right after it, since later calls
 * may change it.
 */
#include "os2/crt/crt.h"
#include "tests/os2/dos/tempdrive.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

using testing_dos::TempTree;

namespace {

// The doubled backslash in the first path counts as one separator, so the file lands directly in
// the drive's root.
TEST(Crt, FopenTakesPlatformPathsAndRefusesEscapes) {
  TempTree tree;
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + tree.dir("drive").string()}).empty());
  tree.file("secret.txt", "outside");
  std::FILE* out = crt::fopen("C:\\\\ALLDIRS.LST", "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("C:\n", out);
  std::fclose(out);
  EXPECT_TRUE(std::filesystem::exists(tree.root() / "drive/ALLDIRS.LST"));
  // These are a step up out of the drive, a letter with no mapping, a "." component and a path
  // without a drive. The third is refused although the file it leads to exists, so the form of the
  // path alone decides.
  for (const char* refused : {"C:\\..\\secret.txt", "Q:\\x", "C:\\.\\ALLDIRS.LST", "secret.txt"}) {
    errno = 0;
    EXPECT_EQ(crt::fopen(refused, "rb"), nullptr) << refused;
    EXPECT_EQ(errno, ENOENT) << refused;
  }
  EXPECT_EQ(crt::fopen("C:\\missing.txt", "rb"), nullptr);
}

TEST(Crt, FopenHonoursTheReadOnlyAttributeAndSeesNoLinksOrSpecialFiles) {
  TempTree tree;
  const auto drive = tree.dir("drive");
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + drive.string()}).empty());
  const auto locked = tree.file("drive/LOCKED.LST", "keep");
  ::chmod(locked.c_str(), 0444);
  std::filesystem::create_symlink(locked, drive / "LINK.LST");
  ASSERT_EQ(::mkfifo((drive / "PIPE").c_str(), 0644), 0);
  // Every mode that could write is refused, even "r+b", which would not truncate. This holds for
  // root as well, whom the kernel would not stop by permission bits.
  for (const char* mode : {"wb", "a+b", "r+b"}) {
    errno = 0;
    EXPECT_EQ(crt::fopen("C:\\LOCKED.LST", mode), nullptr) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
  }
  std::FILE* in = crt::fopen("C:\\LOCKED.LST", "rb");
  ASSERT_NE(in, nullptr);
  std::fclose(in);
  EXPECT_EQ(crt::fopen("C:\\LINK.LST", "rb"), nullptr);
  EXPECT_EQ(crt::fopen("C:\\LINK.LST", "wb"), nullptr);
  EXPECT_EQ(crt::fopen("C:\\PIPE", "rb"), nullptr);  // never blocks on a FIFO
  // Still the four bytes of "keep": opening the link with "wb" did not truncate the file behind
  // it.
  EXPECT_EQ(std::filesystem::file_size(locked), 4u);
}

// A creator of many files answers every path and mode as fopen does: new files in the
// directory it holds and in others, files already there (replaced, or refused as read-only,
// links, special files and directories), refused paths and modes that create nothing.
TEST(Crt, FileCreatorCreatesAndRefusesAsFopenDoes) {
  TempTree tree;
  const auto drive = tree.dir("drive");
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + drive.string()}).empty());
  tree.dir("drive/WORK");
  tree.dir("drive/OTHER");
  tree.file("secret.txt", "outside");
  struct Case {
    const char* path;
    const char* mode;
  };
  // The order matters. The creator goes from WORK to OTHER and back, and meets refusals in
  // between, so a directory it holds must not leak into the next path. The last case replaces the
  // file that the first one created.
  const Case cases[] = {
      {"C:\\WORK\\PACKED1.LST", "wb"},    {"C:\\WORK\\PACKED2.LST", "w+b"},
      {"C:\\WORK\\OLD.LST", "wb"},        {"C:\\WORK\\LOCKED.LST", "wb"},
      {"C:\\WORK\\LINK.LST", "wb"},       {"C:\\WORK\\PIPE", "wb"},
      {"C:\\WORK\\FOLDER", "wb"},         {"C:\\OTHER\\PACKED1.LST", "wb"},
      {"C:\\WORK\\PACKED3.LST", "wb"},    {"C:\\WORK\\..\\..\\secret.txt", "wb"},
      {"C:\\NOWHERE\\PACKED1.LST", "wb"}, {"C:\\WORK\\APPENDED.LST", "a+b"},
      {"C:\\WORK\\MISSING.LST", "rb"},    {"C:\\WORK\\PACKED1.LST", "wb"},
  };
  // Each case twice: in a tree made afresh, once by fopen and once by the creator.
  const auto setUp = [&] {
    // Everything the cases can create or change is removed and made again, so the second run
    // starts from the state the first one had. FOLDER is merely kept, as opening it is expected to
    // fail.
    for (const char* name : {"PACKED1.LST", "PACKED2.LST", "PACKED3.LST", "APPENDED.LST"}) {
      std::filesystem::remove(drive / "WORK" / name);
      std::filesystem::remove(drive / "OTHER" / name);
    }
    std::filesystem::remove(drive / "WORK/OLD.LST");
    tree.file("drive/WORK/OLD.LST", "old contents");
    std::filesystem::remove(drive / "WORK/LOCKED.LST");
    ::chmod(tree.file("drive/WORK/LOCKED.LST", "keep").c_str(), 0444);
    std::filesystem::remove(drive / "WORK/LINK.LST");
    std::filesystem::create_symlink(drive / "WORK/OLD.LST", drive / "WORK/LINK.LST");
    std::filesystem::remove(drive / "WORK/PIPE");
    ::mkfifo((drive / "WORK/PIPE").c_str(), 0644);
    std::filesystem::create_directories(drive / "WORK/FOLDER");
  };
  // errno is saved first because building the text may change it. Results become strings so that a
  // mismatch between the runs prints readably.
  const auto outcome = [](std::FILE* stream, const std::string& native) {
    const int error = errno;
    if (stream == nullptr) return "refused, errno " + std::to_string(error);
    std::fputs("new", stream);
    std::fclose(stream);
    std::error_code ec;
    return "written, size " + std::to_string(std::filesystem::file_size(native, ec));
  };
  std::vector<std::string> byfopen, bycreator;
  // Run 0 uses fopen and run 1 the creator. One creator serves all cases of its run, so state kept
  // from one call to the next is tested too.
  for (int run = 0; run < 2; ++run) {
    setUp();
    crt::FileCreator creator;
    for (const Case& c : cases) {
      // Skips "C:\" and turns the separators round: "C:\WORK\OLD.LST" becomes "WORK/OLD.LST" below
      // the drive's directory.
      std::string native = drive.string() + "/" + (c.path + 3);
      for (char& ch : native)
        if (ch == '\\') ch = '/';
      errno = 0;
      std::FILE* stream = run == 0 ? crt::fopen(c.path, c.mode) : creator.create(c.path, c.mode);
      (run == 0 ? byfopen : bycreator)
          .push_back(std::string(c.path) + " " + c.mode + ": " + outcome(stream, native));
    }
  }
  EXPECT_EQ(bycreator, byfopen);
  // Two runs that refused everything would also be equal; this pins down that the first case
  // really wrote the three bytes of "new".
  EXPECT_EQ(byfopen.front(), "C:\\WORK\\PACKED1.LST wb: written, size 3");
  EXPECT_EQ(std::filesystem::file_size(drive / "WORK/LOCKED.LST"), 4u);
  EXPECT_EQ(std::filesystem::file_size(tree.root() / "secret.txt"), 7u);
}

TEST(Crt, AppendAddsToTheEnd) {
  TempTree tree;
  const auto drive = tree.dir("drive");
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + drive.string()}).empty());
  for (const char* text : {"C:\\A\n", "C:\\B\n"}) {
    std::FILE* out = crt::fopen("C:\\TSNPDIRS.LST", "a+b");
    ASSERT_NE(out, nullptr);
    std::fputs(text, out);
    std::fclose(out);
  }
  std::FILE* in = crt::fopen("C:\\TSNPDIRS.LST", "rb");
  ASSERT_NE(in, nullptr);
  char buffer[32] = {};
  // Two lines of five bytes each. The buffer starts zeroed and is larger than that, so it ends in
  // a null for the string comparison.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 10u);
  std::fclose(in);
  EXPECT_STREQ(buffer, "C:\\A\nC:\\B\n");
}

TEST(Crt, RemoveFollowsTheDeleteRules) {
  TempTree tree;
  const auto drive = tree.dir("drive");
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + drive.string()}).empty());
  tree.file("drive/gone.txt", "x");
  ::chmod(tree.file("drive/locked.txt", "x").c_str(), 0444);
  tree.dir("drive/folder");
  const auto target = tree.file("target.txt", "x");
  std::filesystem::create_symlink(target, drive / "link");
  EXPECT_EQ(crt::remove("C:\\gone.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(drive / "gone.txt"));
  ASSERT_EQ(::mkfifo((drive / "pipe").c_str(), 0644), 0);
  // What a caller is told, so that it can say why a file stayed.
  const struct {
    // Each obstacle has its own code. The link is reported as a link and not followed, so its
    // target outlives the call.
    const char* path;
    int error;
  } kept[] = {{"C:\\gone.txt", ENOENT}, {"C:\\locked.txt", EACCES}, {"C:\\folder", EISDIR},
              {"C:\\link", ELOOP},      {"C:\\pipe", EINVAL},       {"C:\\..\\target.txt", ENOENT}};
  for (const auto& c : kept) {
    errno = 0;
    EXPECT_EQ(crt::remove(c.path), -1) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  EXPECT_TRUE(std::filesystem::exists(drive / "locked.txt"));
  EXPECT_TRUE(std::filesystem::exists(drive / "folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(drive / "link"));
  EXPECT_TRUE(std::filesystem::exists(target));
}

// A file system mounted over a listed directory after the search: the path now reaches a file
// of the mounted one, which the search never saw, so it is not removed.
TEST(Crt, RemoveNeverCrossesAMountPointBelowADrive) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const bool bind : {false, true}) {
    SCOPED_TRACE(bind ? "bind mount" : "tmpfs");
    TempTree tree;
    const auto drive = tree.dir("drive");
    tree.file("drive/listed/f.txt", "listed");
    tree.file("elsewhere/f.txt", "someone else's");
    const auto listed = drive / "listed";
    // The two kinds differ in what gives them away: a tmpfs has a device number of its own, while
    // a bind mount within one file system keeps the same number. Comparing device numbers alone
    // would miss the second.
    const int mounted = bind ? ::mount((tree.root() / "elsewhere").c_str(), listed.c_str(), nullptr,
                                       MS_BIND, nullptr)
                             : ::mount("tmpfs", listed.c_str(), "tmpfs", 0, "size=64k");
    if (mounted != 0) GTEST_SKIP() << "cannot mount here";
    // A new tmpfs is empty and hides the listed file, so it needs one of its own; the bind mount
    // already shows the one from "elsewhere".
    if (!bind) tree.file("drive/listed/f.txt", "on the tmpfs");
    ASSERT_TRUE(os2::replaceDriveTable({"C=" + drive.string()}).empty());
    errno = 0;
    const int removed = crt::remove("C:\\listed\\f.txt");
    const int error = errno;
    // Looked up while the mount is still in place, since after unmounting the same path would
    // reach the original file.
    const bool stillThere = std::filesystem::exists(listed / "f.txt");
    ::umount2(listed.c_str(), MNT_DETACH);
    EXPECT_EQ(removed, -1);
    EXPECT_EQ(error, EXDEV);
    EXPECT_TRUE(stillThere);
  }
}

}  // namespace
