// zorvak-dedupe run as a user runs it: fed by zorvak-find's JSON, or searching itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "tests/os2/dos/scratch.h"

namespace {

using namespace testing_dedupe;

// The result of one run. status is the shell's exit code, or -1 when the shell itself did not exit
// normally; out and err are read back from files once the command has ended.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class DedupeCli : public ::testing::Test {
 protected:
  // The tree holds two groups of copies, three files of 14 bytes and two of 4, and one file
  // without a copy. Keeping one file of each group therefore acts on 2 + 1 = 3 files and 2 * 14 +
  // 4 = 32 bytes, the numbers the summaries below are checked against.
  void SetUp() override {
    fs::create_directories(work());
    writeFile(tree() / "a" / "one.txt", "alpha contents");
    writeFile(tree() / "b" / "one.txt", "alpha contents");
    writeFile(tree() / "c" / "one-copy.txt", "alpha contents");
    writeFile(tree() / "a" / "two", "beta");
    writeFile(tree() / "b" / "two", "beta");
    writeFile(tree() / "lonely", "nobody else");
    // Distinct last writes, oldest first: c/one-copy.txt, then b/one.txt, then a/one.txt.
    setWrite(tree() / "c" / "one-copy.txt", 1000);
    setWrite(tree() / "b" / "one.txt", 2000);
    setWrite(tree() / "a" / "one.txt", 3000);
  }

  static void setWrite(const fs::path& path, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  fs::path tree() const { return scratch_.tree(); }
  fs::path work() const { return scratch_.root() / "work"; }
  fs::path journal() const { return scratch_.home() / ".local/state/zorvak/journal"; }

  // Runs a shell command line in the work directory with the test's home; `input` (a file)
  // is its standard input when given.
  Outcome run(const std::string& commandLine, const fs::path& input = {}) const {
    const fs::path out = scratch_.root() / "out", err = scratch_.root() / "err";
    // The pieces are joined as text, so in a compound command line the env settings reach the
    // first simple command and the redirections appended below bind to the last one. With "cat x |
    // y" it is y whose output lands in out and err.
    std::string command =
        "cd " + shellQuoted(work()) + " && env -u XDG_STATE_HOME -u XDG_DATA_HOME -u " +
        "ZORVAK_DELETE HOME=" + shellQuoted(scratch_.home()) + " ZORVAK_DRIVES= " + commandLine;
    if (!input.empty()) command += " <" + shellQuoted(input);
    command += " >" + shellQuoted(out) + " 2>" + shellQuoted(err);
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
  }

  fs::path findJson() const {
    const fs::path json = scratch_.root() / "groups.json";
    // The closing true takes the redirections that run() appends, so the JSON stays in its own
    // file. It also sets the status, so zorvak-find's own exit code does not reach the caller.
    const Outcome found = run(shellQuoted(ZORVAK_FIND_BINARY) +
                              " content --format json --drive C=" + shellQuoted(tree()) + " >" +
                              shellQuoted(json) + " 2>/dev/null; true");
    EXPECT_EQ(found.status, 0);
    return json;
  }

  // zorvak-find's JSON for the directories given, as positional DIRs.
  fs::path findJsonOf(const std::vector<fs::path>& directories, const char* name) const {
    const fs::path json = scratch_.root() / name;
    std::string command = shellQuoted(ZORVAK_FIND_BINARY) + " content --format json";
    for (const fs::path& directory : directories) command += " " + shellQuoted(directory);
    const Outcome found = run(command + " >" + shellQuoted(json) + " 2>/dev/null; true");
    EXPECT_EQ(found.status, 0);
    return json;
  }

  Outcome dedupe(const std::string& arguments, const fs::path& input) const {
    return run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " " + arguments, input);
  }

  std::string t(const char* relative) const { return (tree() / relative).string(); }

  // GoogleTest builds a new fixture object for each test, so no files or journal lines carry over
  // from one test to the next.
  Scratch scratch_;
};

TEST_F(DedupeCli, TheWholeWorkflowTrashesAllButTheOldestAndJournalsEachMove) {
  const Outcome r = dedupe("trash --keep oldest", findJson());
  ASSERT_EQ(r.status, 0) << r.err;
  // Each group's kept file first, then the others in the order zorvak-find printed them.
  const std::size_t keptAt = r.out.find("kept " + t("c/one-copy.txt") + "\n");
  ASSERT_NE(keptAt, std::string::npos) << r.out;
  for (const char* trashed : {"a/one.txt", "b/one.txt"}) {
    const std::size_t at = r.out.find("trash " + t(trashed) + "\n");
    EXPECT_NE(at, std::string::npos) << trashed << "\n" << r.out;
    // npos is the largest size_t and would pass this comparison, so the check for npos above is
    // needed as well.
    EXPECT_GT(at, keptAt) << r.out;
  }
  EXPECT_NE(r.out.find("3 files moved to the Trash, 32 bytes in the Trash, 0 skipped\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(tree() / "c/one-copy.txt"));
  EXPECT_FALSE(fs::exists(tree() / "a/one.txt"));
  EXPECT_TRUE(fs::exists(scratch_.homeTrash() / "files/one.txt"));
  // Both trashed copies are called one.txt, so the second needs another name in the Trash and gets
  // the suffix .2.
  EXPECT_TRUE(fs::exists(scratch_.homeTrash() / "files/one.txt.2"));
  const std::string lines = readFile(journal());
  // The pattern fixes the order of the five fields and the closing line feed. Matches are counted,
  // not lines, so a journal line of another form does not raise the number: three moves must give
  // three matches.
  const std::regex line(
      R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","action":"trash","path":"[^"]+","kept":"[^"]+","trashed_as":"[^"]+"\}\n)");
  std::size_t count = 0;
  for (auto it = std::sregex_iterator(lines.begin(), lines.end(), line);
       it != std::sregex_iterator(); ++it)
    ++count;
  EXPECT_EQ(count, 3u) << lines;
  EXPECT_NE(
      lines.find("\"path\":\"" + t("b/one.txt") + "\",\"kept\":\"" + t("c/one-copy.txt") + "\""),
      std::string::npos);
  EXPECT_EQ(r.err, "");  // no progress bar off a terminal
}

TEST_F(DedupeCli, LinkReportsBytesFreedAndSearchCanRunInside) {
  Outcome r =
      run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " link --search --drive C=" + shellQuoted(tree()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("3 files replaced by hard links, 32 bytes freed, 0 skipped"),
            std::string::npos)
      << r.out;
  struct stat a {
  }, b{};
  ::stat(t("a/one.txt").c_str(), &a);
  ::stat(t("b/one.txt").c_str(), &b);
  // Equal inode numbers show that both names are now one file; equal bytes would hold without any
  // link.
  EXPECT_EQ(a.st_ino, b.st_ino);
  // The names of one file are no copies of each other: a second search finds none.
  r = run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " delete --search --drive C=" + shellQuoted(tree()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "0 files deleted, 0 bytes freed, 0 skipped\n");
}

TEST_F(DedupeCli, ADryRunPrintsTheSameLinesAndChangesNothing) {
  const fs::path json = findJson();
  // The rule keeps b/one.txt and b/two, which leaves a/one.txt, c/one-copy.txt and a/two: 14 + 14
  // + 4 = 32 bytes, counted as a real run would count them.
  const Outcome r = dedupe("delete --dry-run --keep path=*/b/*", json);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kept " + t("b/one.txt") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("delete " + t("a/one.txt") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dry run, nothing changed: 3 files deleted, 32 bytes freed, 0 skipped"),
            std::string::npos)
      << r.out;
  for (const char* name : {"a/one.txt", "b/one.txt", "c/one-copy.txt", "a/two", "b/two"})
    EXPECT_TRUE(fs::exists(tree() / name)) << name;
  EXPECT_FALSE(fs::exists(journal()));
  // From a pipe, which cannot be read twice, the same.
  const Outcome piped = run("cat " + shellQuoted(json) + " | " + shellQuoted(ZORVAK_DEDUPE_BINARY) +
                            " delete --dry-run --keep 'path=*/b/*'");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, r.out);
}

TEST_F(DedupeCli, AFileChangedSinceTheSearchIsSkippedAndTheExitCodeSaysSo) {
  // The search has to come before the write, because the JSON must describe the old file. The size
  // stays 4 bytes, so it cannot reveal the change.
  const fs::path json = findJson();
  writeFile(tree() / "a" / "two", "BETA");  // same size, other bytes, later write
  const Outcome r = dedupe("delete", json);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("skipped changed " + t("a/two") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 1 skipped\n"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(tree() / "a" / "two"), "BETA");
}

// A journal that takes no more lines (a full disk; here a file size limit of zero) stops the
// run before the action whose intent it could not record, says so, and the exit code is not
// that of success.
TEST_F(DedupeCli, AJournalThatCannotBeWrittenStopsTheRunAndFails) {
  const fs::path json = findJson();
  const fs::path journalFile = scratch_.root() / "journal";
  // ulimit -f limits regular files, not pipes, so the messages leave through a pipe to a cat that
  // runs outside the limit. XFSZ is ignored and the program inherits that, so its write fails with
  // an error instead of the signal killing it. The pipeline's status is that of cat, which is why
  // the inner shell prints the program's exit code as text.
  const std::string limited = "trap '' XFSZ; ulimit -f 0; " + shellQuoted(ZORVAK_DEDUPE_BINARY) +
                              " delete --journal " + shellQuoted(journalFile) + " <" +
                              shellQuoted(json) + " 2>&1; echo \"exit $?\"";
  const Outcome r = run("sh -c " + shellQuoted(limited) + " | cat");
  EXPECT_NE(r.out.find("zorvak-dedupe: the journal " + journalFile.string() + " cannot be written"),
            std::string::npos)
      << r.out;
  std::size_t deleted = 0;
  for (std::size_t at = 0; (at = r.out.find("\ndelete ", at)) != std::string::npos; ++at) ++deleted;
  EXPECT_EQ(deleted, 0u) << r.out;  // nothing is done that the journal could not tell of first
  EXPECT_NE(r.out.find("\nexit 2\n"), std::string::npos) << r.out;
  for (const char* name : {"a/one.txt", "b/one.txt", "c/one-copy.txt", "a/two", "b/two"})
    EXPECT_TRUE(fs::exists(tree() / name)) << name;
}

TEST_F(DedupeCli, ExitCodesByCase) {
  const fs::path json = findJson();
  const fs::path byName = scratch_.root() / "name.json";
  // This input is well-formed but comes from a search by name, not by content. The next one breaks
  // off inside a group, and the third is a valid result without groups, which leaves nothing to do
  // and counts as success.
  writeFile(byName, R"({"search":"name","pages":[]})");
  const fs::path garbage = scratch_.root() / "garbage.json";
  writeFile(garbage, "{\"search\":\"content\",\"pages\":[{\"groups\":[{\"files\":[{\"path\":");
  const fs::path empty = scratch_.root() / "empty.json";
  writeFile(empty, R"({"search":"content","pages":[],"searched":[],"pagecount":0})");
  struct Case {
    std::string arguments;
    fs::path input;
    int status;
  };
  // Status 2 stands for a command line, input or journal that is refused, 1 for a run that skipped
  // something, 0 for success. One JSON serves the whole table because no row changes the tree: the
  // trash rows are refused, have no groups or are dry runs, and the reflink row skips its copies.
  const std::vector<Case> cases = {
      {"", json, 2},
      {"move", json, 2},
      {"trash link", json, 2},
      {"trash --keep latest", json, 2},
      {"trash --keep", json, 2},
      {"trash --bogus", json, 2},
      {"trash --drive C=/tmp", json, 2},
      {"trash --search --drive A=/", json, 2},
      {"trash", byName, 2},
      {"trash", garbage, 2},
      {"trash --journal " + (scratch_.root() / "missing/dir/journal").string(), json, 2},
      {"trash", empty, 0},
      {"trash --dry-run", json, 0},
      {"reflink", json, 1},  // ext4 or tmpfs: no shared extents, each copy skipped
  };
  for (const Case& c : cases) {
    const Outcome r = dedupe(c.arguments, c.input);
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err, "") << c.arguments;
    }
  }
  EXPECT_TRUE(fs::exists(tree() / "a/one.txt"));
}

TEST_F(DedupeCli, AProgressBarIsDrawnOnlyWhenStandardErrorIsATerminal) {
  const fs::path json = findJson();
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script (util-linux) is not installed";
  // script gives the command a terminal; its standard output stays a file.
  const fs::path lines = scratch_.root() / "lines";
  // Standard output goes to a file inside the terminal session, so what script itself prints is
  // the program's standard error, where the bar is drawn. Its -e option passes on the program's
  // exit code. The bar's 5/5 counts the files of both groups, 3 + 2; lonely is not among them.
  const std::string inner = shellQuoted(ZORVAK_DEDUPE_BINARY) + " delete --dry-run <" +
                            shellQuoted(json) + " >" + shellQuoted(lines);
  const Outcome onTerminal = run("script -qec " + shellQuoted(inner) + " /dev/null </dev/null");
  EXPECT_EQ(onTerminal.status, 0) << onTerminal.err;
  EXPECT_NE(onTerminal.out.find("] 5/5 files"), std::string::npos) << onTerminal.out;
  EXPECT_EQ(readFile(lines).find('['), std::string::npos) << "never on standard output";
  const Outcome offTerminal = dedupe("delete --dry-run", json);
  EXPECT_EQ(offTerminal.err, "");
}

// Every name under `directory`, with the bytes of each file: what must not change.
std::map<std::string, std::string> contentsOf(const fs::path& directory) {
  // The map orders entries by path, so two snapshots compare equal whatever order the iterator
  // visits them in. Directories get a fixed text, which makes an added or removed one show up too.
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(directory);
       it != fs::recursive_directory_iterator(); ++it)
    entries[it->path().string()] = it->is_regular_file() ? readFile(it->path()) : "(directory)";
  return entries;
}

TEST_F(DedupeCli, SearchWorksInAPrivateDirectoryAndLeavesTheStartDirectoryAlone) {
  // A user's own files that bear the names of work files.
  for (const char* name : {"ALLFILES.LST", "ALLDIRS.LST", "PACKED.LST", "PACKED1.LST", "TMRG0"})
    writeFile(work() / name, std::string("mine: ") + name);
  const auto before = contentsOf(work());
  for (const char* arguments : {"delete --dry-run --search", "link --search"}) {
    const Outcome r = run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " " + arguments +
                          " --drive C=" + shellQuoted(tree()));
    EXPECT_EQ(r.status, 0) << arguments << "\n" << r.out << r.err;
    EXPECT_EQ(contentsOf(work()), before) << arguments;
  }
  // --work DIR keeps them in DIR.
  const fs::path kept = scratch_.root() / "kept-work";
  // The link run above has turned the copies into names of one file, so this search has no groups
  // to report. The work files must be written and kept in DIR all the same.
  const Outcome r = run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " delete --dry-run --search --work " +
                        shellQuoted(kept) + " -- " + shellQuoted(tree()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(kept / "PACKED.LST"));
  EXPECT_EQ(contentsOf(work()), before);
}

// A link takes the kept file's owner, group, mode and times: a copy that differs in any of
// the first three is left as it is; the other actions do not care.
TEST_F(DedupeCli, LinkLeavesACopyOfAnotherOwnerOrModeAndSaysWhy) {
  struct Case {
    const char* what;
    mode_t keptMode, copyMode;
    uid_t copyOwner;  // (uid_t)-1: as the kept file
  };
  const uid_t none = static_cast<uid_t>(-1);
  // The mode rows keep the owner equal and the owner row keeps the mode equal, so a skip can be
  // traced to one of them. An ordinary user cannot give a file away, so the last row is passed
  // over unless the tests run as root.
  const Case cases[] = {
      {"the kept file is read-only", 0444, 0644, none},
      {"the modes differ", 0600, 0644, none},
      {"the owners differ", 0644, 0644, ::geteuid() == 0 ? 12345u : none},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "the owners differ" && c.copyOwner == none) continue;  // not root
    const fs::path base = tree() / "modes";
    fs::remove_all(base);
    writeFile(base / "a" / "kept", "bytes of the kept file");
    writeFile(base / "b" / "copy", "bytes of the kept file");
    ::chmod((base / "a/kept").c_str(), c.keptMode);
    ::chmod((base / "b/copy").c_str(), c.copyMode);
    if (c.copyOwner != none) {
      ASSERT_EQ(::chown((base / "b/copy").c_str(), c.copyOwner, 0), 0);
    }
    const fs::path json = findJsonOf({base}, "modes.json");
    struct stat before {};
    ::stat((base / "b/copy").c_str(), &before);
    const Outcome r = dedupe("link --keep path=*/a/*", json);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("skipped different-owner-or-permissions " + (base / "b/copy").string()),
              std::string::npos)
        << c.what << "\n"
        << r.out;
    EXPECT_NE(r.err.find("different owner or permissions"), std::string::npos) << r.err;
    struct stat after {};
    ::stat((base / "b/copy").c_str(), &after);
    // A link would give the copy's name the kept file's inode, so an unchanged inode shows that
    // nothing was replaced.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    // reflink keeps the copy's own inode, owner and mode: the check is not its.
    const Outcome shared = dedupe("reflink --dry-run --keep path=*/a/*", json);
    EXPECT_EQ(shared.out.find("different-owner"), std::string::npos) << shared.out;
  }
}

// The JSON that a search of tree/a printed, with one more file put into its group: the
// right device, inode, size and time, but a path the search did not reach.
std::string withPlantedFile(const std::string& json, const fs::path& planted) {
  struct stat st {};
  EXPECT_EQ(::lstat(planted.c_str(), &st), 0) << planted;
  // The entry carries the file's real identity, so a skip cannot come from a wrong size, inode or
  // time in the JSON. last_write_ns joins seconds and nanoseconds: b/one.txt, set to 2000 seconds,
  // gives 2000000000000.
  const std::string file =
      "{\"path\":\"" + planted.string() + "\",\"size\":" + std::to_string(st.st_size) +
      ",\"device\":" + std::to_string(st.st_dev) + ",\"inode\":" + std::to_string(st.st_ino) +
      ",\"last_write_ns\":" +
      std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) + "},\n  ";
  std::string plantedJson = json;
  const std::size_t files = plantedJson.find("{\"files\":[");
  EXPECT_NE(files, std::string::npos) << json;
  // The entry goes in front of the first file of the first group and brings its own trailing
  // comma. That group must hold the same bytes as the planted file: a search of tree/a yields just
  // the "alpha contents" group, as the copy of a/two lies in b.
  plantedJson.insert(files + std::string("{\"files\":[").size(), file);
  return plantedJson;
}

TEST_F(DedupeCli, OnlyFilesBeneathTheSearchedDirectoriesAreActedOn) {
  // tree/a/one.txt and tree/a/sub/one.txt are the copies the search of tree/a finds.
  writeFile(tree() / "a" / "sub" / "one.txt", "alpha contents");
  fs::create_directory_symlink(tree() / "b", tree() / "a" / "to-b");
  const std::string json = readFile(findJsonOf({tree() / "a"}, "a.json"));
  ASSERT_NE(json.find("\"searched\":[{\"path\":\"" + (tree() / "a").string() + "\"}]"),
            std::string::npos)
      << json;
  struct Case {
    const char* what;
    fs::path planted;  // the path the JSON names
    fs::path real;     // the file it stands for
    const char* reason;
  };
  const Case cases[] = {
      {"beneath no searched directory", tree() / "b" / "one.txt", tree() / "b" / "one.txt",
       "outside-the-searched-directories"},
      {"through a link inside the searched directory", tree() / "a" / "to-b" / "one.txt",
       tree() / "b" / "one.txt", "link"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Across a file system mounted inside the searched directory, which no search enters.
  Mount mount = Mount::tmpfs(tree() / "a" / "mnt");
  if (mount.mounted()) {
    writeFile(tree() / "a" / "mnt" / "one.txt", "alpha contents");
    all.push_back({"across a mount point", tree() / "a" / "mnt" / "one.txt",
                   tree() / "a" / "mnt" / "one.txt", "changed"});
  }
  for (const Case& c : all) {
    const fs::path input = scratch_.root() / "planted.json";
    // The entry is first made from the real file, then its path is changed. For the case through
    // to-b this pairs the identity of b/one.txt with the path a/to-b/one.txt; in the other cases
    // both paths are equal and the replacement changes nothing.
    std::string planted = withPlantedFile(json, c.real);
    const std::string realText = "\"path\":\"" + c.real.string() + "\"";
    planted.replace(planted.find(realText), realText.size(),
                    "\"path\":\"" + c.planted.string() + "\"");
    writeFile(input, planted);
    // The dry run goes first because the real one deletes files. The rule keeps a/sub/one.txt, so
    // the planted file is one to be deleted, and both runs must skip it for the same reason.
    for (const char* run : {"delete --dry-run --keep path=*/sub/*", "delete --keep path=*/sub/*"}) {
      const Outcome r = dedupe(run, input);
      EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find(std::string("skipped ") + c.reason + " " + c.planted.string() + "\n"),
                std::string::npos)
          << c.what << "\n"
          << r.out;
      if (std::string(c.reason) == "outside-the-searched-directories") {
        EXPECT_NE(r.err.find(c.planted.string() + ": outside the searched directories"),
                  std::string::npos)
            << r.err;
      }
      EXPECT_EQ(readFile(c.real), "alpha contents") << c.what;
    }
    // The new file has a later write time than the JSON records, so later rounds may skip it too.
    // That does not disturb them: they look at the planted file, and the status is 1 either way.
    writeFile(tree() / "a" / "one.txt", "alpha contents");  // deleted by the real run
  }

  // JSON that does not say what was searched is refused whole.
  const fs::path old = scratch_.root() / "old.json";
  std::string unrecorded = json;
  const std::size_t at = unrecorded.find("\"searched\":");
  // Cuts from the key to its first closing bracket plus one character, the comma after it, so that
  // the rest stays valid JSON. With the key at 10 and the bracket at 50 it erases 50 + 2 - 10 = 42
  // characters, 10 to 51.
  unrecorded.erase(at, unrecorded.find(']', at) + 2 - at);
  writeFile(old, unrecorded);
  const Outcome refused = dedupe("delete", old);
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_NE(refused.err.find("does not record the directories searched"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(fs::exists(tree() / "a" / "one.txt"));
}

TEST_F(DedupeCli, WhenTheKeptFileCannotBeOpenedTheMessageNamesIt) {
  const fs::path json = findJson();
  // The kept file's directory may not be searched: as root, for an unprivileged user.
  std::string asUser;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "setpriv (util-linux) is not installed";
    // Permission bits do not stop root, so the program runs under an unprivileged user id. That
    // user must be able to pass through the scratch root, hence the mode 0755.
    asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    ::chmod(scratch_.root().c_str(), 0755);
  }
  ::chmod((tree() / "c").c_str(), 0);
  // The shell opens the JSON before setpriv changes the user, so that user needs no right to read
  // it. The mode of c is put back right after the run, since an ordinary user could not remove
  // files from a directory with mode 0.
  const Outcome r =
      run(asUser + shellQuoted(ZORVAK_DEDUPE_BINARY) + " delete --dry-run --keep path=*/c/*", json);
  ::chmod((tree() / "c").c_str(), 0755);
  EXPECT_NE(r.out.find("skipped kept-failed " + t("a/one.txt")), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("zorvak-dedupe: " + t("c/one-copy.txt") + ": Permission denied"),
            std::string::npos)
      << r.err;
  // The copy is named on standard output as the file that was skipped. The error belongs to the
  // kept file, so the copy's path must not appear here.
  EXPECT_EQ(r.err.find(t("a/one.txt")), std::string::npos) << r.err;
}

TEST_F(DedupeCli, DirectoriesTakeAnyNameAndTwoDashesEndTheOptions) {
  // These names would upset a list split at semicolons or line feeds, or code that trims blanks.
  // Each search covers one base with two copies in it, so one file is to be deleted.
  for (const char* name : {"semi;colon", "line\nfeed", "-dash", " blank "}) {
    const fs::path base = tree() / "names" / name;
    writeFile(base / "x" / "f", std::string("bytes of ") + name);
    writeFile(base / "y" / "f", std::string("bytes of ") + name);
    const Outcome r = run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " delete --dry-run --search -- " +
                          shellQuoted(base));
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_NE(r.out.find("dry run, nothing changed: 1 file deleted"), std::string::npos)
        << name << "\n"
        << r.out << r.err;
  }
  EXPECT_EQ(run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " delete -- " + shellQuoted(tree())).status, 2)
      << "directories go with --search";
}

TEST_F(DedupeCli, ControlBytesOfNamesAreEscapedOnATerminalOnly) {
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script (util-linux) is not installed";
  const std::string evil = "evil\033[2Jname\tTab";
  writeFile(tree() / "x" / evil, "evil bytes");
  writeFile(tree() / "y" / evil, "evil bytes");
  const fs::path json = findJson();
  const fs::path screen = scratch_.root() / "screen";
  const std::string inner = shellQuoted(ZORVAK_DEDUPE_BINARY) + " delete --dry-run <" +
                            shellQuoted(json) + " 2>/dev/null";
  // Here script records the session in the file screen, and the outcome of run() is not used.
  // Standard error is dropped so that the progress bar does not mix with the recorded lines.
  run("script -qec " + shellQuoted(inner) + " " + shellQuoted(screen) + " </dev/null");
  const std::string shown = readFile(screen);
  // The doubled backslashes look for the visible characters \033 and \t. The text ends before the
  // line feed, because a terminal commonly turns that into carriage return and line feed; the
  // check on the pipe does include it.
  EXPECT_NE(shown.find("x/evil\\033[2Jname\\tTab"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\033[2J"), std::string::npos) << "no raw escape reaches the terminal";
  const Outcome piped = dedupe("delete --dry-run", json);
  EXPECT_NE(piped.out.find("x/" + evil + "\n"), std::string::npos) << "a pipe gets the bytes";
}

// A kill at every step of every action, then recovery, by `recover` or by the next run:
// names and bytes are as before the action or as after it, no hidden name stays, and the
// journal closes every intent.
struct KillCase {
  const char* action;
  const char* step;
  bool done;  // the action had been carried out when the process died
};

// A row with done false must be undone by recovery, one with done true is reported as done: link
// is undone at intent, linked and exchanged, and done at unlinked. The eleven rows run twice each,
// which makes 22 rounds.
const KillCase kKillCases[] = {
    {"delete", "intent", false}, {"delete", "aside", false},   {"delete", "removed", true},
    {"link", "intent", false},   {"link", "linked", false},    {"link", "exchanged", false},
    {"link", "unlinked", true},  {"trash", "intent", false},   {"trash", "trashinfo", false},
    {"trash", "moved", true},    {"reflink", "intent", false},
};

TEST_F(DedupeCli, AKillAtAnyStepIsFinishedOrUndoneAndJournaled) {
  int number = 0;
  for (const KillCase& c : kKillCases) {
    for (const bool byRecover : {true, false}) {
      const std::string shown =
          std::string(c.action) + " killed at " + c.step + (byRecover ? ", recover" : ", next run");
      // The counter gives each round its own directory and journal, so recovery meets the intent
      // of this round alone. It is raised here, before the journal is named: the first round pairs
      // kill0 with journal1.
      const fs::path base = tree() / ("kill" + std::to_string(number++));
      const std::string bytes = "bytes of " + shown;
      const fs::path kept = base / "a" / "kept", copy = base / "b" / "copy";
      writeFile(kept, bytes);
      writeFile(copy, bytes);
      struct stat original {};
      ::stat(copy.c_str(), &original);
      const ino_t copyInode = original.st_ino;
      const fs::path json = findJsonOf({base}, "kill.json");
      const fs::path journalFile = scratch_.root() / ("journal" + std::to_string(number));
      const std::string arguments =
          std::string(c.action) + " --keep path=*/a/* --journal " + shellQuoted(journalFile);
      // The assignment follows the env that run() puts in front, which takes it as one more
      // variable for the program. The shell reports a child killed by signal 9 as 128 + 9 = 137,
      // so run() sees a normal exit.
      const Outcome killed = run("ZORVAK_TEST_KILL_AT=" + std::string(c.step) + " " +
                                     shellQuoted(ZORVAK_DEDUPE_BINARY) + " " + arguments,
                                 json);
      EXPECT_EQ(killed.status, 128 + SIGKILL) << shown << "\n" << killed.out << killed.err;

      const std::string expected =
          std::string(c.done ? "done " : "undone ") + c.action + " " + copy.string() + ": ";
      // Neither call sets ZORVAK_TEST_KILL_AT, so no kill is asked for this time. recover must
      // report on standard output, the next run on standard error, apart from its own result
      // lines.
      const Outcome after = byRecover ? run(shellQuoted(ZORVAK_DEDUPE_BINARY) +
                                            " recover --journal " + shellQuoted(journalFile))
                                      : dedupe(arguments, json);
      EXPECT_NE((byRecover ? after.out : after.err).find(expected), std::string::npos)
          << shown << "\n"
          << after.out << after.err;
      for (auto it = fs::recursive_directory_iterator(base);
           it != fs::recursive_directory_iterator(); ++it)
        EXPECT_EQ(it->path().filename().string().rfind(".zorvak-", 0), std::string::npos)
            << shown << ": " << it->path();
      EXPECT_EQ(readFile(kept), bytes) << shown;
      // The next run first undoes an unfinished action and then carries it out afresh. A delete
      // killed at aside thus ends with the copy present after recover, but gone after a next run.
      // reflink is left out because the copy keeps its name and inode.
      const bool acted = c.done || (!byRecover && std::string(c.action) != "reflink");
      struct stat st {};
      const bool named = ::lstat(copy.c_str(), &st) == 0;
      const std::string action = c.action;
      if (!acted || action == "reflink") {
        EXPECT_TRUE(named) << shown;
        EXPECT_EQ(st.st_ino, copyInode) << shown;
        EXPECT_EQ(readFile(copy), bytes) << shown;
      } else if (action == "link") {
        struct stat keptStat {};
        ::stat(kept.c_str(), &keptStat);
        EXPECT_TRUE(named && st.st_ino == keptStat.st_ino) << shown;
        // The names kept and copy make two links; a third would be one left behind by the killed
        // run.
        EXPECT_EQ(keptStat.st_nlink, 2u) << shown << ": no stray link";
      } else {
        EXPECT_FALSE(named) << shown;
      }
      // The Trash holds an info file for each file and nothing else.
      const fs::path trash = scratch_.homeTrash();
      // The rounds share one Trash, so it may hold files of earlier rounds. Adding .trashinfo to
      // each file's name makes the two sets comparable, and an orphan on either side makes them
      // differ. Before anything is trashed the directories may be missing, and two empty sets are
      // equal.
      std::set<std::string> files, infos;
      if (fs::exists(trash / "files"))
        for (const auto& entry : fs::directory_iterator(trash / "files"))
          files.insert(entry.path().filename().string() + ".trashinfo");
      if (fs::exists(trash / "info"))
        for (const auto& entry : fs::directory_iterator(trash / "info"))
          infos.insert(entry.path().filename().string());
      EXPECT_EQ(files, infos) << shown;
      // Nothing is left open in the journal, and the action has its line.
      const Outcome again =
          run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " recover --journal " + shellQuoted(journalFile));
      // An intent still open would be reported by this second recover, so empty output shows that
      // nothing is left to finish.
      EXPECT_EQ(again.status, 0) << shown;
      EXPECT_EQ(again.out, "") << shown;
      const std::string lines = readFile(journalFile);
      if (acted && action != "reflink") {
        EXPECT_NE(lines.find("\"action\":\"" + action + "\",\"path\":\"" + copy.string() + "\""),
                  std::string::npos)
            << shown << "\n"
            << lines;
      }
    }
  }
}

TEST_F(DedupeCli, HelpTellsTheActionsRulesAndExitCodes) {
  const Outcome r = run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " --help");
  EXPECT_EQ(r.status, 0);
  // These are plain substring searches: the help may be reworded around them, but a renamed option
  // or message has to be changed here too.
  for (const char* topic :
       {"trash", "link", "reflink", "delete", "recover", "--keep", "newest", "path=GLOB",
        "--dry-run", "--journal", "--search", "--work", "--", "skipped REASON",
        "outside the searched directories", "different owner or permissions", "Exit codes"})
    EXPECT_NE(r.out.find(topic), std::string::npos) << topic;
}

}  // namespace
