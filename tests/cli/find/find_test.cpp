// The zorvak-find program, run as a user runs it, on small trees under the test's TMPDIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cli/find/findoutput.h"
#include "scan/packrec.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", the same as an empty file. Tests that must tell the
// two apart assert existence or non-emptiness as well.
std::string readall(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parent directories are made first, so callers can name a deep path at once. The stream is a
// temporary that closes at the end of its statement, so the bytes are written out before a program
// started next looks for them. An existing file is replaced.
void writefile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Makes one shell word of any string by wrapping it in single quotes. A quote inside closes the
// word, adds an escaped quote and opens the word again: it's becomes 'it'\''s'. Commands given to
// std::system rely on this for directory names with blanks, semicolons or line feeds.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The status is the exit code, or -1 when there was no normal exit to read one from. After
// runOnTerminal, out holds what the terminal showed, whichever stream that was, and err stays
// empty.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Gives each test a fresh directory of its own. The searched tree, the directory the program
// starts in, the captured output, the cache and the temporary directory are siblings under root_,
// so nothing a run writes turns up among the files it searches.
class Find : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X characters in place, so it
    // needs this writable string and not a literal.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorvak-find-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Tests compare printed paths with strings built from root_, so symbolic links in TMPDIR are
    // resolved here to leave one spelling.
    root_ = fs::canonical(pattern);
    tree_ = root_ / "tree";
    work_ = root_ / "work";
    fs::create_directories(tree_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed removal cannot turn a finished
    // test into an error.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // `zorvak-find content TREE` with the standard stream `shownFd` (1 or 2) on a terminal of the
  // test's own and the other to root_/out: the exit status and what the terminal showed.
  Outcome runOnTerminal(int shownFd) {
    Outcome outcome{-1, {}, {}};
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
      ADD_FAILURE() << "no terminal of the test's own";
      return outcome;
    }
    // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied.
    // This happens before the fork, and the child only opens the path.
    const std::string side = ::ptsname(terminal);
    const pid_t child = ::fork();
    if (child == 0) {
      const int shown = ::open(side.c_str(), O_RDWR | O_NOCTTY);
      const int other = ::open((root_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Exit code 126 marks a failed preparation and 127 below a failed exec, so neither looks
      // like the program's own 0, 1 or 2. _exit leaves without running the exit handlers or
      // flushing the stream buffers copied from the test process.
      if (shown < 0 || other < 0 || ::chdir(work_.c_str()) != 0) ::_exit(126);
      ::dup2(shownFd == 1 ? shown : other, 1);
      ::dup2(shownFd == 1 ? other : shown, 2);
      ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
      ::execl(ZORVAK_FIND_BINARY, "zorvak-find", "content", tree_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    char buffer[4096];
    // Reading goes on until the child's side is closed; Linux then reports an error rather than
    // end of file, and both end the loop. It must come before waitpid: a child that filled the
    // terminal's buffer would block in its write while the parent waited for its exit.
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
      outcome.out.append(buffer, static_cast<std::size_t>(got));
    ::close(terminal);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
      ADD_FAILURE() << "zorvak-find was not waited for";
      return outcome;
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }
  Outcome run(const std::vector<std::string>& args) const { return runin(work_, args); }
  // Started in `directory`, with `environment` (NAME=VALUE ...) added.
  Outcome runin(const fs::path& directory, const std::vector<std::string>& args,
                const std::string& environment = "") const {
    // The digest cache, when asked for, lives in the test's directory, and so do the
    // private work directories.
    fs::create_directories(root_ / "tmp");
    // Assignments before a command take effect from left to right, so a ZORVAK_DRIVES in
    // `environment` wins over the empty one set here, which itself hides any value the developer
    // has exported. `environment` is pasted in unquoted, because the shell must see it as
    // assignments; callers quote the values.
    std::string command = "cd " + quoted(directory.string()) +
                          " && ZORVAK_DRIVES= ZORVAK_DIGEST_CACHE= XDG_CACHE_HOME=" +
                          quoted((root_ / "cache").string()) +
                          " TMPDIR=" + quoted((root_ / "tmp").string()) + " " + environment + " " +
                          quoted(ZORVAK_FIND_BINARY);
    for (const auto& a : args) command += " " + quoted(a);
    // The same two files are overwritten by each run, so their contents must be read before the
    // next one starts. The Outcome returned below holds copies.
    command += " >" + quoted((root_ / "out").string()) + " 2>" + quoted((root_ / "err").string());
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readall(root_ / "out"),
            readall(root_ / "err")};
  }
  // The whole tree as drive C, in the LETTER=DIRECTORY form that --drive takes.
  std::string drive() const { return "C=" + tree_.string(); }

  fs::path root_, tree_, work_;
};

TEST_F(Find, WrongArgumentsExitWithTwo) {
  // work_ is empty here, so no bare word in these cases can name an existing directory in it. The
  // last case has a well-formed drive entry and fails only because its directory does not exist.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"size"},
      {"name", "content"},
      {"name", "--format", "xml"},
      {"name", "--format"},
      {"name", "--drive"},
      {"name", "--bogus"},
      {"name", "--drive", "A=/"},
      {"name", "--drive", "C"},
      {"name", "--drive", "C=" + (root_ / "missing").string()},
  };
  // Wrong usage must leave standard output empty, so that a script reading it cannot take a
  // refusal for a result, and must give some reason on standard error.
  for (const auto& args : cases) {
    const Outcome r = run(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err, "") << shown;
  }
}

TEST_F(Find, HelpExplainsAndExitsZero) {
  const Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* topic : {"name", "content", "date", "--drive", "--format", "json", "path_base64",
                            "ALLFILES.LST", "PACKED1.LST", "Exit codes", "--cache", "--whole"}) {
    EXPECT_NE(r.out.find(topic), std::string::npos) << topic;
  }
}

// What --work leaves in its directory is what the help and the manual page say it leaves.
TEST_F(Find, HelpAndManualNameEveryWorkFileThatWorkKeeps) {
  writefile(tree_ / "a" / "one.txt", "alpha contents");
  writefile(tree_ / "b" / "one.txt", "alpha contents");
  writefile(tree_ / "c" / "d" / "other.txt", "something else");
  const std::string help = run({"--help"}).out;
  const std::string manual = readall(ZORVAK_FIND_MANUAL);
  // readall gives "" for a missing manual too; stopping here reports that once instead of as a
  // failure for each work file.
  ASSERT_NE(manual, "");
  for (const char* kind : {"name", "content", "date"}) {
    const fs::path kept = root_ / (std::string("kept-") + kind);
    const Outcome r = run({kind, "--work", kept.string(), tree_.string()});
    ASSERT_EQ(r.status, 0) << kind << ": " << r.err;
    // The names come from the directory and not from a list in the test, so a work file added to
    // the program fails here until both the help and the manual mention it.
    for (const auto& entry : fs::directory_iterator(kept)) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(help.find(name), std::string::npos) << kind << ": " << name << " (--help)";
      EXPECT_NE(manual.find(name), std::string::npos) << kind << ": " << name << " (manual)";
    }
  }
}

TEST_F(Find, WithTheCacheTheSameResultsAndACacheFileInXdgCacheHome) {
  writefile(tree_ / "a" / "one.txt", "alpha contents");
  writefile(tree_ / "b" / "one-copy.txt", "alpha contents");
  writefile(tree_ / "c" / "other.txt", "something else");
  // The reference run has no --cache. It must come first, since the check after it relies on no
  // earlier run having made the cache directory.
  const Outcome plain = run({"content", "--drive", drive(), "--format", "json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(fs::exists(root_ / "cache"));
  // The first pass starts without a cache file and the second finds the one the first left. Both
  // must print exactly what the uncached search printed.
  for (int pass = 0; pass < 2; ++pass) {
    const Outcome cached = run({"content", "--cache", "--drive", drive(), "--format", "json"});
    ASSERT_EQ(cached.status, 0) << cached.err;
    EXPECT_EQ(cached.out, plain.out);
    EXPECT_TRUE(fs::is_regular_file(root_ / "cache" / "zorvak" / "digests"));
  }
}

TEST_F(Find, TextGroupsOfCopiesSeparatedByBlankLines) {
  writefile(tree_ / "a" / "one.txt", "alpha contents");
  writefile(tree_ / "b" / "one-copy.txt", "alpha contents");
  writefile(tree_ / "c" / "two.txt", "beta");
  writefile(tree_ / "d" / "two-copy.txt", "beta");
  writefile(tree_ / "lonely.txt", "nobody else");
  writefile(tree_ / "EA DATA. SF", "system data");  // its notice must not reach stdout
  const Outcome r = run({"content", "--drive", drive()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Two groups of two native paths, a blank line between them.
  std::vector<std::vector<std::string>> groups(1);
  // Splits the output into groups: an empty line opens a new one and any other line joins the
  // last. "a\nb\n\nc\nd\n" gives {a, b} and {c, d}. A blank line at the very end would open a
  // third, empty group and fail the count below.
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t end = r.out.find('\n', at);
    // Each line, the last included, must end with a line feed.
    ASSERT_NE(end, std::string::npos);
    const std::string line = r.out.substr(at, end - at);
    at = end + 1;
    if (line.empty()) {
      groups.emplace_back();
    } else {
      groups.back().push_back(line);
    }
  }
  ASSERT_EQ(groups.size(), 2u) << r.out;
  for (auto& g : groups) {
    ASSERT_EQ(g.size(), 2u) << r.out;
    // Neither the order within a group nor that of the groups is under test here, so both are
    // sorted before comparing. The groups then fall in the order of their first paths, a/one.txt
    // before c/two.txt.
    std::sort(g.begin(), g.end());
  }
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups[0], (std::vector<std::string>{(tree_ / "a" / "one.txt").string(),
                                                 (tree_ / "b" / "one-copy.txt").string()}));
  EXPECT_EQ(groups[1], (std::vector<std::string>{(tree_ / "c" / "two.txt").string(),
                                                 (tree_ / "d" / "two-copy.txt").string()}));
  EXPECT_NE(r.err.find("Begin complete Snapshot of C:"), std::string::npos);
  EXPECT_NE(r.err.find("Skipping EA DATA. SF"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(work_));  // the work files were its own, and have gone
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  EXPECT_TRUE(fs::exists(tree_ / "lonely.txt"));  // nothing is deleted
}

TEST_F(Find, JsonPagesGroupsAndFacts) {
  writefile(tree_ / "x" / "same.txt", "123456789");
  writefile(tree_ / "y" / "same.txt", "123456789");
  // The byte 0xFF cannot occur in UTF-8, and the double quote needs escaping in JSON, so this one
  // name exercises both the replacement and the escaping.
  const std::string odd = std::string("bad\xff") + "name\"q";
  writefile(tree_ / "z" / odd, "123456789");
  const Outcome r = run({"content", "--format", "json", "--drive", drive()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The opening text is exactly 30 bytes long, counting the line feed after the bracket.
  EXPECT_EQ(r.out.substr(0, 30), "{\"search\":\"content\",\"pages\":[\n");
  EXPECT_NE(r.out.find("{\"page\":1,\"groups\":["), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"pagecount\":1}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"path\":\"" + (tree_ / "x" / "same.txt").string() + "\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"size\":9,"), std::string::npos);
  EXPECT_NE(r.out.find("\"attributes\":\"A\""), std::string::npos);
  // The number is printed in decimal: 3*4096 + 1*256 + 12*16 + 3 = 12739.
  EXPECT_NE(r.out.find("\"crc\":12739"), std::string::npos);  // 0x31C3
  // The ill-formed name: valid UTF-8 in "path", the exact bytes in "path_base64".
  EXPECT_TRUE(findoutput::isvalidutf8(r.out));
  const std::string native = (tree_ / "z" / odd).string();
  EXPECT_NE(r.out.find("\"path_base64\":\"" + findoutput::base64(native) + "\""), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("bad\xEF\xBF\xBDname\\\"q"), std::string::npos) << r.out;
  // Exactly one group of the three files (the pages end where the directories searched begin).
  const std::string pages = r.out.substr(0, r.out.find("\"searched\":"));
  std::size_t files = 0;
  for (std::size_t at = pages.find("{\"path\""); at != std::string::npos;
       at = pages.find("{\"path\"", at + 1))
    ++files;
  EXPECT_EQ(files, 3u);
  // The first and the last occurrence being at the same place means there is one group, so the
  // three files were not split over several.
  EXPECT_EQ(r.out.find("{\"files\""), r.out.rfind("{\"files\""));
}

TEST_F(Find, JsonGivesEachFilesDeviceInodeAndLastWriteInNanoseconds) {
  const fs::path file = tree_ / "x" / "same.txt";
  writefile(file, "copy");
  writefile(tree_ / "y" / "same.txt", "copy");
  // The first entry sets the time of last access, the second that of the last write. 1700000000
  // seconds and 123456789 nanoseconds join to 1700000000123456789 in the output, which shows that
  // no digits are lost to rounding.
  const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const Outcome r = run({"content", "--format", "json", "--drive", drive()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string facts = "\"path\":\"" + file.string() + "\",\"size\":4,";
  const std::size_t at = r.out.find(facts);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string identity = ",\"device\":" + std::to_string(st.st_dev) +
                               ",\"inode\":" + std::to_string(st.st_ino) +
                               ",\"last_write_ns\":1700000000123456789}";
  // The left side is where the closing brace of the expected text stands, the right side the first
  // closing brace after this file's path. When they agree, the device, inode and time belong to
  // this very file and not to its copy, and are the last members of its object.
  EXPECT_EQ(r.out.find(identity, at) + identity.size() - 1, r.out.find('}', at)) << r.out;
}

// Adds the kind of search as a parameter to the fixture, so one test body runs for name, content
// and date.
class FindEverySearch : public Find, public ::testing::WithParamInterface<const char*> {};

TEST_P(FindEverySearch, EmptyTreeGivesEmptyResults) {
  const std::string kind = GetParam();
  const Outcome text = run({kind, "--drive", drive()});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "");
  // The options are written with an equals sign here, while most other runs use separate words, so
  // both spellings are covered. An empty result still has one page with an empty list of groups
  // and a page count of 1.
  const Outcome json = run({kind, "--format=json", "--drive=" + drive()});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "{\"search\":\"" + kind +
                          "\",\"pages\":[\n{\"page\":1,\"groups\":[]}],\n\"searched\":[{\"path\":" +
                          findoutput::jsonstring(tree_.string()) + "}],\n\"pagecount\":1}\n");
}

INSTANTIATE_TEST_SUITE_P(Searches, FindEverySearch, ::testing::Values("name", "content", "date"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(Find, ByDateListsEveryFileAsOneGroupPerPage) {
  writefile(tree_ / "b.txt", "b");
  writefile(tree_ / "sub" / "a.txt", "a");
  const Outcome r = run({"date", "--drive", drive()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string a = (tree_ / "sub" / "a.txt").string(), b = (tree_ / "b.txt").string();
  // The two lines must follow each other without a blank line, which makes them one group. Either
  // order passes, since the files are written moments apart and the test sets no times.
  EXPECT_TRUE(r.out == a + "\n" + b + "\n" || r.out == b + "\n" + a + "\n") << r.out;
}

// One row for the UTF-8 tests: the input, whether it is well formed, and the text after
// replacement, which equals the input when it was valid.
struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string replaced;
};

TEST_F(Find, AWorkFileThatCannotBeWrittenEndsWithOne) {
  writefile(tree_ / "a" / "x", "same");
  writefile(tree_ / "b" / "x", "same");
  // A directory in the place of the work file stops the write even for root, whom permission bits
  // would not hold back.
  fs::create_directories(work_ / "PACKED.LST");
  const Outcome o = run({"name", "--drive", drive(), "--work", work_.string()});
  // A search that fails while running ends with 1, as distinct from the 2 for wrong arguments.
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Search stopped: cannot write "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("Search stopped: cannot write " + work_.string() +
                       "/PACKED.LST (not a regular file)\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find(":\\"), std::string::npos) << "a platform path: " << o.err;
}

TEST_F(Find, DirectoriesAreDrivesFromCInTheOrderGivenAfterThoseOfDrive) {
  writefile(root_ / "first" / "same.txt", "1");
  writefile(root_ / "second" / "same.txt", "2");
  writefile(root_ / "third" / "same.txt", "3");
  const std::string first = (root_ / "first" / "same.txt").string();
  const std::string second = (root_ / "second" / "same.txt").string();
  const std::string third = (root_ / "third" / "same.txt").string();
  // By name a group keeps the order of the drives: C: first.
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"name", "../first", "../second"}, first + "\n" + second + "\n"},
      {{"name", "../second", "../first"}, second + "\n" + first + "\n"},
      {{"name", "../third", "--drive", "C=../second", "../first"},
       second + "\n" + third + "\n" + first + "\n"},
      {{"name", "--drive", "E=../first", "../third", "../second"},
       third + "\n" + second + "\n" + first + "\n"},
  };
  // A directory given by --drive keeps its letter and the others take the free letters from C on,
  // in order. In the third case second is C, so third gets D and first E; in the fourth first is
  // E, so third gets C and second D. The files differ in content but share a name, so each run
  // prints one group in that order.
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.shown) << c.args[1];
  }
  // One missing directory fails the whole run, although the other one could have been searched.
  const Outcome missing = run({"name", "../first", "../nowhere"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("nowhere"), std::string::npos) << missing.err;
}

TEST_F(Find, ByDefaultNothingIsLeftOrDeletedWhereItStartsAndWorkKeepsTheWorkFiles) {
  writefile(tree_ / "a" / "x", "same");
  writefile(tree_ / "b" / "x", "same");
  // Files of the user's that bear work files' names, where zorvak-find is started.
  writefile(work_ / "ALLFILES.LST", "mine");
  writefile(work_ / "PACKED1.LST", "mine too");
  const Outcome r = run({"content", tree_.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readall(work_ / "ALLFILES.LST"), "mine");
  EXPECT_EQ(readall(work_ / "PACKED1.LST"), "mine too");
  // Exactly the two files planted above remain, so the search added nothing to the directory it
  // was started in.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "the private work directory stayed";

  // With --work the work files stay in that directory, and an earlier search's go first.
  const fs::path kept = root_ / "kept";
  writefile(kept / "ALLDIRS.LST", "an earlier search's");
  // Started in root_ and not work_, so the relative name "kept" must resolve against the starting
  // directory to reach the directory prepared above.
  const Outcome w = runin(root_, {"content", tree_.string(), "--work", "kept"});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, r.out);
  EXPECT_TRUE(fs::exists(kept / "PACKED.LST"));
  EXPECT_TRUE(fs::exists(kept / "PACKED1.LST"));
  EXPECT_NE(readall(kept / "ALLDIRS.LST"), "an earlier search's");
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

TEST_F(Find, ProgressShowsOnATerminalsStandardErrorOnlyNeverOnStandardOutput) {
  writefile(tree_ / "a" / "x", "same");
  writefile(tree_ / "b" / "x", "same");
  // Off a terminal: the log lines only.
  const Outcome plain = run({"content", tree_.string()});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err.find("files listed"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.out.find("files listed"), std::string::npos) << plain.out;

  // Standard error on a terminal of the test's own, standard output to a file.
  const Outcome onTerminal = runOnTerminal(2);
  // Standard error was on the terminal this time, so `out` of this Outcome holds the progress and
  // the log, and standard output is in root_/out.
  const std::string& shown = onTerminal.out;
  EXPECT_EQ(onTerminal.status, 0) << shown;
  EXPECT_NE(shown.find(" files listed, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" MiB read"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Finding Duplicates By Content"), std::string::npos) << shown;
  const std::string out = readall(root_ / "out");
  // What reaches standard output must be the same to the byte whether or not progress is being
  // shown.
  EXPECT_EQ(out, plain.out);
}

TEST_F(Find, AStandardOutputThatCannotBeWrittenEndsWithOne) {
  writefile(tree_ / "a" / "x", "same");
  writefile(tree_ / "b" / "x", "same");
  // The command is put together here because runin sends standard output to a file. Each write to
  // /dev/full fails with "no space left", and an output this small may meet that error only when
  // its buffer is flushed.
  const std::string command =
      "cd " + quoted(work_.string()) + " && ZORVAK_DRIVES= " + quoted(ZORVAK_FIND_BINARY) +
      " name --drive " + quoted(drive()) + " >/dev/full 2>" + quoted((root_ / "err").string());
  const int status = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_NE(readall(root_ / "err").find("cannot write standard output"), std::string::npos);
}

// What a user may not read or list is counted with the entries left out. Root reads
// everything, so as root the search runs as the user nobody.
// A directory this user may not list hides its files from every search: it is counted. A file
// this user may not read is listed all the same; only by content, which cannot compare it, is
// it counted too. By name and by date it is shown whole, its name and date, and not counted.
TEST_F(Find, WhatTheUserMayNotReadIsCountedOnlyWhereItIsMissing) {
  writefile(tree_ / "open.txt", "readable");
  writefile(tree_ / "closed.txt", "unreadable");
  writefile(tree_ / "locked" / "inside.txt", "unlistable");
  writefile(tree_ / "shut" / "inside.txt", "unlistable");
  // fs::permissions replaces the whole mode by default, so only the owner's write bit is left. For
  // the two directories that takes away both listing and entering.
  fs::permissions(tree_ / "closed.txt", fs::perms::owner_write);
  fs::permissions(tree_ / "locked", fs::perms::owner_write);
  fs::permissions(tree_ / "shut", fs::perms::owner_write);
  std::string prefix;
  if (::geteuid() == 0) {
    // Only the test's own directories are opened up to nobody.
    ::chmod(root_.c_str(), 0755);
    ::chmod(tree_.c_str(), 0755);
    ::chmod(work_.c_str(), 0777);
    // Clearing the supplementary groups matters as much as changing the ids: a group kept from
    // root could still grant access.
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // Tries the access as that user first. This also fails when setpriv is absent or a directory
    // above root_ is closed to others, and then the test is skipped rather than failed.
    if (std::system((prefix + "test -w " + quoted(work_.string())).c_str()) != 0)
      GTEST_SKIP() << "the user nobody cannot reach the test's directory";
  }
  // The directories locked and shut account for 2 in each search; by content closed.txt is added,
  // which makes 3.
  const struct {
    const char* kind;
    const char* count;  // as the drive's line begins
    bool listsclosed;   // the unreadable file is in the output
  } cases[] = {
      {"name", "2 entries of C:", false},  // alone by its name: no group
      {"date", "2 entries of C:", true},
      {"content", "3 entries of C:", false},
  };
  for (const auto& c : cases) {
    // The prefix has to stand between the assignment and the program. The shell opens the
    // redirections before setpriv changes the user, so the output files can be created in root_
    // even though nobody may not write there.
    const std::string command = "cd " + quoted(work_.string()) + " && ZORVAK_DRIVES= " + prefix +
                                quoted(ZORVAK_FIND_BINARY) + " " + c.kind + " --drive " +
                                quoted(drive()) + " >" + quoted((root_ / "out").string()) + " 2>" +
                                quoted((root_ / "err").string());
    const int status = std::system(command.c_str());
    const std::string err = readall(root_ / "err"), out = readall(root_ / "out");
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << c.kind << "\n" << err;
    EXPECT_NE(err.find(c.count), std::string::npos) << c.kind << "\n" << err;
    EXPECT_EQ(out.find((tree_ / "closed.txt").string()) != std::string::npos, c.listsclosed)
        << c.kind << "\n"
        << out;
  }
  // Without these rights an ordinary user could not empty the two directories in TearDown.
  // closed.txt needs no such step, since deleting a file depends on its directory's permissions.
  fs::permissions(tree_ / "locked", fs::perms::owner_all);
  fs::permissions(tree_ / "shut", fs::perms::owner_all);
}

TEST_F(Find, JsonRecordsTheDirectoriesSearchedInLetterOrder) {
  const fs::path first = root_ / "first", second = root_ / "second", odd = root_ / "odd\xff";
  for (const fs::path& directory : {first, second, odd}) writefile(directory / "f", "same");
  // first takes E by request, so second gets C and odd gets D. The expected order is therefore
  // second, odd, first, which is neither the order of the command line nor alphabetical.
  const Outcome r = run({"content", "--format", "json", "--drive", "E=" + first.string(),
                         second.string(), odd.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the ill-formed name carries path_base64; the well-formed ones have "path" alone.
  const std::string searched =
      "\"searched\":[{\"path\":" + findoutput::jsonstring(second.string()) +
      "},{\"path\":" + findoutput::jsonstring(findoutput::replaceinvalidutf8(odd.string())) +
      ",\"path_base64\":\"" + findoutput::base64(odd.string()) +
      "\"},{\"path\":" + findoutput::jsonstring(first.string()) + "}]";
  EXPECT_NE(r.out.find(searched), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"pagecount\":"), std::string::npos) << "every member stays";
}

TEST_F(Find, DirectoriesTakeAnyNameAndTwoDashesEndTheOptions) {
  // Names that could be mistaken for something else: a command separator, the end of an output
  // line, an option, and blanks that might be trimmed.
  for (const char* name : {"semi;colon", "line\nfeed", "-dash", " blank "}) {
    const fs::path directory = root_ / "names" / name;
    writefile(directory / "a" / "x", std::string("same ") + name);
    writefile(directory / "b" / "x", std::string("same ") + name);
    const std::string a = (directory / "a" / "x").string(), b = (directory / "b" / "x").string();
    // Each name is tried both as a plain directory after the two dashes and inside a --drive
    // value, where a leading dash needs no such protection.
    for (const auto& args :
         {std::vector<std::string>{"content", "--", directory.string()},
          std::vector<std::string>{"content", "--drive", "C=" + directory.string()}}) {
      const Outcome r = run(args);
      EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
      EXPECT_NE(r.out.find(a + "\n" + b + "\n"), std::string::npos) << name << "\n" << r.out;
    }
  }
  EXPECT_EQ(run({"content", "-dash"}).status, 2) << "an option until the two dashes";
  EXPECT_EQ(run({"--", "content"}).status, 2) << "after them no search";
}

TEST(FindOutput, TerminalTextEscapesWhatWouldActOnTheTerminal) {
  // Control bytes get their short escape where C has one and three octal digits otherwise. The
  // backslash is doubled, so a name that really contains \n as two characters still differs from
  // one with a line feed. Well-formed UTF-8 letters pass unchanged, but U+009B is escaped byte by
  // byte. The last row gives its length, 5, because a plain literal would end at the zero byte.
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b[2J", "\\033[2J"},
      {"back\\slash", "back\\\\slash"},
      {"del\x7f", "del\\177"},
      {"c1\xC2\x9B", "c1\\302\\233"},  // U+009B, a control sequence introducer
      {"bad\xFF", "bad\\377"},
      {std::string("nul\0x", 5), "nul\\000x"},
  };
  for (const auto& c : cases) EXPECT_EQ(findoutput::terminalText(c.bytes), c.shown) << c.bytes;
}

TEST_F(Find, TextOnATerminalShowsControlBytesEscapedAndAPipeGetsThemAsTheyAre) {
  // An escape sequence that terminals of the xterm kind take as an order to change the window
  // title, ended by the bell character.
  const std::string evil = "x\x1b]0;title\x07y";
  writefile(tree_ / "a" / evil, "same");
  writefile(tree_ / "b" / evil, "same");
  const Outcome piped = run({"content", tree_.string()});
  EXPECT_NE(piped.out.find("/a/" + evil + "\n"), std::string::npos) << piped.out;

  const Outcome onTerminal = runOnTerminal(1);
  const std::string& shown = onTerminal.out;
  EXPECT_EQ(onTerminal.status, 0) << shown;
  EXPECT_NE(shown.find("/a/x\\033]0;title\\ay"), std::string::npos) << shown;
  // Not one raw escape byte may reach the terminal, in the name or anywhere else in the output.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

// Drive tables that leave nothing to search: no results that look like "no copies", but exit 2
// and the reason, every message in the program's own name.
TEST_F(Find, NoUsableDriveExitsWithTwoAndSaysSo) {
  fs::create_directories(root_ / "config" / "zorvak");
  std::ofstream(root_ / "config" / "zorvak" / "drives")
      << "C=" << (root_ / "gone").string() << "\n";
  // Passed without ZORVAK_DRIVES, so the empty value set by runin stays in force and the drives
  // file decides.
  const std::string config = "XDG_CONFIG_HOME=" + quoted((root_ / "config").string());
  const struct {
    const char* name;
    std::string environment;
  } cases[] = {
      {"a missing directory", "ZORVAK_DRIVES=" + quoted("C=" + (root_ / "missing").string())},
      {"the drives file's missing directory", config},
      {"a pseudo file system", "ZORVAK_DRIVES=C=/proc/self"},
  };
  for (const auto& c : cases) {
    for (const char* kind : {"name", "content", "date"}) {
      // No directory is given on the command line, so the drives can come only from the
      // environment or the drives file.
      const Outcome r = runin(work_, {kind}, c.environment);
      EXPECT_EQ(r.status, 2) << c.name << " " << kind << "\n" << r.err;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_NE(r.err.find("zorvak-find: no drive to search\n"), std::string::npos)
          << c.name << "\n"
          << r.err;
      // Searching backwards from position 0 can match only at the very start, so this means that
      // the error text begins with the program's name.
      EXPECT_EQ(r.err.rfind("zorvak-find: ", 0), 0u) << c.name << "\n" << r.err;
      EXPECT_NE(r.err.find("drive entry \"C="), std::string::npos) << c.name << "\n" << r.err;
      EXPECT_EQ(r.err.find("zorvak:"), std::string::npos) << c.name << "\n" << r.err;
    }
  }
}

// --whole, held against a plain rendering of the grouping with one span of no end: every
// record of PACKED.LST that names a file an earlier record named goes, and each run of alike
// neighbours of the rest is one group, in order.
class FindWhole : public Find, public ::testing::WithParamInterface<const char*> {
 protected:
  // Turns a record's path into the path on disk by dropping the two characters of the drive and
  // turning the backslashes round: C:\a\n1000 becomes a/n1000 under tree_. This holds only while
  // tree_ is the one drive searched.
  std::string native(const PackRec& record) const {
    std::string rest(record.fpath + 2);
    for (char& c : rest)
      if (c == '\\') c = '/';
    return tree_.string() + rest;
  }
  // Whether two neighbouring records belong in one group. A path is never a copy of itself. By
  // name the parts after the last backslash must match; by content the cheap comparison of
  // checksum and size comes first, so files are read only when both agree.
  bool alike(const PackRec& a, const PackRec& b) const {
    if (native(a) == native(b)) return false;
    if (std::string(GetParam()) == "name") {
      const std::string pa = a.fpath, pb = b.fpath;
      return pa.substr(pa.rfind('\\') + 1) == pb.substr(pb.rfind('\\') + 1);
    }
    return a.crc == b.crc && a.fsize == b.fsize && readall(native(a)) == readall(native(b));
  }
  std::string plainRendering(const fs::path& packedlist) const {
    const std::string bytes = readall(packedlist);
    std::vector<PackRec> kept;
    std::set<std::pair<dev_t, ino_t>> seen;
    // Steps through the list in whole records; a remainder shorter than one record is ignored.
    // Each record is copied out, since the text buffer promises no alignment for a PackRec.
    for (std::size_t at = 0; at + sizeof(PackRec) <= bytes.size(); at += sizeof(PackRec)) {
      PackRec record;
      std::memcpy(&record, bytes.data() + at, sizeof record);
      struct stat st {};
      // insert reports false when the device and inode were seen before, so a second hard link is
      // dropped and the first one in the list stays. A file that stat cannot find is kept.
      if (::stat(native(record).c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
        continue;
      kept.push_back(record);
    }
    std::string out;
    // True while no group is open. The first alike pair then prints both its files, with a blank
    // line before them unless they open the output; later matches add one line each. The records
    // a1 a2 b1 c1 c2 give a1, a2, a blank line, c1, c2.
    bool pending = true;
    for (std::size_t i = 1; i < kept.size(); ++i) {
      if (!alike(kept[i - 1], kept[i])) {
        pending = true;
        continue;
      }
      if (pending) out += (out.empty() ? "" : "\n") + native(kept[i - 1]) + "\n";
      out += native(kept[i]) + "\n";
      pending = false;
    }
    return out;
  }
};

TEST_P(FindWhole, GroupsAcrossPageBoundariesAsThePlainRenderingDoes) {
  // 700 names (and contents) three times each: 2100 records, groups across the boundaries
  // after record 1000 and record 2000. One file is there twice, by a hard link.
  for (int i = 1000; i < 1700; ++i) {
    for (const char* d : {"a", "b", "c"})
      writefile(tree_ / d / ("n" + std::to_string(i)), "x" + std::to_string(i) + "\n");
  }
  fs::create_directories(tree_ / "d");
  // This makes 2101 records. If the names are in ascending order, the 333 names before n1333 fill
  // records 1 to 999, so its four records are 1000 to 1003 and lie across the first boundary.
  fs::create_hard_link(tree_ / "a" / "n1333", tree_ / "d" / "n1333");
  const std::string kind = GetParam();
  const Outcome paged = run({kind, "--drive", drive()});
  // --work keeps PACKED.LST, from which plainRendering works out the expected text independently
  // of the program's own grouping.
  const Outcome whole = run({kind, "--whole", "--drive", drive(), "--work", work_.string()});
  ASSERT_EQ(paged.status, 0) << paged.err;
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, plainRendering(work_ / "PACKED.LST"));
  const auto lines = [](const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return c == '\n'; });
  };
  // Every file of the tree once, 700 groups with a blank line between them; the pages lose
  // a copy at a boundary.
  EXPECT_EQ(lines(whole.out), 2100 + 699);
  EXPECT_LT(lines(paged.out), lines(whole.out));
  // The pages stay those of the search without --whole.
  EXPECT_GE(fs::file_size(work_ / "PACKED3.LST"), 0u);
  EXPECT_FALSE(fs::exists(work_ / "PACKED4.LST"));
  const Outcome json =
      run({kind, "--whole", "--format", "json", "--drive", drive(), "--work", work_.string()});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.find("{\"page\":2"), std::string::npos);
  EXPECT_NE(json.out.find("\"pagecount\":1}"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Searches, FindWhole, ::testing::Values("name", "content"),
                         [](const auto& info) { return std::string(info.param); });

TEST(FindOutput, Utf8CheckAndReplacement) {
  // 0xC0 can start no character, and a surrogate or a value above U+10FFFF is already wrong at its
  // second byte, so there each byte is replaced by itself. E2 82 is a correct beginning that was
  // cut short and counts as one. The literal with 0xFF is split because the b after it would be
  // read as another hexadecimal digit.
  const std::vector<Utf8Case> cases = {
      {"plain", true, "plain"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", false, "\xEF\xBF\xBD"},  // truncated: one replacement
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findoutput::isvalidutf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(findoutput::replaceinvalidutf8(c.bytes), c.replaced) << c.bytes;
  }
}

TEST(FindOutput, JsonStringsAndBase64) {
  EXPECT_EQ(findoutput::jsonstring("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(findoutput::base64(""), "");
  // Three bytes make four characters, so one byte left over needs two padding signs and two bytes
  // need one. The last case has one byte over after a full three, and its slashes show that the
  // standard alphabet is used and not the one for URLs.
  EXPECT_EQ(findoutput::base64("f"), "Zg==");
  EXPECT_EQ(findoutput::base64("fo"), "Zm8=");
  EXPECT_EQ(findoutput::base64("foo"), "Zm9v");
  EXPECT_EQ(findoutput::base64("\xff\xfe\xfd\xfc"), "//79/A==");
}

}  // namespace
