/*
 * Checks that crt::fopen and crt::remove reach files only through the drive table. Each test first
 * maps C to the "drive" directory of a temporary tree, then calls the function with platform paths
 * and looks at the result on the native file system. Files beside that directory show that no path
 * leads out of it.
 */
#include "os2/crt/crt.h"
#include "tests/dos/tempdrive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

using testing_dos::TempTree;

namespace {

TEST(Crt, FopenTakesPlatformPathsAndRefusesEscapes) {
  TempTree tree;
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + tree.dir("drive").string()}).empty());
  tree.file("secret.txt", "outside");
  std::FILE* out = crt::fopen("C:\\\\ALLDIRS.LST", "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("C:\n", out);
  std::fclose(out);
  EXPECT_TRUE(std::filesystem::exists(tree.root() / "drive/ALLDIRS.LST"));
  for (const char* refused : {"C:\\..\\secret.txt", "Q:\\x", "C:\\.\\ALLDIRS.LST", "secret.txt"}) {
    // Cleared first, so that ENOENT can only come from this call.
    errno = 0;
    EXPECT_EQ(crt::fopen(refused, "rb"), nullptr) << refused;
    EXPECT_EQ(errno, ENOENT) << refused;
  }
  EXPECT_EQ(crt::fopen("C:\\missing.txt", "rb"), nullptr);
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
  // The link is refused as an entry of its own, so neither it nor its target may disappear.
  for (const char* kept : {"C:\\gone.txt", "C:\\locked.txt", "C:\\folder", "C:\\link", "C:\\..\\target.txt"})
    EXPECT_EQ(crt::remove(kept), -1) << kept;
  EXPECT_TRUE(std::filesystem::exists(drive / "locked.txt"));
  EXPECT_TRUE(std::filesystem::exists(drive / "folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(drive / "link"));
  EXPECT_TRUE(std::filesystem::exists(target));
}

}  // namespace
