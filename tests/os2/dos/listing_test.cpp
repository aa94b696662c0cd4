// One listing of a directory for two searches, and the queries that look a file's name up in
// its directory's descriptor: the same answers as the searches and queries one by one.
#include "os2/dos/listing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "os2/dos/drives.h"
#include "os2/dos/openinfo.h"
#include "tests/os2/dos/tempdrive.h"

using testing_dos::TempTree;
using testing_dos::useAsDriveC;

namespace {

constexpr ULONG kDirectoriesOnly = MUST_HAVE_DIRECTORY | FILE_DIRECTORY;
constexpr ULONG kFilesOfEveryAttribute = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;

struct Counts {
  ULONG omitted, hidden, unreadable;
  bool operator==(const Counts&) const = default;
};
Counts counts() {
  return {os2::omittedEntryCount(), os2::hiddenEntryCount(), os2::unreadableFileCount()};
}

std::vector<std::string> search(const std::string& directory, ULONG attributes) {
  std::vector<std::string> names;
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  APIRET rc = DosFindFirst((directory + "\\*.*").c_str(), &handle, attributes, &found, sizeof found,
                           &count, FIL_NAMESONLY);
  if (rc != NO_ERROR) return names;
  while (rc == NO_ERROR && count == 1) {
    names.emplace_back(found.achName, found.cchName);
    rc = DosFindNext(handle, &found, sizeof found, &count);
  }
  DosFindClose(handle);
  return names;
}

TEST(DirectoryListing, GivesWhatTheTwoSearchesGiveAndCountsAsTheyDo) {
  TempTree tree;
  tree.file("d/plain.txt", "x");
  tree.file("d/.hidden", "x");
  ::chmod(tree.file("d/readonly.txt", "x").c_str(), 0444);
  tree.dir("d/folder");
  tree.dir("d/.git");
  std::filesystem::create_symlink(tree.root() / "d/plain.txt", tree.root() / "d/filelink");
  std::filesystem::create_directory_symlink(tree.root() / "d/folder", tree.root() / "d/dirlink");
  std::filesystem::create_symlink(tree.root() / "d/nothing", tree.root() / "d/dangling");
  ASSERT_EQ(::mkfifo((tree.root() / "d/fifo").c_str(), 0644), 0);
  tree.file("d/back\\slash", "x");
  tree.dir("d/line\nfeed");
  tree.file("d/" + std::string(254, 'a'), "x");
  tree.file("d/" + std::string(255, 'b'), "x");
  tree.file("rootfile", "x");
  tree.dir("rootdir");
  tree.dir(".rootdot");
  useAsDriveC(tree.root());
  const std::pair<ULONG, ULONG> pairs[] = {{kDirectoriesOnly, kFilesOfEveryAttribute},
                                           {kFilesOfEveryAttribute, kDirectoriesOnly},
                                           {FILE_DIRECTORY, FILE_NORMAL},
                                           {kDirectoriesOnly | FILE_HIDDEN, MUST_HAVE_READONLY}};
  for (const std::string directory : {"C:\\d", "C:", "C:\\d\\folder", "C:\\missing"}) {
    for (const auto& [first, second] : pairs) {
      SCOPED_TRACE(directory + " " + std::to_string(first) + " " + std::to_string(second));
      os2::resetOmittedEntryCount();
      const auto wantFirst = search(directory, first);
      const auto wantSecond = search(directory, second);
      const Counts want = counts();
      os2::resetOmittedEntryCount();
      os2::DirectoryListing listing;
      const APIRET rc = os2::DosListDirectory(directory.c_str(), first, second, listing);
      EXPECT_EQ(rc, directory == "C:\\missing" ? ERROR_PATH_NOT_FOUND : NO_ERROR);
      EXPECT_EQ(listing.first, wantFirst);
      EXPECT_EQ(listing.second, wantSecond);
      EXPECT_TRUE(counts() == want);
    }
  }
  // The fixture reaches the rules: something is left out, something hidden is not asked for.
  os2::resetOmittedEntryCount();
  os2::DirectoryListing listing;
  ASSERT_EQ(os2::DosListDirectory("C:\\d", kDirectoriesOnly, kFilesOfEveryAttribute, listing),
            NO_ERROR);
  EXPECT_EQ(os2::omittedEntryCount(), 7u);
  EXPECT_EQ(os2::hiddenEntryCount(), 1u);  // .git
  // The listed directory is the one the identity query names.
  os2::FileIdentity identity;
  ASSERT_EQ(os2::DosQueryDirectoryIdentity("C:\\d", identity), NO_ERROR);
  EXPECT_TRUE(listing.directory.sameFileAs(identity));
  EXPECT_FALSE(listing.directory.sameFileAs(os2::FileIdentity{}));
}

// Files of one directory one after the other, and the same files after their directory has
// changed under the queries: the answers are those of the queries by path.
TEST(DirectoryRelativeQueries, AnswerAsTheQueriesByPath) {
  TempTree tree;
  for (const char* name : {"a", "b", "c", ".d"}) tree.file(std::string("dir/") + name, name);
  tree.file("other/x", "xx");
  tree.file("rootfile", "r");
  useAsDriveC(tree.root());
  os2::DriveDirectories drives;
  auto same = [&](const std::string& path) {
    SCOPED_TRACE(path);
    os2::FileMark mark, markByPath;
    os2::FileIdentity identity, identityByPath;
    EXPECT_EQ(os2::DosQueryPathMark(path.c_str(), drives, mark, &identity),
              os2::DosQueryPathMark(path.c_str(), markByPath, &identityByPath));
    EXPECT_EQ(mark, markByPath);
    EXPECT_TRUE(identity.sameFileAs(identityByPath));
    FILESTATUS3L info{}, infoByPath{};
    bool identified = false, identifiedByPath = false;
    long long seconds = 0, secondsByPath = 0;
    EXPECT_EQ(os2::DosQueryPathInfoIdentity(path.c_str(), drives, info, identity, identified,
                                            os2::InfoDates::all, &seconds),
              os2::DosQueryPathInfoIdentity(path.c_str(), infoByPath, identityByPath,
                                            identifiedByPath, os2::InfoDates::all, &secondsByPath));
    EXPECT_EQ(std::memcmp(&info, &infoByPath, sizeof info), 0);
    EXPECT_EQ(identified, identifiedByPath);
    EXPECT_EQ(seconds, secondsByPath);
    os2::ReadHandle file;
    FILESTATUS3L opened{};
    const APIRET rc = os2::DosOpenReadInfo(path.c_str(), drives, file, opened);
    // An open follows no link on the way, where a query by path does.
    EXPECT_TRUE(rc != NO_ERROR || identifiedByPath);
    if (rc == NO_ERROR) {
      EXPECT_EQ(std::memcmp(&opened, &infoByPath, sizeof opened), 0);
    }
  };
  for (const char* path :
       {"C:\\dir\\a", "C:\\dir\\b", "C:\\dir\\c", "C:\\dir\\.d", "C:\\dir\\missing", "C:\\other\\x",
        "C:\\dir\\a", "C:\\dir\\b", "C:\\rootfile", "C:\\dir"})
    same(path);
  // A file swapped for a link, a file gone, and a directory replaced by a link to another.
  std::filesystem::remove(tree.root() / "dir/b");
  std::filesystem::create_symlink(tree.root() / "other/x", tree.root() / "dir/b");
  same("C:\\dir\\a");
  same("C:\\dir\\b");
  std::filesystem::remove(tree.root() / "dir/c");
  same("C:\\dir\\c");
  same("C:\\dir\\a");
  std::filesystem::rename(tree.root() / "dir", tree.root() / "moved");
  std::filesystem::create_directory_symlink(tree.root() / "other", tree.root() / "dir");
  for (const char* path : {"C:\\other\\x", "C:\\dir\\x", "C:\\dir\\x", "C:\\dir\\a"}) same(path);
}

}  // namespace

namespace {

// The open that reads a file refuses one of /proc or its kin, whose data has no end, wherever
// it lies below a drive (Z: is the whole tree), and opens a file of the drive's own file system.
TEST(DirectoryRelativeQueries, AnOpenRefusesTheFilesOfAPseudoFileSystemBelowADrive) {
  TempTree tree;
  tree.file("dir/a", "a");
  useAsDriveC(tree.root());
  struct Case {
    const char* path;
    APIRET expected;
  };
  for (const Case& c :
       {Case{"Z:\\proc\\version", ERROR_ACCESS_DENIED}, Case{"C:\\dir\\a", NO_ERROR},
        Case{"Z:\\proc\\version", ERROR_ACCESS_DENIED}}) {
    SCOPED_TRACE(c.path);
    os2::DriveDirectories drives;
    os2::ReadHandle file;
    FILESTATUS3L info{};
    EXPECT_EQ(os2::DosOpenReadInfo(c.path, drives, file, info), c.expected);
    EXPECT_EQ(file.isopen(), c.expected == NO_ERROR);
  }
}

}  // namespace
