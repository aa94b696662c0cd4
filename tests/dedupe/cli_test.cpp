// zorvak-dedupe run as a user runs it: fed by zorvak-find's JSON, or searching itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>

#include "tests/dedupe/scratch.h"

namespace {

using namespace testing_dedupe;

// status is the exit code of the command line, or -1 when the shell did not exit normally.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// gtest builds a new fixture for each test, so files moved or deleted by one test are back for the
// next. The tree holds a group of three 14-byte files and a group of two 4-byte files. Keeping one
// of each leaves 3 files and 14 + 14 + 4 = 32 bytes to act on, the figures the summaries are
// checked against.
class DedupeCli : public ::testing::Test {
 protected:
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

  // Sets access and write time to fixed seconds since 1970, so that the age order does not depend
  // on how quickly the files were created.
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
    // The caller's own settings are removed so that the journal and the Trash land under the
    // test's home. The command line follows env, so its first word must be a program, and whatever
    // comes after a ";" or "|" runs without these settings.
    std::string command =
        "cd " + shellQuoted(work()) + " && env -u XDG_STATE_HOME -u XDG_DATA_HOME -u " +
        "ZORVAK_DELETE HOME=" + shellQuoted(scratch_.home()) + " ZORVAK_DRIVES= " + commandLine;
    if (!input.empty()) command += " <" + shellQuoted(input);
    // Redirections appended here bind to the last command of the line only; an earlier one in a
    // list or pipe keeps its own.
    command += " >" + shellQuoted(out) + " 2>" + shellQuoted(err);
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
  }

  // Records the tree as it is at the time of the call, so a test that needs a stale result calls
  // this before it changes a file. The closing "true" takes the redirections that run() appends
  // and also supplies the exit status.
  fs::path findJson() const {
    const fs::path json = scratch_.root() / "groups.json";
    const Outcome found = run(shellQuoted(ZORVAK_FIND_BINARY) +
                              " content --format json --drive C=" + shellQuoted(tree()) + " >" +
                              shellQuoted(json) + " 2>/dev/null; true");
    EXPECT_EQ(found.status, 0);
    return json;
  }

  // The arguments reach the shell unquoted, so one string can carry several options, but a path
  // with special characters must be quoted by the caller.
  Outcome dedupe(const std::string& arguments, const fs::path& input) const {
    return run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " " + arguments, input);
  }

  std::string t(const char* relative) const { return (tree() / relative).string(); }

  Scratch scratch_;
};

// With write times 1000, 2000 and 3000 the alpha file under c is the oldest and stays. The beta
// pair gets no fixed times, so either of the two may be kept and only its share of the totals is
// checked.
TEST_F(DedupeCli, TheWholeWorkflowTrashesAllButTheOldestAndJournalsEachMove) {
  const Outcome r = dedupe("trash --keep oldest", findJson());
  ASSERT_EQ(r.status, 0) << r.err;
  // Each group's kept file first, then the others in the order zorvak-find printed them.
  const std::size_t keptAt = r.out.find("kept " + t("c/one-copy.txt") + "\n");
  ASSERT_NE(keptAt, std::string::npos) << r.out;
  for (const char* trashed : {"a/one.txt", "b/one.txt"}) {
    const std::size_t at = r.out.find("trash " + t(trashed) + "\n");
    EXPECT_NE(at, std::string::npos) << trashed << "\n" << r.out;
    // npos is the largest value and would pass this comparison, which is why presence is checked
    // separately.
    EXPECT_GT(at, keptAt) << r.out;
  }
  EXPECT_NE(r.out.find("3 files moved to the Trash, 32 bytes in the Trash, 0 skipped\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(tree() / "c/one-copy.txt"));
  EXPECT_FALSE(fs::exists(tree() / "a/one.txt"));
  // Both trashed alpha files are called one.txt and meet in one Trash directory, so the second
  // gets a number.
  EXPECT_TRUE(fs::exists(scratch_.homeTrash() / "files/one.txt"));
  EXPECT_TRUE(fs::exists(scratch_.homeTrash() / "files/one.txt.2"));
  const std::string lines = readFile(journal());
  // A record counts only when it has every field in this order and ends its line. The path fields
  // stop at the next quote, so the pattern expects paths without quotes.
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
  // Whichever alpha file is kept, the other two become names of it, so this holds without naming a
  // keep rule.
  EXPECT_EQ(a.st_ino, b.st_ino);
  // The names of one file are no copies of each other: a second search finds none.
  r = run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " delete --search --drive C=" + shellQuoted(tree()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "0 files deleted, 0 bytes freed, 0 skipped\n");
}

TEST_F(DedupeCli, ADryRunPrintsTheSameLinesAndChangesNothing) {
  const fs::path json = findJson();
  // The pattern arrives as written because the shell leaves a glob without a match alone, and
  // nothing in the empty work directory matches it.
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
}

TEST_F(DedupeCli, AFileChangedSinceTheSearchIsSkippedAndTheExitCodeSaysSo) {
  const fs::path json = findJson();
  writeFile(tree() / "a" / "two", "BETA");  // same size, other bytes, later write
  // The JSON still describes the file as it was before the rewrite, so the program has to look at
  // the file again to notice.
  const Outcome r = dedupe("delete", json);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("skipped changed " + t("a/two") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", 1 skipped\n"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(tree() / "a" / "two"), "BETA");
}

// A journal that takes no more lines (a full disk; here a file size limit of zero) stops the
// run after the action it could not record, says so, and the exit code is not that of success.
TEST_F(DedupeCli, AJournalThatCannotBeWrittenStopsTheRunAndFails) {
  const fs::path json = findJson();
  const fs::path journalFile = scratch_.root() / "journal";
  // Growing a file past the limit raises SIGXFSZ, which would end the process. Ignoring the
  // signal, a setting the program inherits from the shell, turns it into a failed write that the
  // program can report.
  const std::string limited = "trap '' XFSZ; ulimit -f 0; " + shellQuoted(ZORVAK_DEDUPE_BINARY) +
                              " delete --journal " + shellQuoted(journalFile) + " <" +
                              shellQuoted(json) + " 2>&1; echo \"exit $?\"";
  // The limit covers every regular file, including the one run() collects output in. The limited
  // shell therefore writes to a pipe, and cat, outside the limit, fills the file. The status of
  // the pipe is that of cat, hence the echoed exit code.
  const Outcome r = run("sh -c " + shellQuoted(limited) + " | cat");
  EXPECT_NE(r.out.find("zorvak-dedupe: the journal " + journalFile.string() + " cannot be written"),
            std::string::npos)
      << r.out;
  std::size_t deleted = 0;
  // The leading line end restricts matches to the start of a line; the kept line printed before
  // the first action supplies one for it.
  for (std::size_t at = 0; (at = r.out.find("\ndelete ", at)) != std::string::npos; ++at) ++deleted;
  EXPECT_EQ(deleted, 1u) << r.out;  // nothing more after the action that could not be recorded
  EXPECT_NE(r.out.find("\nexit 2\n"), std::string::npos) << r.out;
}

// Expects 0 for a run without skips, 1 for a finished run that skipped files, and 2 for bad
// arguments, unusable input or a journal that cannot be opened.
TEST_F(DedupeCli, ExitCodesByCase) {
  const fs::path json = findJson();
  const fs::path byName = scratch_.root() / "name.json";
  // A name search is expected to be refused even with no group in it, while the content search
  // without pages below is accepted.
  writeFile(byName, R"({"search":"name","pages":[]})");
  const fs::path garbage = scratch_.root() / "garbage.json";
  // Well formed up to the point where it breaks off, like the output of a search that was
  // interrupted.
  writeFile(garbage, "{\"search\":\"content\",\"pages\":[{\"groups\":[{\"files\":[{\"path\":");
  const fs::path empty = scratch_.root() / "empty.json";
  writeFile(empty, R"({"search":"content","pages":[],"pagecount":0})");
  struct Case {
    std::string arguments;
    fs::path input;
    int status;
  };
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
  // All cases share one tree, so this also shows that no refused or dry run trashed the file on
  // the way.
  EXPECT_TRUE(fs::exists(tree() / "a/one.txt"));
}

TEST_F(DedupeCli, AProgressBarIsDrawnOnlyWhenStandardErrorIsATerminal) {
  const fs::path json = findJson();
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script (util-linux) is not installed";
  // script gives the command a terminal; its standard output stays a file.
  const fs::path lines = scratch_.root() / "lines";
  const std::string inner = shellQuoted(ZORVAK_DEDUPE_BINARY) + " delete --dry-run <" +
                            shellQuoted(json) + " >" + shellQuoted(lines);
  // What the inner command writes to its terminal comes out on script's standard output, so the
  // bar is looked for in out, not err. The -e option passes on the inner exit status.
  const Outcome onTerminal = run("script -qec " + shellQuoted(inner) + " /dev/null </dev/null");
  EXPECT_EQ(onTerminal.status, 0) << onTerminal.err;
  // The total includes the kept files: 3 alpha and 2 beta make 5, and the file without a copy is
  // not counted.
  EXPECT_NE(onTerminal.out.find("] 5/5 files"), std::string::npos) << onTerminal.out;
  EXPECT_EQ(readFile(lines).find('['), std::string::npos) << "never on standard output";
  const Outcome offTerminal = dedupe("delete --dry-run", json);
  EXPECT_EQ(offTerminal.err, "");
}

TEST_F(DedupeCli, HelpTellsTheActionsRulesAndExitCodes) {
  const Outcome r = run(shellQuoted(ZORVAK_DEDUPE_BINARY) + " --help");
  EXPECT_EQ(r.status, 0);
  for (const char* topic : {"trash", "link", "reflink", "delete", "--keep", "newest", "path=GLOB",
                            "--dry-run", "--journal", "--search", "skipped REASON", "Exit codes"})
    EXPECT_NE(r.out.find(topic), std::string::npos) << topic;
}

}  // namespace
