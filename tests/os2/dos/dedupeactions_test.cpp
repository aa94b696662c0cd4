// Acting on copies through the layer, on real file systems: the home Trash and the Trash of
// another mount, hard links, shared extents on an XFS image, removal, and every check that
// leaves a file alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "os2/dos/drives.h"
#include "os2/dos/dedupeactions.h"
#include "tests/os2/dos/scratch.h"

namespace {

using namespace testing_dedupe;
using os2::DuplicateAction;
using os2::DuplicateOutcome;

// Runs the trash, link, reflink and remove actions on scratch trees and mounted file systems, then
// checks the outcome and what is left on disk. A test writes a copy and a kept file, records both
// with seen, and passes the records to actOnDuplicate, which must refuse when a file no longer
// matches its record. Tests that change something between the search and the action take the
// records first and call actOnDuplicate directly; the others go through act. snapshotOf, built on
// the lstat in statOf, shows that a refusal or a dry run left the tree alone.
struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Every name under `directory` with its inode and contents: what a refused action must leave.
std::set<std::string> snapshotOf(const fs::path& directory) {
  // A set makes the comparison independent of the order in which the directory is read. Inode and
  // link count are part of each entry, so a file replaced by an identical one, or given an extra
  // name, still shows as a difference.
  std::set<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(directory);
       it != fs::recursive_directory_iterator(); ++it) {
    const struct stat st = statOf(it->path());
    std::string entry =
        it->path().string() + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_nlink);
    // is_regular_file follows links, hence the second test. A FIFO must not be read here, since
    // opening one without a writer would block the test.
    if (it->is_regular_file() && !it->is_symlink()) entry += " " + readFile(it->path());
    entries.insert(entry);
  }
  return entries;
}

// Both records are taken right before the action, so nothing has changed in between and the
// outcome depends on the files themselves.
os2::DuplicateResult act(DuplicateAction action, const fs::path& copy, const fs::path& kept,
                         bool dryRun = false) {
  return os2::actOnDuplicate(action, seen(copy), seen(kept), dryRun);
}

// Group 1 is the Path value, still escaped. regex_match must consume the whole text, so an extra
// line or a missing final newline fails.
const std::regex kInfoPattern(
    "\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");

// Uses EXPECT because an ASSERT cannot leave a function that returns a value. On a mismatch the
// result is an empty string, and the caller's comparison then fails as well.
std::string infoPath(const fs::path& infoFile) {
  const std::string text = readFile(infoFile);
  std::smatch match;
  EXPECT_TRUE(std::regex_match(text, match, kInfoPattern)) << text;
  return match.size() > 1 ? match[1].str() : "";
}

TEST(Trash, HomeTrashGetsTheFileAndItsInfoWithTheAbsolutePathEscaped) {
  Scratch scratch;
  // The blank and the percent sign must be escaped in the info file, as %20 and %25, while slashes
  // stay. The name under files keeps its raw form, and the info file is that raw name plus
  // .trashinfo.
  const fs::path copy = scratch.tree() / "photos 2024" / "a b%c.jpg";
  const fs::path kept = scratch.tree() / "keep.jpg";
  writeFile(copy, "same bytes");
  writeFile(kept, "same bytes");
  const os2::DuplicateResult r = act(DuplicateAction::trash, copy, kept);
  ASSERT_EQ(r.outcome, DuplicateOutcome::done);
  EXPECT_FALSE(fs::exists(copy));
  const fs::path inTrash = scratch.homeTrash() / "files" / "a b%c.jpg";
  EXPECT_EQ(r.trashedAs, inTrash.string());
  EXPECT_EQ(readFile(inTrash), "same bytes");
  std::string escaped = scratch.tree().string() + "/photos%202024/a%20b%25c.jpg";
  EXPECT_EQ(infoPath(scratch.homeTrash() / "info" / "a b%c.jpg.trashinfo"), escaped);
  // The Trash is open to its owner alone, whatever the umask of the test run.
  EXPECT_EQ(statOf(scratch.homeTrash()).st_mode & 0777, 0700u);
}

TEST(Trash, XdgDataHomeIsTheHomeTrashsPlaceAndANameTakenGetsANumber) {
  Scratch scratch;
  const fs::path data = scratch.root() / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path kept = scratch.tree() / "kept";
  writeFile(kept, "x");
  // Three files with the same name go in one after the other. The first keeps report.txt and the
  // next two become report.txt.2 and report.txt.3, with info files numbered alike.
  for (const char* directory : {"a", "b", "c"})
    writeFile(scratch.tree() / directory / "report.txt", "x");
  for (const char* directory : {"a", "b", "c"})
    ASSERT_EQ(act(DuplicateAction::trash, scratch.tree() / directory / "report.txt", kept).outcome,
              DuplicateOutcome::done);
  for (const char* name : {"report.txt", "report.txt.2", "report.txt.3"}) {
    EXPECT_TRUE(fs::exists(data / "Trash/files" / name)) << name;
    EXPECT_TRUE(fs::exists(data / "Trash/info" / (std::string(name) + ".trashinfo"))) << name;
  }
  // The number has to tie a file to its own origin: .2 was the second one trashed, so its info
  // must name directory b.
  EXPECT_EQ(infoPath(data / "Trash/info/report.txt.2.trashinfo"),
            (scratch.tree() / "b/report.txt").string());
  EXPECT_FALSE(fs::exists(scratch.homeTrash()));
}

// A file on another file system than the home goes to the Trash at the top of its own: the
// administrator's sticky .Trash/UID when there is one, else .Trash-UID; Path is relative.
TEST(Trash, AFileOnAnotherMountGoesToTheTrashAtTheTopOfItsFileSystem) {
  for (const bool sharedTrash : {false, true}) {
    Scratch scratch;
    const fs::path top = scratch.tree() / "mnt";
    Mount mount = Mount::tmpfs(top);
    if (!mount.mounted()) GTEST_SKIP() << mount.reason();
    scratch.useDrives({top});  // another file system is another drive: no search enters a mount
    // The sticky bit is set by a separate chmod, because create_directory does not set it and the
    // umask could also remove write permission.
    if (sharedTrash) {
      fs::create_directory(top / ".Trash");
      ::chmod((top / ".Trash").c_str(), 01777);
    }
    // The copy lies one directory below the mount point, so the expected Path sub/x.bin tells a
    // path relative to the top from a bare file name.
    const fs::path copy = top / "sub" / "x.bin";
    const fs::path kept = top / "x.bin";
    writeFile(copy, "on tmpfs");
    writeFile(kept, "on tmpfs");
    const os2::DuplicateResult r = act(DuplicateAction::trash, copy, kept);
    ASSERT_EQ(r.outcome, DuplicateOutcome::done) << sharedTrash;
    const fs::path trash = sharedTrash ? top / ".Trash" / std::to_string(::geteuid())
                                       : top / (".Trash-" + std::to_string(::geteuid()));
    EXPECT_EQ(r.trashedAs, (trash / "files/x.bin").string());
    EXPECT_EQ(readFile(trash / "files/x.bin"), "on tmpfs");
    EXPECT_EQ(infoPath(trash / "info/x.bin.trashinfo"), "sub/x.bin");
    EXPECT_FALSE(fs::exists(scratch.homeTrash())) << "never copied to the home trash";
    EXPECT_EQ(statOf(trash).st_mode & 0777, 0700u);
  }
}

TEST(Trash, ADryRunNamesTheTrashAndMakesNothing) {
  Scratch scratch;
  const fs::path copy = scratch.tree() / "a";
  const fs::path kept = scratch.tree() / "b";
  writeFile(copy, "1");
  writeFile(kept, "1");
  const os2::DuplicateResult r = act(DuplicateAction::trash, copy, kept, true);
  EXPECT_EQ(r.outcome, DuplicateOutcome::done);
  // The dry run still reports where the file would go, although neither that directory nor its
  // parents exist afterwards.
  EXPECT_EQ(r.trashedAs, (scratch.homeTrash() / "files/a").string());
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(scratch.home() / ".local"));
}

TEST(Link, TheCopyBecomesAHardLinkToTheKeptFileAndNoTemporaryNameStays) {
  Scratch scratch;
  const fs::path copy = scratch.tree() / "dir" / "copy";
  const fs::path kept = scratch.tree() / "kept";
  writeFile(copy, patterned(100000, 1));
  writeFile(kept, patterned(100000, 1));
  const os2::DuplicateResult r = act(DuplicateAction::link, copy, kept);
  ASSERT_EQ(r.outcome, DuplicateOutcome::done);
  // The copy had a single name, so its data goes when that name is replaced, and the full length
  // counts as freed.
  EXPECT_EQ(r.bytesFreed, 100000);
  EXPECT_EQ(statOf(copy).st_ino, statOf(kept).st_ino);
  // Exactly two names, kept and copy: a temporary link left in any directory would raise the count
  // to three.
  EXPECT_EQ(statOf(kept).st_nlink, 2u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch.tree() / "dir"))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"copy"});
}

TEST(Link, AcrossFileSystemsIsRefusedAndBothStay) {
  Scratch scratch;
  Mount mount = Mount::tmpfs(scratch.tree() / "mnt");
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  scratch.useDrives({scratch.tree() / "mnt"});
  const fs::path copy = scratch.tree() / "copy";
  const fs::path kept = scratch.tree() / "mnt" / "kept";
  writeFile(copy, "z");
  writeFile(kept, "z");
  // Taken once before both actions, so the final comparison covers link and reflink together, on
  // both sides of the mount.
  const auto before = snapshotOf(scratch.tree());
  for (const DuplicateAction action : {DuplicateAction::link, DuplicateAction::reflink}) {
    EXPECT_EQ(act(action, copy, kept).outcome, DuplicateOutcome::otherFileSystem);
  }
  EXPECT_EQ(snapshotOf(scratch.tree()), before);
}

TEST(Remove, OnlyTheCopyGoesAndNoTemporaryNameStays) {
  Scratch scratch;
  const fs::path copy = scratch.tree() / "dir" / "copy";
  const fs::path kept = scratch.tree() / "kept";
  writeFile(copy, "same");
  writeFile(kept, "same");
  ASSERT_EQ(act(DuplicateAction::remove, copy, kept).outcome, DuplicateOutcome::done);
  // An empty directory proves more than a missing copy: a temporary name left by the removal would
  // show here too.
  EXPECT_TRUE(fs::is_empty(scratch.tree() / "dir"));
  EXPECT_EQ(readFile(kept), "same");
}

// FIEMAP says whether every extent of a file is shared with another file.
bool allExtentsShared(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // The ioctl fills extent records directly behind the header, so the buffer has room for the
  // header and 64 records and is aligned for the header. Zeroing it also sets the start offset to
  // 0.
  alignas(fiemap) unsigned char buffer[sizeof(fiemap) + 64 * sizeof(fiemap_extent)] = {};
  auto* map = reinterpret_cast<fiemap*>(buffer);
  map->fm_length = FIEMAP_MAX_OFFSET;
  // Has the kernel write out pending data first. A file just written may otherwise have extents
  // without a place on disk yet, and their flags would say nothing about sharing.
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = 64;
  const bool asked = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
  ::close(fd);
  // A file without mapped extents counts as not shared; the loop below would otherwise run zero
  // times and report true.
  if (!asked || map->fm_mapped_extents == 0) return false;
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
    if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) == 0) return false;
  return true;
}

TEST(Reflink, OnXfsAndBtrfsTheCopySharesTheKeptFilesExtentsAndStaysAFileOfItsOwn) {
  struct FileSystem {
    const char* name;
    const char* mkfs;
    int megabytes;
  };
  for (const FileSystem& system :
       {FileSystem{"xfs", "mkfs.xfs -q", 300}, FileSystem{"btrfs", "mkfs.btrfs -q", 128}}) {
    Scratch scratch;
    const fs::path top = scratch.root() / system.name;
    Mount mount = Mount::image(top, system.mkfs, system.megabytes);
    if (!mount.mounted()) GTEST_SKIP() << system.name << ": " << mount.reason();
    ASSERT_TRUE(os2::replaceDriveTable({"C=" + top.string()}).empty());
    const fs::path copy = top / "copy";
    const fs::path kept = top / "kept";
    const fs::path different = top / "different";
    std::string bytes = patterned(1 << 20, 7);
    writeFile(copy, bytes);
    writeFile(kept, bytes);
    bytes.back() ^= 1;  // same size, one bit apart, only at the very end
    writeFile(different, bytes);
    // Two files written separately start unshared, which makes the same check after the action
    // proof that the action did the sharing.
    EXPECT_FALSE(allExtentsShared(copy)) << system.name;
    const os2::DuplicateResult r = act(DuplicateAction::reflink, copy, kept);
    ASSERT_EQ(r.outcome, DuplicateOutcome::done) << system.name;
    EXPECT_EQ(r.bytesFreed, 1 << 20);
    EXPECT_TRUE(allExtentsShared(copy)) << system.name;
    // This separates a reflink from a hard link: the extents are common, but the copy keeps an
    // inode of its own.
    EXPECT_NE(statOf(copy).st_ino, statOf(kept).st_ino);
    EXPECT_EQ(readFile(copy), readFile(kept));
    // The kernel compares: a file that differs is refused and left as it was.
    EXPECT_EQ(act(DuplicateAction::reflink, different, kept).outcome,
              DuplicateOutcome::notIdentical)
        << system.name;
    EXPECT_EQ(readFile(different), bytes);
    // Contents alone would not reveal a partial share, so the extents are checked too: the two
    // files agree in all but the last byte.
    EXPECT_FALSE(allExtentsShared(different)) << system.name;
  }
}

TEST(Reflink, AFileSystemThatCannotShareExtentsSaysSo) {
  Scratch scratch;  // ext4 or tmpfs under TMPDIR: neither shares extents
  const fs::path copy = scratch.tree() / "copy";
  const fs::path kept = scratch.tree() / "kept";
  writeFile(copy, patterned(8192, 3));
  writeFile(kept, patterned(8192, 3));
  const os2::DuplicateResult r = act(DuplicateAction::reflink, copy, kept);
  // Whether the file system shares extents is learned from the outcome itself, so the skip can
  // only come after the action.
  if (r.outcome == DuplicateOutcome::done)
    GTEST_SKIP() << "TMPDIR is on a file system that shares extents";
  EXPECT_EQ(r.outcome, DuplicateOutcome::noReflink);
  EXPECT_EQ(readFile(copy), patterned(8192, 3));
}

// What happens to the copy (or the kept file) between the search and the action, and what
// every action must then say, leaving every file as it is.
struct Meddling {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture and work only from the
  // two paths they are given.
  void (*meddle)(const fs::path& copy, const fs::path& kept);
  DuplicateOutcome outcome;
  // Tells which of the two files the refusal must name: true for the kept file, false for the
  // copy.
  bool aboutKept;
};

// The times are read before the write and put back after it, since writing moves them. The size
// stays only if the caller passes content of the old length.
void rewriteKeepingSizeAndTime(const fs::path& path, const std::string& content) {
  const struct stat before = statOf(path);
  writeFile(path, content);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The replacement texts are 12 bytes long, as is the original "same bytes!!", so a comparison of
// sizes cannot find these changes. The last write time, the file's identity or the bytes must give
// them away.
const Meddling kMeddlings[] = {
    {"the copy was rewritten",
     [](const fs::path& copy, const fs::path&) { writeFile(copy, "other bytes!"); },
     DuplicateOutcome::changed, false},
    {"the copy's last write moved",
     [](const fs::path& copy, const fs::path&) {
       // Only the last write time moves, to 1000000000 seconds and 1 nanosecond; UTIME_OMIT leaves
       // the access time. The bytes are still identical, yet the action must refuse.
       const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 1}};
       ::utimensat(AT_FDCWD, copy.c_str(), times, 0);
     },
     DuplicateOutcome::changed, false},
    {"the copy is another file of the same name",
     [](const fs::path& copy, const fs::path&) {
       // The new file has the old name, size and bytes, so a comparison of contents would accept
       // it.
       fs::remove(copy);
       writeFile(copy, "same bytes!!");
     },
     DuplicateOutcome::changed, false},
    {"the copy became a link to the kept file",
     [](const fs::path& copy, const fs::path& kept) {
       // Read through the link, the copy would match the kept file perfectly. The link has to be
       // noticed before anything follows it.
       fs::remove(copy);
       fs::create_symlink(kept, copy);
     },
     DuplicateOutcome::link, false},
    {"the copy's directory became a link",
     [](const fs::path& copy, const fs::path&) {
       // The old path still leads to the very same inode, so a look at the last component finds
       // nothing odd. Only a check of the directories on the way can give this outcome.
       const fs::path directory = copy.parent_path();
       fs::rename(directory, directory.string() + "-moved");
       fs::create_directory_symlink(directory.string() + "-moved", directory);
     },
     DuplicateOutcome::link, false},
    {"the copy became a FIFO",
     [](const fs::path& copy, const fs::path&) {
       // An ordinary open for reading would wait here for a writer, so an action that opened the
       // path that way before checking its type would hang the test.
       fs::remove(copy);
       ::mkfifo(copy.c_str(), 0644);
     },
     DuplicateOutcome::notRegular, false},
    {"the copy is gone", [](const fs::path& copy, const fs::path&) { fs::remove(copy); },
     DuplicateOutcome::gone, false},
    {"the copy's bytes changed behind the same size and time",
     [](const fs::path& copy, const fs::path&) { rewriteKeepingSizeAndTime(copy, "same bytes?!"); },
     DuplicateOutcome::notIdentical, false},
    {"the copy is read-only",
     [](const fs::path& copy, const fs::path&) {
       // Size, last write time and bytes remain as recorded, so the missing write permission is
       // the one thing left to refuse.
       const struct stat before = statOf(copy);
       ::chmod(copy.c_str(), 0444);
       const timespec times[2] = {before.st_atim, before.st_mtim};
       ::utimensat(AT_FDCWD, copy.c_str(), times, 0);
     },
     DuplicateOutcome::readOnly, false},
    {"the kept file was rewritten",
     [](const fs::path&, const fs::path& kept) { writeFile(kept, "kept changed"); },
     DuplicateOutcome::changed, true},
    {"the kept file became a link",
     [](const fs::path& copy, const fs::path& kept) {
       // Here the kept name leads back to the copy. Removing the copy would leave a dangling link
       // and no data at all.
       fs::remove(kept);
       fs::create_symlink(copy, kept);
     },
     DuplicateOutcome::link, true},
    {"the kept file is gone", [](const fs::path&, const fs::path& kept) { fs::remove(kept); },
     DuplicateOutcome::gone, true},
};

// Three actions, each real and dry, meet 12 changes, which makes 72 rounds. A dry run must give
// the same refusal as a real one, so its answer can be relied on as a preview.
TEST(Checks, EveryActionLeavesAFileThatChangedBecameALinkOrIsNoLongerIdentical) {
  for (const DuplicateAction action :
       {DuplicateAction::trash, DuplicateAction::link, DuplicateAction::remove}) {
    for (const bool dryRun : {false, true}) {
      for (const Meddling& meddling : kMeddlings) {
        // Each round needs its own tree, because the change before it has removed, replaced or
        // linked the files.
        Scratch scratch;
        const fs::path copy = scratch.tree() / "dir" / "copy";
        const fs::path kept = scratch.tree() / "kept";
        writeFile(copy, "same bytes!!");
        writeFile(kept, "same bytes!!");
        // The records must come before the change; taken afterwards they would describe the
        // changed files and there would be nothing to detect.
        const os2::SeenFile copySeen = seen(copy), keptSeen = seen(kept);
        meddling.meddle(copy, kept);
        // Taken after the change, so a difference can only come from the action. It covers the
        // scratch root rather than the tree alone, so that files made beside the tree count as
        // well.
        const auto before = snapshotOf(scratch.root());
        const os2::DuplicateResult r = os2::actOnDuplicate(action, copySeen, keptSeen, dryRun);
        const std::string shown = std::string(meddling.what) + ", action " +
                                  std::to_string(static_cast<int>(action)) +
                                  (dryRun ? ", dry run" : "");
        EXPECT_EQ(r.outcome, meddling.outcome) << shown;
        EXPECT_EQ(r.aboutKept, meddling.aboutKept) << shown;
        EXPECT_EQ(snapshotOf(scratch.root()), before) << shown;
      }
    }
  }
}

TEST(Checks, AFileSystemMountedOnTheWaySinceTheSearchIsNotEntered) {
  Scratch scratch;
  const fs::path copy = scratch.tree() / "dir" / "copy";
  const fs::path kept = scratch.tree() / "kept";
  writeFile(copy, "same bytes");
  writeFile(kept, "same bytes");
  // Recorded while dir is still an ordinary directory. The mount below then hides the recorded
  // copy without altering it.
  const os2::SeenFile copySeen = seen(copy), keptSeen = seen(kept);
  Mount mount = Mount::tmpfs(scratch.tree() / "dir");
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  writeFile(copy, "same bytes");  // another file system's file under the same name
  for (const DuplicateAction action : {DuplicateAction::trash, DuplicateAction::link,
                                       DuplicateAction::reflink, DuplicateAction::remove}) {
    // All four actions must say changed, link and reflink included: the mismatch with the record
    // is reported ahead of the fact that the two files are now on different file systems.
    EXPECT_EQ(os2::actOnDuplicate(action, copySeen, keptSeen, false).outcome,
              DuplicateOutcome::changed);
  }
  EXPECT_EQ(readFile(copy), "same bytes");
}

TEST(Checks, AnotherNameOfTheKeptFileIsTheSameFileNotACopy) {
  Scratch scratch;
  const fs::path kept = scratch.tree() / "kept";
  const fs::path second = scratch.tree() / "second-name";
  writeFile(kept, "only copy");
  // Both names now lead to one inode, so the contents are bound to match although there is no
  // second set of data to free.
  fs::create_hard_link(kept, second);
  for (const DuplicateAction action : {DuplicateAction::trash, DuplicateAction::link,
                                       DuplicateAction::reflink, DuplicateAction::remove}) {
    EXPECT_EQ(act(action, second, kept).outcome, DuplicateOutcome::sameFile);
    // The same path given twice is the extreme case: acting on it could destroy the only data
    // there is.
    EXPECT_EQ(act(action, kept, kept).outcome, DuplicateOutcome::sameFile);
  }
  EXPECT_EQ(readFile(kept), "only copy");
  EXPECT_TRUE(fs::exists(second));
}

TEST(Checks, ADryRunOfEveryActionChangesNothing) {
  for (const DuplicateAction action : {DuplicateAction::trash, DuplicateAction::link,
                                       DuplicateAction::reflink, DuplicateAction::remove}) {
    Scratch scratch;
    const fs::path copy = scratch.tree() / "copy";
    const fs::path kept = scratch.tree() / "kept";
    writeFile(copy, "alike");
    writeFile(kept, "alike");
    const auto before = snapshotOf(scratch.root());
    // Done in a dry run means the checks passed, not that the file system is able to do it.
    // Reflink is expected to give done here too, while a real run on such a tree may answer
    // noReflink.
    EXPECT_EQ(act(action, copy, kept, true).outcome, DuplicateOutcome::done);
    EXPECT_EQ(snapshotOf(scratch.root()), before);
  }
}

}  // namespace
