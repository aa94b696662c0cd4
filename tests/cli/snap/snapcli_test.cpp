// zorvak-snap from end to end: capture, change a tree, capture again, compare.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "settings/settings.h"
#include "tests/snapshot/snapfixture.h"

namespace {

// Runs the built binary through a shell and compares what it prints and leaves on disk. Commands
// run in work_, so archives land in work_/SNAPS. The captured files live in root_/tree, and the
// two output files sit directly in root_, outside that tree, so a capture of drive() does not pick
// them up.
class SnapCli : public snaptest::SnapWork {
 protected:
  // out and err hold the complete output of one run. code is the exit status, or -1 when the shell
  // did not exit normally, a value that no test expects.
  struct Result {
    int code;
    std::string out, err;
  };
  Result run(const std::string& arguments) { return runin(work_, arguments); }
  // zorvak-snap with `directory` as its current directory; `arguments` may begin with
  // environment settings (NAME=value ...).
  Result runin(const std::filesystem::path& directory, const std::string& arguments) {
    // Each run overwrites the same two files, so their contents are read back into the Result
    // before returning. The shell opens them after the cd, so the paths have to be absolute.
    const std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string();
    std::string environment, rest = arguments;
    // The shell takes NAME=value as an assignment only before the program's name, so leading
    // ZORVAK_ words are moved there. "ZORVAK_DRIVES='C=/x' compare 0 1" gives environment
    // "ZORVAK_DRIVES='C=/x' " and rest "compare 0 1". The split is at the first space, quoted or
    // not, so a value must not contain one.
    while (rest.rfind("ZORVAK_", 0) == 0) {
      const std::size_t end = rest.find(' ');
      environment += rest.substr(0, end) + " ";
      // With no space left, the setting was the last word. The empty rest ends the loop.
      rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
    // Single quotes keep spaces and other special characters of the paths from the shell, so a
    // path must not itself contain a single quote. The arguments are inserted unquoted, and
    // callers quote what needs it.
    const std::string command = "cd '" + directory.string() + "' && " + environment +
                                "'" ZORVAK_SNAP_BINARY "' " + rest + " >'" + out + "' 2>'" + err +
                                "'";
    const int status = std::system(command.c_str());
    auto slurp = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // std::system returns a wait status, in which the exit code is meaningful only if WIFEXITED
    // holds.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }
  // The option that maps drive C to the test tree, already quoted for the shell.
  std::string drive() const { return "--drive C='" + (root_ / "tree").string() + "'"; }
  std::string tree(const std::string& relative) const {
    return (root_ / "tree" / relative).string();
  }
  // Creates missing parent directories and truncates an existing file, so the same call creates a
  // file or replaces its contents. Replacing them also moves the last write, which is why
  // rewritekeepingtime exists.
  void makefile(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(tree(relative)).parent_path());
    std::ofstream(tree(relative), std::ios::binary) << content;
  }
  // Rewrites a file with other bytes of the same length, keeping its last write (to the second).
  void rewritekeepingtime(const std::string& relative, const std::string& content) const {
    // The times have to be read before makefile changes them.
    struct stat st {};
    ASSERT_EQ(::stat(tree(relative).c_str(), &st), 0);
    makefile(relative, content);
    // The microseconds are set to 0, so a last write with a fraction is rounded down to its
    // second. Only a file that already has a whole second, for instance from an earlier call,
    // keeps exactly the same time.
    const timeval times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec, 0}};
    ASSERT_EQ(::utimes(tree(relative).c_str(), times), 0);
  }
};

// Four captures are taken: 0 without and 1 with checksums before the changes, then 2 without and 3
// with them afterwards. Comparing 0 with 2 and 1 with 3 shows the same changes with and without
// checksums.
TEST_F(SnapCli, CompareReportsExactlyWhatChanged) {
  makefile("keep.txt", "same");
  makefile("a/first.txt", "1");
  makefile("gone/x.txt", "x");
  makefile("gone/y.txt", "y");
  makefile("m/after.txt", "after");  // sorts after the removed directory's files
  makefile("removed.txt", "bye");
  makefile("rewritten.txt", "aaaa");
  makefile("readonly.txt", "ro");
  // Set the times to a whole second so that rewriting keeps the exact last write.
  rewritekeepingtime("rewritten.txt", "aaaa");

  for (const bool crc : {false, true}) {
    SCOPED_TRACE(crc);
    const std::string flags = drive() + (crc ? " --crc" : "");
    Result first = run("capture " + flags);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.out.find("SNAPS/SNAP"), std::string::npos);
  }
  // From here the tree changes once in each way a comparison should notice. keep.txt and
  // m/after.txt stay untouched and must not appear in any output.
  makefile("added.txt", "new");
  std::filesystem::remove(tree("removed.txt"));
  // Same length and same last write: only a checksum can tell this file from its earlier self.
  rewritekeepingtime("rewritten.txt", "bbbb");
  // Taking away the owner's write permission is what the captures record as the read-only
  // attribute, seen below as "AR" where it was "A".
  std::filesystem::permissions(tree("readonly.txt"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  std::filesystem::remove_all(tree("gone"));
  for (const bool crc : {false, true}) {
    Result again = run("capture " + drive() + (crc ? " --crc" : ""));
    ASSERT_EQ(again.code, 0) << again.err;
  }
  // Both later archives are already written, so giving the permission back does not affect the
  // comparisons below.
  std::filesystem::permissions(tree("readonly.txt"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);

  const std::string t = (root_ / "tree").string();
  // Directories come before files, and files are sorted by path whatever happened to them, so an
  // added file stands between removed ones. The removed directory's files are listed one by one as
  // well.
  std::string expected = "removed directory " + t + "/gone\n" + "added file " + t + "/added.txt\n" +
                         "removed file " + t + "/gone/x.txt\n" + "removed file " + t +
                         "/gone/y.txt\n" + "changed file " + t + "/readonly.txt (attributes)\n" +
                         "removed file " + t + "/removed.txt\n";
  // Neither archive has checksums, so rewritten.txt is missing from the output, and standard error
  // says what would be needed to find it.
  Result plain = run("compare 0 2 " + drive());
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out, expected);
  EXPECT_NE(plain.err.find("both captures need --crc"), std::string::npos);

  Result withcrc = run("compare 1 3 " + drive());
  EXPECT_EQ(withcrc.code, 0) << withcrc.err;
  // "rewritten.txt" sorts after "removed.txt", so its line can simply be appended.
  expected += "changed file " + t + "/rewritten.txt (contents)\n";
  EXPECT_EQ(withcrc.out, expected);

  Result json = run("compare 1 3 --format json " + drive());
  EXPECT_NE(json.out.find("\"change\": \"changed\", \"kind\": \"file\", \"item\": \"" + t +
                          "/rewritten.txt\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"crc\": "), std::string::npos);

  // Earlier without checksums, later with: the earlier side's crc is null.
  Result mixed = run("compare 0 3 --format json " + drive());
  // Each change is on one line of the JSON, so cutting from the path to the next newline isolates
  // the record of readonly.txt.
  const std::size_t readonly = mixed.out.find(t + "/readonly.txt");
  ASSERT_NE(readonly, std::string::npos) << mixed.out;
  const std::string line = mixed.out.substr(readonly, mixed.out.find('\n', readonly) - readonly);
  EXPECT_NE(line.find("\"attributes\": \"A\", \"date\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"attributes\": \"AR\""), std::string::npos) << line;
  // The earlier object is closed by one brace and followed by "later", while the later object ends
  // with two. A null crc is therefore expected in the first position and ruled out in the second.
  EXPECT_NE(line.find("\"crc\": null}, \"later\""), std::string::npos) << line;
  EXPECT_EQ(line.find("\"crc\": null}}"), std::string::npos) << line;

  // One line for each of the four captures, with no heading.
  Result list = run("list");
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 4);
}

// Exit code 2 stands for a command line that is wrong in itself, 1 for a well-formed command that
// failed, and 0 for success, which includes --help.
TEST_F(SnapCli, WrongArgumentsAndDamagedArchives) {
  EXPECT_EQ(run("").code, 2);
  EXPECT_EQ(run("capture --bogus").code, 2);
  EXPECT_EQ(run("compare 0").code, 2);
  EXPECT_EQ(run("capture --all-dirs --root-dirs").code, 2);
  EXPECT_EQ(run("--help").code, 0);
  EXPECT_EQ(run("compare 0 1").code, 1) << "missing archives";
  std::filesystem::create_directories(work_ / "SNAPS");
  // Neither file has a .drives file beside it, so there is no recorded length or hash to refuse
  // them by, and the contents themselves have to be found wrong. The second is exactly as long as
  // an archive's header, 36 bytes, with nothing after it.
  std::ofstream(work_ / "SNAPS" / "SNAP0000.SNP") << std::string(40, '\x7f');
  std::ofstream(work_ / "SNAPS" / "SNAP0001.SNP") << std::string(36, '\0');
  const Result damaged = run("compare 0 1");
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.err.find("missing or damaged"), std::string::npos);
}

TEST_F(SnapCli, DrivesTakeAnyDirectoryNameAndTwoDashesEndTheOptions) {
  // A semicolon and a newline are both legal in a directory name and must survive being given as a
  // drive, recorded with the capture and read back by compare.
  const std::filesystem::path odd = root_ / "semi;colon\nline";
  std::filesystem::create_directories(odd / "sub");
  std::ofstream(odd / "sub" / "f") << "x";
  const std::string drive = "--drive 'C=" + odd.string() + "'";
  const Result first = run("capture " + drive);
  EXPECT_EQ(first.code, 0) << first.err;
  const Result second = run("capture " + drive);
  EXPECT_EQ(second.code, 0) << second.err;
  // The archives follow the two dashes, so 0 and 1 must still be taken as operands. Below,
  // operands before and after the dashes are counted together: 0, 1 and 2 make three.
  const Result compared = run("compare " + drive + " -- 0 1");
  EXPECT_EQ(compared.code, 0) << compared.err;
  EXPECT_EQ(run("compare 0 1 -- 2").code, 2) << "a third archive is still one too many";
}

// A capture of /proc would never end: a drive on a pseudo file system is refused at the start,
// and nothing is captured.
TEST_F(SnapCli, ADriveOnAPseudoFileSystemIsRefused) {
  const Result r = run("capture --drive C=/proc/self");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("zorvak-snap: drive entry \"C=/proc/self\": \"/proc/self\" is on a pseudo "
                       "file system (proc)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(work_ / "SNAPS" / "SNAP0000.SNP"));
}

TEST_F(SnapCli, CaptureNumbersPastTheArchivesAlreadyThere) {
  makefile("f", "x");
  std::filesystem::create_directories(work_ / "SNAPS");
  // The next number is one past the highest present, 41 + 1 = 42, and neither the first free
  // number nor the count of files. The files are empty, so a name alone is enough to occupy a
  // number.
  std::ofstream(work_ / "SNAPS" / "SNAP0041.SNP") << "";
  std::ofstream(work_ / "SNAPS" / "SNAP7.SNP") << "";
  const Result r = run("capture " + drive());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("SNAP0042.SNP"), std::string::npos);
}

TEST_F(SnapCli, CaptureWarnsWhenItsOwnFilesAreCaptured) {
  // root_ contains the files that receive this very run's output. That earns a warning, but the
  // capture still succeeds.
  const Result r = run("capture --drive C='" + root_.string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning"), std::string::npos);
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file, so shorter contents leave no tail of the longer ones before them.
void spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The search resumes one character after each hit, so overlapping occurrences would be counted
// too.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each capture keeps the drives it was taken with beside its archive; compare shows the paths
// under them, whatever the drive table is today, and list shows them.
TEST_F(SnapCli, CompareShowsPathsUnderTheCapturesOwnDrives) {
  // "today" stays empty and is never captured, so its path can appear in the output only if the
  // current drive table was used.
  const std::filesystem::path a = root_ / "treeA", b = root_ / "treeB", today = root_ / "today";
  std::filesystem::create_directories(today);
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  spit(a / "only-a.txt", "a");
  spit(a / "both.txt", "1");
  spit(b / "only-b.txt", "b");
  spit(b / "both.txt", "22");
  // Only the first capture has checksums, which lets the list at the end show both wordings.
  ASSERT_EQ(run("capture --crc --drive C='" + a.string() + "'").code, 0);
  ASSERT_EQ(run("capture --drive C='" + b.string() + "'").code, 0);

  // The environment points C somewhere else, and the drives recorded with the two captures must
  // win over it.
  const Result r = run("ZORVAK_DRIVES='C=" + today.string() + "' compare 0 1");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "changed file " + (b / "both.txt").string() + " (size)\n" + "removed file " +
                       (a / "only-a.txt").string() + "\n" + "added file " +
                       (b / "only-b.txt").string() + "\n")
      << "removed items under the earlier capture's drives, the others under the later's";
  EXPECT_EQ(r.out.find(today.string()), std::string::npos);

  // --drive still names the drives outright.
  const Result given = run("compare 0 1 --drive C='" + today.string() + "'");
  EXPECT_NE(given.out.find("removed file " + (today / "only-a.txt").string()), std::string::npos)
      << given.out;

  const Result list = run("list");
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("SNAP0000.SNP  checksums  drives C=" + a.string() + "\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("SNAP0001.SNP  no checksums  drives C=" + b.string() + "\n"),
            std::string::npos)
      << list.out;
}

// Nothing is said about the desktop, the classes or CONFIG.SYS when neither capture took them;
// something is when one did. A changed file's line says what changed.
TEST_F(SnapCli, CompareSpeaksOnlyOfWhatOneCaptureTookAndSaysWhatChanged) {
  // Archives 0 and 1 are of the same tree, 2 adds --config, and 3 follows the change to grows.txt.
  makefile("grows.txt", "x");
  makefile("same.txt", "s");
  ASSERT_EQ(run("capture " + drive()).code, 0);
  ASSERT_EQ(run("capture " + drive()).code, 0);
  ASSERT_EQ(run("capture --config " + drive()).code, 0);
  struct stat st {};
  ASSERT_EQ(::stat(tree("grows.txt").c_str(), &st), 0);
  makefile("grows.txt", "longer");
  // The new last write is set explicitly, 10 seconds after the old one, so the time differs
  // however quickly the test runs. The size goes from 1 byte to 6.
  const timeval later[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + 10, 0}};
  ASSERT_EQ(::utimes(tree("grows.txt").c_str(), later), 0);
  ASSERT_EQ(run("capture " + drive()).code, 0);

  const Result neither = run("compare 0 1 " + drive());
  EXPECT_EQ(neither.code, 0) << neither.err;
  EXPECT_EQ(neither.err.find("desktop"), std::string::npos) << neither.err;
  EXPECT_EQ(neither.err.find("CONFIG.SYS"), std::string::npos) << neither.err;
  EXPECT_EQ(neither.out, "");

  // Only archive 2 took CONFIG.SYS, so the message is due. Neither took the desktop, so that stays
  // unmentioned.
  const Result one = run("compare 1 2 " + drive());
  EXPECT_NE(one.err.find("CONFIG.SYS was not taken by both captures"), std::string::npos)
      << one.err;
  EXPECT_EQ(one.err.find("desktop"), std::string::npos) << one.err;

  const Result changed = run("compare 1 3 " + drive());
  EXPECT_EQ(changed.out, "changed file " + tree("grows.txt") + " (size, time)\n");
}

// An archive is read only when it is the one its capture wrote: the file beside it holds its
// length and XXH3-128. Without that file it is read as it is, with a warning.
TEST_F(SnapCli, DamagedArchivesAreRefused) {
  makefile("a/one.txt", "1");
  makefile("two.txt", "22");
  ASSERT_EQ(run("capture --crc " + drive()).code, 0);
  makefile("three.txt", "333");
  ASSERT_EQ(run("capture --crc " + drive()).code, 0);
  const std::filesystem::path archive = work_ / "SNAPS" / "SNAP0001.SNP";
  const std::filesystem::path beside = work_ / "SNAPS" / "SNAP0001.drives";
  // Every case damages copies of these two, so no damage carries over into the next case.
  const std::string pristine = slurp(archive), described = slurp(beside);
  // Guarantees that the fixed offsets changed below, the furthest being 36 + 100, lie inside the
  // archive.
  ASSERT_GT(pristine.size(), 36u + 308u);
  // The undamaged result is the reference: a case that is still read must give exactly this
  // output.
  const Result sound = run("compare 0 1 " + drive());
  ASSERT_EQ(sound.code, 0) << sound.err;
  ASSERT_EQ(sound.out, "added file " + tree("three.txt") + "\n");

  // Adds to a 32-bit value in place. memcpy is used because an offset into a string need not be
  // aligned for a LONG.
  auto le32at = [](std::string& bytes, std::size_t at, LONG add) {
    LONG v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    v += add;
    std::memcpy(bytes.data() + at, &v, 4);
  };
  // damage edits the bytes of the archive and of the file beside it. Emptying the second stands
  // for deleting that file. code is expected from both compare and list.
  struct Case {
    const char* name;
    std::function<void(std::string& archive, std::string& beside)> damage;
    int code;
    const char* said;  // on standard error
  };
  const std::vector<Case> cases = {
      {"sizes moved between two parts, sum kept",
       [&](std::string& a, std::string&) {
         // Part sizes are 4 bytes each, so part 3 is at 4 * 2 = 8 and part 5 at 4 * 4 = 16. Since
         // -20 + 20 = 0, the total still agrees with the file's length, and a check of the sum
         // alone would not notice.
         le32at(a, 8, -20);  // part 3, the packed list
         le32at(a, 16, 20);  // part 5, the settings
       },
       1, "is missing or damaged: its length or XXH3-128 is not that in"},
      {"header of zeros", [](std::string& a, std::string&) { std::fill_n(a.begin(), 36, '\0'); }, 1,
       "is missing or damaged"},
      {"header byte 0 flipped", [](std::string& a, std::string&) { a[0] ^= 1; }, 1, "damaged"},
      {"header byte 13 flipped", [](std::string& a, std::string&) { a[13] ^= 0x40; }, 1, "damaged"},
      {"header byte 35 flipped", [](std::string& a, std::string&) { a[35] ^= 0x80; }, 1, "damaged"},
      {"a byte of the packed list flipped", [](std::string& a, std::string&) { a[36 + 100] ^= 4; },
       1, "its length or XXH3-128"},
      {"last byte flipped", [](std::string& a, std::string&) { a.back() ^= 1; }, 1,
       "its length or XXH3-128"},
      {"truncated", [](std::string& a, std::string&) { a.resize(a.size() - 7); }, 1, "damaged"},
      {"file beside it damaged", [](std::string&, std::string& d) { d.insert(0, "x"); }, 1,
       "SNAP0001.drives is damaged"},
      {"file beside it missing", [](std::string&, std::string& d) { d.clear(); }, 0,
       "warning: " /* then the archive's path */},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string a = pristine, d = described;
    c.damage(a, d);
    spit(archive, a);
    if (d.empty())
      std::filesystem::remove(beside);
    else
      spit(beside, d);
    const Result r = run("compare 0 1 " + drive());
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, c.code == 0 ? sound.out : "") << "nothing is compared from a damaged archive";
    // list goes on past a damaged archive and marks it. The sound SNAP0000 must not be marked,
    // hence exactly one occurrence.
    const Result list = run("list");
    EXPECT_EQ(list.code, c.code) << list.out;
    EXPECT_EQ(occurrences(list.out, "DAMAGED"), c.code == 0 ? 0u : 1u) << list.out;
    if (c.code == 0) {
      EXPECT_NE(list.out.find("SNAP0001.SNP  checksums  drives unknown (no "), std::string::npos)
          << list.out;
    }
  }
  // The entries added below are tested beside two sound archives again, so list is expected to
  // succeed.
  spit(archive, pristine);
  spit(beside, described);

  // An entry of SNAPS that is not a regular file is marked, and takes its number.
  std::filesystem::create_directories(work_ / "SNAPS" / "SNAP0003.SNP");
  std::filesystem::create_symlink("SNAP0000.SNP", work_ / "SNAPS" / "SNAP0004.SNP");
  const Result list = run("list");
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("0003  not a regular file (a directory)  " +
                          (work_ / "SNAPS" / "SNAP0003.SNP").string()),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.err.find("1 entry of SNAPS left out"), std::string::npos) << list.err;
  EXPECT_EQ(run("compare 0 3 " + drive()).code, 1);
  // The link takes its number too: the next capture neither writes through it nor fails.
  const std::string first = slurp(work_ / "SNAPS" / "SNAP0000.SNP");
  // The highest number is now 4, held by the link, so the capture becomes 5. Had it written to
  // SNAP0004.SNP, the bytes would have gone through the link into SNAP0000.SNP, which is why that
  // file is compared before and after.
  const Result next = run("capture " + drive());
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_NE(next.out.find("SNAP0005.SNP"), std::string::npos) << next.out;
  EXPECT_EQ(slurp(work_ / "SNAPS" / "SNAP0000.SNP"), first);
  EXPECT_TRUE(std::filesystem::is_symlink(work_ / "SNAPS" / "SNAP0004.SNP"));
}

// Any path that names the archive's regular file is taken.
TEST_F(SnapCli, AnySpellingOfAnArchivePathIsTaken) {
  makefile("x.txt", "x");
  ASSERT_EQ(run("capture " + drive()).code, 0);
  makefile("y.txt", "y");
  ASSERT_EQ(run("capture " + drive()).code, 0);
  // Here the link is a directory on the way to the archive, and the last component is still a
  // regular file. That is accepted.
  std::filesystem::create_directory_symlink(work_ / "SNAPS", root_ / "linked");
  const Result byNumber = run("compare 0 1 " + drive());
  ASSERT_EQ(byNumber.code, 0) << byNumber.err;
  ASSERT_EQ(byNumber.out, "added file " + tree("y.txt") + "\n");
  // The relative spellings are resolved from work_, where run starts the program.
  const std::string spellings[] = {
      "./SNAPS/SNAP0001.SNP",
      "SNAPS/SNAP0001.SNP",
      "SNAPS//SNAP0001.SNP",
      "../work/SNAPS/SNAP0001.SNP",
      "SNAPS/../SNAPS/SNAP0001.SNP",
      (work_ / "SNAPS" / "SNAP0001.SNP").string(),
      (root_ / "linked" / "SNAP0001.SNP").string(),
  };
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    const Result r = run("compare 0 '" + spelling + "' " + drive());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, byNumber.out);
    EXPECT_EQ(r.err.find("refused path"), std::string::npos) << r.err;
  }
  // A directory and a missing file are both failures of the comparison, code 1, not errors in the
  // command line.
  const Result directory = run("compare 0 SNAPS " + drive());
  EXPECT_EQ(directory.code, 1);
  EXPECT_NE(directory.err.find("'SNAPS' is not a regular file"), std::string::npos)
      << directory.err;
  EXPECT_EQ(run("compare 0 SNAPS/none.SNP " + drive()).code, 1);
}

// A comparison run where its work files cannot be written (a read-only or a full file system)
// fails and names the file, instead of reporting no changes.
TEST_F(SnapCli, CompareWhereItCannotWriteFailsAndNamesTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  makefile("x.txt", "x");
  ASSERT_EQ(run("capture --crc " + drive()).code, 0);
  makefile("y.txt", std::string(5000, 'y'));
  ASSERT_EQ(run("capture --crc " + drive()).code, 0);
  // The comparison runs in another directory, where the numbers 0 and 1 would not lead to these
  // archives, so full paths are passed.
  const std::string a = (work_ / "SNAPS" / "SNAP0000.SNP").string();
  const std::string b = (work_ / "SNAPS" / "SNAP0001.SNP").string();
  struct Case {
    const char* name;
    const char* options;
    bool fill;
    const char* reason;
  };
  // On the read-only mount the first work file already fails, so its name is known. On the full
  // one the test requires only the reason and the directory, not which file ran out of space.
  const Case cases[] = {
      {"read-only", "size=1m", false, "PACKED1.LST (access denied)"},
      {"full", "size=16k", true, "(disk full)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path place = root_ / c.name;
    std::filesystem::create_directories(place);
    if (::mount("tmpfs", place.c_str(), "tmpfs", 0, c.options) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    // A work file of an earlier comparison stays there; it must not be read as this one's.
    spit(place / "PACKED1.LST", "");
    if (c.fill) {
      std::ofstream filler(place / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      // Up to 64 * 4096 bytes, 256 KiB, are offered to a file system of 16 KiB. The loop stops at
      // the first write that fails.
      for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size());
    } else {
      // The mount becomes read-only only now because the stale PACKED1.LST had to be written
      // first.
      ASSERT_EQ(::mount(nullptr, place.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    }
    // Standard output and error still go to root_, outside the mount, so the messages can be
    // written even though the work files cannot.
    const Result r = runin(place, "compare '" + a + "' '" + b + "' " + drive());
    ::umount2(place.c_str(), MNT_DETACH);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("zorvak-snap: cannot write " + place.string() + "/"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Attributes too large for a packed list are counted and named by the capture.
TEST_F(SnapCli, CaptureNamesAttributesTooLargeToRecord) {
  snaptest::LargeAttributeDirectory large(root_);
  if (large.path().empty()) GTEST_SKIP() << "no file system here takes a 64 KiB attribute value";
  std::filesystem::create_directories(large.path() / "dir");
  // The list is filled in name order, so the one-byte c-small is lost together with the two large
  // values. That makes the count 3, and the capture still exits with 0.
  snaptest::setattribute(large.path() / "dir", "a-big", std::string(65535, 'b'));
  snaptest::setattribute(large.path() / "dir", "b-bigger", std::string(65536, 'B'));
  snaptest::setattribute(large.path() / "dir", "c-small", "s");  // after the list is full: out
  const Result r = run("capture --drive C='" + large.path().string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("zorvak-snap: 3 attributes too large to record"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zorvak-snap:   " + (large.path() / "dir").string() + "\n"),
            std::string::npos)
      << r.err;
  // An ordinary tree must not produce the message at all.
  const Result none = run("capture " + drive());
  EXPECT_EQ(none.err.find("too large to record"), std::string::npos) << none.err;
}

}  // namespace
