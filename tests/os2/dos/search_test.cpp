/*
 * Runs DosFindFirst, DosFindNext and DosFindClose over real directories mapped to drive C: and
 * checks which entries come back, in which order and with which return codes. Two helpers drain a
 * search: search gives the names at the standard level, and listAt works at a chosen level and
 * notes how many entries were omitted, so that two levels can be compared. The counts of omitted
 * and hidden entries are kept outside the handles, so a test resets them before a search and reads
 * them before the next. Tests that mount something are skipped without root.
 */
#include "os2/dos/dos.h"
#include "os2/crt/crt.h"
#include "os2/dos/drives.h"
#include "os2/dos/openinfo.h"
#include "tests/os2/dos/tempdrive.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

using testing_dos::TempTree;
using testing_dos::useAsDriveC;

namespace {

// FILE_DIRECTORY alone adds directories to the files; the MUST_HAVE part is what shuts the files
// out.
constexpr ULONG kDirectoriesOnly = MUST_HAVE_DIRECTORY | FILE_DIRECTORY;
// There is no directory bit here, so a search with this mask returns files only, the hidden ones
// included.
constexpr ULONG kFilesOfEveryAttribute = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;

// Every name a search returns, one call per entry, as the scanner asks.
std::vector<std::string> search(const std::string& fileSpec, ULONG attributes) {
  std::vector<std::string> names;
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  APIRET rc =
      DosFindFirst(fileSpec.c_str(), &handle, attributes, &found, 286, &count, FIL_STANDARD);
  // A search that cannot start gives an empty list, which looks the same as no match, so tests of
  // error codes call DosFindFirst themselves. There is no handle to close in that case.
  if (rc != NO_ERROR) return names;
  while (rc == NO_ERROR && count == 1) {
    names.emplace_back(found.achName, found.cchName);
    // count goes in as the number of entries wanted and comes out as the number returned, so it is
    // set again before each call.
    count = 1;
    rc = DosFindNext(handle, &found, 286, &count);
  }
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  return names;
}

// The order of entries is up to the file system, so lists are sorted before they are compared with
// fixed names.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

TEST(DirectorySearch, AttributeRulesDecideWhatIsReturned) {
  TempTree tree;
  tree.file("sub/plain.txt", "x");
  tree.file("sub/.hidden", "x");
  auto readOnly = tree.file("sub/readonly.txt", "x");
  ::chmod(readOnly.c_str(), 0444);
  tree.dir("sub/folder");
  tree.dir("sub/.git");
  useAsDriveC(tree.root());
  // The hidden and directory bits widen the result, and each MUST_HAVE bit narrows it. With
  // hidden, directory and MUST_HAVE_HIDDEN together, plain.txt and folder drop out and .git and
  // .hidden stay. The entries "." and ".." count as directories but not as hidden, in spite of
  // their leading dot.
  struct Case {
    ULONG attributes;
    Names expected;  // sorted
  } cases[] = {
      {FILE_NORMAL, {"plain.txt", "readonly.txt"}},
      {FILE_READONLY | FILE_ARCHIVED, {"plain.txt", "readonly.txt"}},  // restrict nothing
      {FILE_HIDDEN, {".hidden", "plain.txt", "readonly.txt"}},
      {kFilesOfEveryAttribute, {".hidden", "plain.txt", "readonly.txt"}},
      {FILE_DIRECTORY, {".", "..", "folder", "plain.txt", "readonly.txt"}},
      {kDirectoriesOnly, {".", "..", "folder"}},
      {kDirectoriesOnly | FILE_HIDDEN, {".", "..", ".git", "folder"}},
      {FILE_HIDDEN | FILE_DIRECTORY | MUST_HAVE_HIDDEN, {".git", ".hidden"}},
      {MUST_HAVE_READONLY, {"readonly.txt"}},
      {MUST_HAVE_ARCHIVED | FILE_DIRECTORY, {"plain.txt", "readonly.txt"}},
      {FILE_SYSTEM | MUST_HAVE_SYSTEM, {}},  // no entry is ever a system file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    EXPECT_EQ(sorted(search("C:\\sub\\*.*", c.attributes)), c.expected);
  }
}

TEST(DirectorySearch, DotEntriesComeFirstOutsideARootAndNeverInARoot) {
  TempTree tree;
  tree.dir("a");
  tree.dir("b");
  tree.dir("a/x");
  tree.dir("a/y");
  useAsDriveC(tree.root());
  // This list stays unsorted, because the position of the two dot entries is what is tested. The
  // order of x and y is not fixed, so only the total of four is checked for them.
  auto inSub = search("C:\\a\\*.*", kDirectoriesOnly);
  ASSERT_EQ(inSub.size(), 4u);
  EXPECT_EQ(inSub[0], ".");
  EXPECT_EQ(inSub[1], "..");
  EXPECT_EQ(sorted(search("C:\\*.*", kDirectoriesOnly)), (Names{"a", "b"}));
  // A doubled backslash after the drive still names its root.
  EXPECT_EQ(sorted(search("C:\\\\*.*", kDirectoriesOnly)), (Names{"a", "b"}));

  // The first entry returned is ".". The mask leaves other bits, such as read-only, out of the
  // comparison and asks only that it is a directory and not hidden.
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("C:\\a\\*.*", &handle, kDirectoriesOnly, &found, sizeof found, &count,
                         FIL_STANDARD),
            NO_ERROR);
  EXPECT_EQ(found.attrFile & (FILE_DIRECTORY | FILE_HIDDEN), FILE_DIRECTORY);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
}

TEST(DirectorySearch, ExactNameAndMissingThings) {
  TempTree tree;
  tree.file("d/one.txt", "1");
  tree.file("d/two.txt", "2");
  tree.dir("empty");
  useAsDriveC(tree.root());
  EXPECT_EQ(search("C:\\d\\two.txt", kFilesOfEveryAttribute), (Names{"two.txt"}));
  EXPECT_EQ(sorted(search("C:\\d\\*", kFilesOfEveryAttribute)), (Names{"one.txt", "two.txt"}));

  // A directory that can be read but holds no match gives ERROR_NO_MORE_FILES; a directory that
  // cannot be reached gives ERROR_PATH_NOT_FOUND. A ".." in the path is refused even where it
  // would lead to an existing directory, as does C:\d\.., and a pattern without a drive is refused
  // too.
  struct Case {
    std::string fileSpec;
    APIRET expected;
  } cases[] = {
      {"C:\\d\\three.txt", ERROR_NO_MORE_FILES},  {"C:\\empty\\*.*", ERROR_NO_MORE_FILES},
      {"C:\\missing\\*.*", ERROR_PATH_NOT_FOUND}, {"C:\\d\\one.txt\\*.*", ERROR_PATH_NOT_FOUND},
      {"C:\\d\\..\\*.*", ERROR_PATH_NOT_FOUND},   {"C:\\..\\*.*", ERROR_PATH_NOT_FOUND},
      {"Q:\\*.*", ERROR_PATH_NOT_FOUND},          {"*.*", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileSpec);
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 found{};
    ULONG count = 1;
    EXPECT_EQ(DosFindFirst(c.fileSpec.c_str(), &handle, kFilesOfEveryAttribute, &found,
                           sizeof found, &count, FIL_STANDARD),
              c.expected);
    // A failed start has to clear the count, or a caller looping on it would take the empty buffer
    // for an entry.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(handle, HDIR_CREATE);  // no handle is left open
  }
}

TEST(DirectorySearch, HandlesAreCheckedAndEndsAreSticky) {
  TempTree tree;
  tree.file("one", "1");
  useAsDriveC(tree.root());
  FILEFINDBUF3 found{};
  ULONG count = 1;
  // No search was given this number, so both calls must refuse it and not act on some other
  // search.
  EXPECT_EQ(DosFindNext(12345, &found, sizeof found, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindClose(12345), ERROR_INVALID_HANDLE);
  HDIR handle = HDIR_CREATE;
  ASSERT_EQ(DosFindFirst("C:\\*.*", &handle, 0, &found, sizeof found, &count, FIL_STANDARD),
            NO_ERROR);
  // The directory holds one file, which DosFindFirst already returned. Asking again after the end
  // gives the same answer, and only closing makes the handle invalid.
  EXPECT_EQ(DosFindNext(handle, &found, sizeof found, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosFindNext(handle, &found, sizeof found, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  EXPECT_EQ(DosFindClose(handle), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindNext(handle, &found, sizeof found, &count), ERROR_INVALID_HANDLE);
}

// Links, pipes, names with a backslash or a control character and paths over 259 characters must
// not reach the program, but the user can be told how many there were. The tree has one or more of
// each kind beside ordinary entries that must still come back.
TEST(DirectorySearch, EntriesTheProgramMustNotSeeAreLeftOutAndCounted) {
  TempTree tree;
  tree.file("d/kept.txt", "x");
  tree.dir("d/keptdir");
  tree.file("d/target.txt", "x");
  std::filesystem::create_symlink(tree.root() / "d/target.txt", tree.root() / "d/filelink");
  std::filesystem::create_directory_symlink(tree.root() / "d/keptdir", tree.root() / "d/dirlink");
  std::filesystem::create_symlink(tree.root() / "d/nothing", tree.root() / "d/dangling");
  ASSERT_EQ(::mkfifo((tree.root() / "d/fifo").c_str(), 0644), 0);
  tree.file("d/back\\slash", "x");
  tree.file("d/line\nfeed", "x");
  tree.dir("d/carriage\rreturn");
  // "C:\d\" is 5 characters: a name of 254 makes a path of 259, one of 255 passes it.
  tree.file("d/" + std::string(254, 'a'), "x");
  tree.file("d/" + std::string(255, 'b'), "x");
  useAsDriveC(tree.root());

  os2::resetOmittedEntryCount();
  // The count covers only entries that the mask would have let through. The link to a directory
  // and the directory with a carriage return are therefore missing from this count and appear in
  // that of the directory search below, while the dangling link counts as a file.
  EXPECT_EQ(sorted(search("C:\\d\\*.*", kFilesOfEveryAttribute)),
            (Names{std::string(254, 'a'), "kept.txt", "target.txt"}));
  // filelink, dangling, fifo, back\slash, line feed, the 255-character name
  EXPECT_EQ(os2::omittedEntryCount(), 6u);

  os2::resetOmittedEntryCount();
  EXPECT_EQ(sorted(search("C:\\d\\*.*", kDirectoriesOnly)), (Names{".", "..", "keptdir"}));
  EXPECT_EQ(os2::omittedEntryCount(), 2u);  // dirlink, carriage return

  // A link is invisible to the other calls as well.
  FILESTATUS3 status{};
  EXPECT_EQ(DosQueryPathInfo("C:\\d\\filelink", FIL_STANDARD, &status, sizeof status),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosQueryPathInfo("C:\\d\\fifo", FIL_STANDARD, &status, sizeof status),
            ERROR_FILE_NOT_FOUND);
}

TEST(DirectorySearch, APathOfExactly259CharactersIsReturned) {
  TempTree tree;
  // Nested directories so that C:\<d1>\<d2>\name adds up to exactly 259 characters.
  const std::string d1(120, 'x'), d2(120, 'y');
  const std::string prefix = "C:\\" + d1 + "\\" + d2;  // 244 characters
  // With the separator, 244 + 1 + 14 makes exactly 259, so this file is returned. The next one has
  // a name of 15 characters, reaches 260 and is omitted.
  tree.file(d1 + "/" + d2 + "/" + std::string(259 - prefix.size() - 1, 'n'), "x");
  tree.file(d1 + "/" + d2 + "/" + std::string(259 - prefix.size(), 'm'), "x");
  useAsDriveC(tree.root());
  os2::resetOmittedEntryCount();
  EXPECT_EQ(search(prefix + "\\*.*", kFilesOfEveryAttribute),
            (Names{std::string(259 - prefix.size() - 1, 'n')}));
  EXPECT_EQ(os2::omittedEntryCount(), 1u);
}

// Anything mounted on a directory makes it a mount point, a bind mount of the drive's own file
// system (same device number) as much as another file system.
TEST(DirectorySearch, AMountPointIsLeftOutAndCounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // The first round mounts a tmpfs and the second binds d/real over the mount point. In the
  // second, "real" itself must still be listed, because only the place it is bound to is a mount
  // point.
  for (const bool bind : {false, true}) {
    SCOPED_TRACE(bind ? "bind mount" : "tmpfs");
    TempTree tree;
    tree.dir("d/plain");
    tree.file("d/real/f", "the only copy");
    const auto mountPoint = tree.dir("d/mounted");
    const int mounted = bind ? ::mount((tree.root() / "d/real").c_str(), mountPoint.c_str(),
                                       nullptr, MS_BIND, nullptr)
                             : ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k");
    // The skip leaves the whole test and not only this round.
    if (mounted != 0) GTEST_SKIP() << "cannot mount here";
    useAsDriveC(tree.root());
    os2::resetOmittedEntryCount();
    // Both results are stored first and checked after the unmount, so the mount is gone before the
    // tree is removed, whatever the checks find.
    const auto found = sorted(search("C:\\d\\*.*", kDirectoriesOnly));
    const auto count = os2::omittedEntryCount();
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_EQ(found, (Names{".", "..", "plain", "real"}));
    EXPECT_EQ(count, 1u);
  }
}

// The kernel's views inside a drive: a proc mount is a mount point like any other, and a file
// of /proc bound over a name of the drive is left out where the search looks at it and never
// read where it does not (a names-only listing takes it on the directory's word).
TEST(DirectorySearch, PseudoFileSystemsAreLeftOutAndCountedAndTheirFilesNeverRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempTree tree;
  tree.file("d/plain.txt", "x");
  const auto procDirectory = tree.dir("d/proc");
  const auto boundFile = tree.file("d/pagemap", "");
  if (::mount("proc", procDirectory.c_str(), "proc", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount proc here";
  // The proc mount already stands at this point, so it has to be undone before the test can skip.
  if (::mount("/proc/self/pagemap", boundFile.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ::umount2(procDirectory.c_str(), MNT_DETACH);
    GTEST_SKIP() << "cannot bind a file of /proc here";
  }
  useAsDriveC(tree.root());
  os2::resetOmittedEntryCount();
  // The counter is not reset between the two searches, so it adds up to 2: the proc directory from
  // the first and the bound file from the second.
  const auto directories = sorted(search("C:\\d\\*.*", kDirectoriesOnly));
  const auto files = sorted(search("C:\\d\\*.*", kFilesOfEveryAttribute));
  const auto count = os2::omittedEntryCount();
  std::FILE* stream = crt::fopen("C:\\d\\pagemap", "rb");
  // errno is saved at once, since the calls that follow may change it.
  const int openError = errno;
  os2::DriveDirectories drives;
  os2::ReadHandle handle;
  FILESTATUS3L info{};
  // The second way to open the file reports a different refusal: access denied here, against no
  // such file from crt::fopen.
  const APIRET readOpen =
      os2::DosOpenReadInfo("C:\\d\\pagemap", drives, handle, info, nullptr, os2::InfoDates::none);
  // Both ways of reading are closed before the unmounts, so that nothing keeps the bound file in
  // use.
  if (stream != nullptr) std::fclose(stream);
  handle.close();
  ::umount2(boundFile.c_str(), MNT_DETACH);
  ::umount2(procDirectory.c_str(), MNT_DETACH);
  EXPECT_EQ(directories, (Names{".", ".."}));
  EXPECT_EQ(files, (Names{"plain.txt"}));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(openError, ENOENT);
  EXPECT_EQ(readOpen, ERROR_ACCESS_DENIED);
}

TEST(DirectorySearch, NamesAreBytes) {
  TempTree tree;
  // The bytes FF and FE do not occur in UTF-8, so a conversion on the way would change or reject
  // the name. It has to come back byte for byte and also work as the exact name to search for.
  const std::string invalid = "\xFF\xFEname";
  tree.file("d/" + invalid, "x");
  useAsDriveC(tree.root());
  EXPECT_EQ(search("C:\\d\\*.*", 0), (Names{invalid}));
  EXPECT_EQ(search("C:\\d\\" + invalid, 0), (Names{invalid}));
}

// A caller may take size, attributes and time from the search entry without a second query, so the
// two calls have to agree on them.
TEST(DirectorySearch, EntryCarriesTheFactsOfPathInfo) {
  TempTree tree;
  tree.file("d/data.bin", std::string(1234, 'z'));
  useAsDriveC(tree.root());
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("C:\\d\\data.bin", &handle, 0, &found, sizeof found, &count, FIL_STANDARD),
            NO_ERROR);
  DosFindClose(handle);
  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("C:\\d\\data.bin", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(found.cbFile, 1234u);
  EXPECT_EQ(found.attrFile, status.attrFile);
  EXPECT_EQ(found.attrFile, FILE_ARCHIVED);
  // The packed date and time are structures of bit fields without a comparison of their own, so
  // their two bytes are compared directly.
  EXPECT_EQ(std::memcmp(&found.fdateLastWrite, &status.fdateLastWrite, 2), 0);
  EXPECT_EQ(std::memcmp(&found.ftimeLastWrite, &status.ftimeLastWrite, 2), 0);
  // The length counts the 8 characters of data.bin without the terminator; the next check shows
  // that the terminator is there as well.
  EXPECT_EQ(found.cchName, 8u);
  EXPECT_STREQ(found.achName, "data.bin");
}

}  // namespace

namespace {

struct Listing {
  std::vector<std::string> names;  // in the order returned
  ULONG omitted = 0;
};

// Differs from search in that the level is chosen by the caller and a failed start passes silently
// as an empty listing. The counters are reset at the beginning and left alone at the end, so a
// caller can still read hiddenEntryCount for this listing.
Listing listAt(const std::string& fileSpec, ULONG attributes, ULONG level) {
  Listing listing;
  os2::resetOmittedEntryCount();
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  APIRET rc =
      DosFindFirst(fileSpec.c_str(), &handle, attributes, &found, sizeof found, &count, level);
  while (rc == NO_ERROR && count == 1) {
    listing.names.emplace_back(found.achName, found.cchName);
    if (level == FIL_NAMESONLY) {
      // Nothing but the name is filled.
      FILEFINDBUF3 nameOnly{};
      // The expected buffer is zero except for the name and its length. The comparison covers the
      // whole structure, so it depends on found being zeroed before the first call. All of achName
      // is copied, so bytes left behind a shorter name by a longer one before it do not count.
      nameOnly.cchName = found.cchName;
      std::memcpy(nameOnly.achName, found.achName, sizeof nameOnly.achName);
      EXPECT_EQ(std::memcmp(&nameOnly, &found, sizeof found), 0) << listing.names.back();
    }
    rc = DosFindNext(handle, &found, sizeof found, &count);
  }
  // One name or more means that DosFindFirst succeeded and the handle is open. After a failed
  // start there is nothing to close.
  if (!listing.names.empty()) {
    EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  }
  listing.omitted = os2::omittedEntryCount();
  return listing;
}

// The names-only level must not become a different search: it has to apply the same attribute
// rules and the same omissions as the standard level. The tree therefore mixes modes, hidden
// names, links, a pipe, unusable names and names at the length limit.
TEST(DirectorySearch, NamesOnlyReturnsWhatTheStandardLevelReturnsInTheSameOrder) {
  TempTree tree;
  tree.file("d/plain.txt", "x");
  tree.file("d/.hidden", "x");
  ::chmod(tree.file("d/readonly.txt", "x").c_str(), 0444);
  ::chmod(tree.file("d/.hiddenreadonly", "x").c_str(), 0444);
  tree.dir("d/folder");
  tree.dir("d/.git");
  ::chmod(tree.dir("d/lockeddir").c_str(), 0555);
  std::filesystem::create_symlink(tree.root() / "d/plain.txt", tree.root() / "d/filelink");
  std::filesystem::create_directory_symlink(tree.root() / "d/folder", tree.root() / "d/dirlink");
  std::filesystem::create_symlink(tree.root() / "d/nothing", tree.root() / "d/dangling");
  ASSERT_EQ(::mkfifo((tree.root() / "d/fifo").c_str(), 0644), 0);
  tree.file("d/back\\slash", "x");
  // This one is a directory, so a search for files does not count it. The 5 expected at the end
  // are filelink, dangling, fifo, back\slash and the name of 255 characters.
  tree.dir("d/line\nfeed");
  tree.file("d/" + std::string(254, 'a'), "x");
  tree.file("d/" + std::string(255, 'b'), "x");
  tree.file("rootfile", "x");
  tree.dir("rootdir");
  useAsDriveC(tree.root());
  const ULONG attributeSets[] = {FILE_NORMAL,
                                 kFilesOfEveryAttribute,
                                 kDirectoriesOnly,
                                 kDirectoriesOnly | FILE_HIDDEN,
                                 FILE_DIRECTORY,
                                 FILE_HIDDEN | FILE_DIRECTORY | MUST_HAVE_HIDDEN,
                                 MUST_HAVE_READONLY,
                                 FILE_HIDDEN | MUST_HAVE_READONLY | MUST_HAVE_HIDDEN,
                                 MUST_HAVE_ARCHIVED | FILE_DIRECTORY,
                                 FILE_SYSTEM | MUST_HAVE_SYSTEM};
  // The four patterns are everything, a part of a name, one exact name and the root, which has no
  // dot entries. With ten attribute sets this makes 40 pairs of listings.
  for (const std::string fileSpec : {"C:\\d\\*.*", "C:\\d\\*a*", "C:\\d\\plain.txt", "C:\\*"}) {
    for (const ULONG attributes : attributeSets) {
      SCOPED_TRACE(fileSpec + " attributes " + std::to_string(attributes));
      const Listing standard = listAt(fileSpec, attributes, FIL_STANDARD);
      const Listing namesOnly = listAt(fileSpec, attributes, FIL_NAMESONLY);
      // The lists are compared unsorted, because the order must agree too; nothing changes the
      // directory between the two calls.
      EXPECT_EQ(namesOnly.names, standard.names);
      EXPECT_EQ(namesOnly.omitted, standard.omitted);
    }
  }
  // The fixture reaches every rule: something is returned and something is left out.
  EXPECT_EQ(listAt("C:\\d\\*.*", kFilesOfEveryAttribute, FIL_NAMESONLY).omitted, 5u);
  FILEFINDBUF3 found{};
  ULONG count = 1;
  // A level that the search does not know gives an error of its own and not an empty result.
  HDIR handle = HDIR_CREATE;
  EXPECT_EQ(DosFindFirst("C:\\d\\*.*", &handle, 0, &found, sizeof found, &count, 2),
            ERROR_INVALID_LEVEL);
}

TEST(DirectorySearch, NamesOnlyListsNothingWhereEntriesCannotBeLookedUp) {
  // Permission bits do not stop root, so the directory below would be searchable after all.
  if (::geteuid() == 0) GTEST_SKIP() << "root looks up entries in any directory";
  TempTree tree;
  tree.file("d/plain.txt", "x");
  tree.dir("d/folder");
  ::chmod((tree.root() / "d").c_str(), 0444);  // readable, not searchable
  useAsDriveC(tree.root());
  // With read but no search permission the names can be read, while looking up an entry fails. The
  // names-only level must not return names that the standard level has to leave out, so one
  // listing is measured against the other.
  for (const ULONG attributes : {kFilesOfEveryAttribute, kDirectoriesOnly}) {
    const Listing standard = listAt("C:\\d\\*.*", attributes, FIL_STANDARD);
    EXPECT_EQ(listAt("C:\\d\\*.*", attributes, FIL_NAMESONLY).names, standard.names);
  }
}

TEST(DirectorySearch, AHandleGivenAgainClosesItsOldSearch) {
  TempTree tree;
  tree.file("a/one", "1");
  tree.file("a/two", "2");
  tree.file("b/three", "3");
  useAsDriveC(tree.root());
  for (const ULONG level : {FIL_STANDARD, FIL_NAMESONLY}) {
    // HDIR_SYSTEM is a fixed handle that a program may use without asking for a new one, so giving
    // it to a second DosFindFirst is ordinary use.
    HDIR handle = HDIR_SYSTEM;
    FILEFINDBUF3 found{};
    ULONG count = 1;
    ASSERT_EQ(DosFindFirst("C:\\a\\*", &handle, 0, &found, sizeof found, &count, level), NO_ERROR);
    ASSERT_EQ(DosFindFirst("C:\\b\\*", &handle, 0, &found, sizeof found, &count, level), NO_ERROR);
    EXPECT_EQ(handle, HDIR_SYSTEM);
    EXPECT_STREQ(found.achName, "three");
    // Directory b has one file, so the search ends here. If the old search were still running, the
    // second file of a would come back instead.
    EXPECT_EQ(DosFindNext(handle, &found, sizeof found, &count), ERROR_NO_MORE_FILES);
    EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  }
}

}  // namespace

// What the filter refuses only for the hidden attribute is counted apart, at both levels, so
// that a scan can say how many hidden directories it did not walk.
TEST(DirectorySearch, HiddenEntriesNotAskedForAreCounted) {
  TempTree tree;
  tree.file("d/plain.txt", "x");
  tree.file("d/.hidden", "x");
  tree.dir("d/folder");
  tree.dir("d/.git");
  tree.dir("d/.cache");
  useAsDriveC(tree.root());
  // The hidden count follows the kind of entry asked for: a search for directories counts .git and
  // .cache, which makes 2, and a search for files counts only .hidden. Once FILE_HIDDEN is in the
  // mask these entries are returned, and the count is 0.
  const struct {
    ULONG attributes;
    ULONG level;
    ULONG hidden;
  } cases[] = {
      {kDirectoriesOnly, FIL_STANDARD, 2},
      {kDirectoriesOnly, FIL_NAMESONLY, 2},
      {kDirectoriesOnly | FILE_HIDDEN, FIL_STANDARD, 0},
      {FILE_ARCHIVED | FILE_READONLY, FIL_STANDARD, 1},
      {FILE_ARCHIVED | FILE_READONLY, FIL_NAMESONLY, 1},
      {kFilesOfEveryAttribute, FIL_NAMESONLY, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "attributes " << c.attributes << " level " << c.level);
    const Listing listing = listAt("C:\\d\\*.*", c.attributes, c.level);
    // The count is read straight after the listing, before another search can change it. The
    // omitted count must stay at 0, as hidden entries are held back by the mask and not because
    // the program cannot use them.
    EXPECT_EQ(os2::hiddenEntryCount(), c.hidden);
    EXPECT_EQ(listing.omitted, 0u);
  }
}
