// The real zorvak in a real terminal: a tmux server of the test's own, with a fixed size,
// typed into with send-keys and read with capture-pane. Every test has its own home, XDG
// directories and drives, and fails when tmux cannot start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, just like an empty file. zorvakPid()
// relies on this to tell that no pid has been written.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& text) {
  // Parents are made on demand, so a test can name a file such as C/ro/same.txt without preparing
  // its directory. The stream is a temporary, closed at the end of the statement, so the text is
  // in the file before anything is started that reads it.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs a program to its end; its standard output, and whether it ended with 0.
bool run(const std::vector<std::string>& args, std::string* output = nullptr) {
  // The pipe exists even when no output is wanted. O_CLOEXEC closes the original ends at exec,
  // while the copies made by dup2 stay open, so without wanted output the read loop below ends as
  // soon as the program starts and waitpid does the waiting.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Output that is not wanted goes nowhere: the tmux server that a command starts keeps
    // the descriptors it was given.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(output ? out[1] : null, 1);
    ::dup2(null, 2);
    ::dup2(null, 0);
    ::close(out[0]);
    std::vector<char*> argv;
    // The pointers go into strings owned by args, which the forked child has its own copy of until
    // exec replaces it. execvp needs the null pointer at the end to know where the arguments stop.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // The pipe is drained before waitpid: a child that filled it would otherwise block in write
  // while the parent waited for it to end. The read returns 0 only once every write end is closed,
  // which is why the parent closed its own first.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = text;
  // A program ended by a signal counts as failed, and so does one that could not be executed,
  // which leaves with 127.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Polls for something an outside process brings about, up to a deadline.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once, and false is returned only
  // after a test that failed. A slow condition can overrun the limit, since the clock is read only
  // between tests.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // The pause matters because many conditions start a tmux process for each test of the screen.
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Whether the text holds a select-graphic-rendition sequence (ESC [ ... m) with this code.
bool hasRendition(const std::string& text, const std::string& code) {
  for (std::size_t at = text.find("\x1b["); at != std::string::npos;
       at = text.find("\x1b[", at + 1)) {
    // Skips the digits and semicolons after ESC [ to the final letter. For ESC[1;46m the letter is
    // m and the parameters are "1;46", split below into "1" and "46".
    std::size_t end = text.find_first_not_of("0123456789;", at + 2);
    // Sequences with another final letter, such as cursor movements, are passed over, and so is
    // one cut off at the end of the text.
    if (end == std::string::npos || text[end] != 'm') continue;
    std::istringstream parameters(text.substr(at + 2, end - at - 2));
    // Whole parameters are compared, so that looking for 7 does not match 37 or 47.
    for (std::string p; std::getline(parameters, p, ';');)
      if (p == code) return true;
  }
  return false;
}

// Looks for the process's directory in /proc. An ended process that its parent has not yet waited
// for still has one, so this turns false only once it has been reaped. The check for a positive
// pid covers the -1 that zorvakPid() gives when there is no pid file.
bool processAlive(pid_t pid) { return pid > 0 && fs::exists("/proc/" + std::to_string(pid)); }

// Each test lives in root_ and talks to zorvak only from outside: start() writes two shell scripts
// there and runs them in a tmux server, keys() and resize() act on the pane, and screen() reads it
// back. The scripts report through three files, pid, stty and exit. Nothing tells a test that a
// key has been handled, so each action is followed by a poll with shows(), showsNoMore() or
// within() before the next step depends on it.
class ZorvakInTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests that run at the same time apart. The
    // name of a parameterised test holds a slash, such as
    // EndsWithZeroAndLeavesTheTerminalSane/Exit, which would add a directory level to the path.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '-';  // a parameterised test's name
    root_ =
        fs::temp_directory_path() / ("zorvak-terminal-" + std::to_string(::getpid()) + "-" + name);
    // Process ids are reused, so a directory of this name may be left from an earlier run that did
    // not finish.
    fs::remove_all(root_);
    // The drives C and D exist from the start, because tests pass drive('C') to start() even when
    // they put no file on it.
    for (const char* dir :
         {"home", "config", "data", "state", "cache", "runtime", "work", "C", "D"})
      fs::create_directories(root_ / dir);
    // The XDG specification requires the runtime directory to be accessible to its owner alone.
    // "replace" also takes away the bits that the umask left for others.
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    // The result is ignored: the server may have been ended by the test already, or never started.
    run({"tmux", "-S", socket(), "kill-server"});
    // Read while root_ still exists. It is -1 if start() never ran, and then processAlive() is
    // false at once and kill is not reached; kill with -1 would signal every process the user may
    // signal.
    pid_t pid = zorvakPid();
    // The signal from the closing terminal gets 20 seconds to end zorvak before SIGKILL does, so
    // that no process outlives its test.
    if (!within(20s, [&] { return !processAlive(pid); })) ::kill(pid, SIGKILL);
    // The pane's shell may still be writing its last files as it goes.
    within(20s, [&] {
      // The forms that take an error code are used because files can come and go during the walk.
      // remove_all sets the code last, so its outcome alone decides whether to try again.
      std::error_code error;
      // A directory without write or search permission for its owner could not be emptied, so the
      // owner's bits are added first.
      for (auto& entry : fs::recursive_directory_iterator(root_, error))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
      fs::remove_all(root_, error);
      return !error;
    });
  }

  // The socket lies in the test's own directory, which keeps this server apart from the user's own
  // tmux and from those of other tests. The session number in its name gives a server started
  // after endSession() a fresh socket.
  std::string socket() const {
    return (root_ / ("tmux" + std::to_string(session_) + ".sock")).string();
  }
  // Ends this tmux server and zorvak in it; the next start() makes a new server.
  void endSession() {
    run({"tmux", "-S", socket(), "kill-server"});
    // The pid has to be read before its file is removed below. With no session started yet it is
    // -1 and the wait ends at once, so this method can also be called before the first start().
    pid_t pid = zorvakPid();
    within(20s, [&] { return !processAlive(pid); });
    // start() takes the existence of pid as the sign that the script has run, and tests take exit
    // as the sign that zorvak has ended. Files left from the last session would satisfy both waits
    // too early.
    fs::remove(root_ / "pid");
    fs::remove(root_ / "exit");
    ++session_;
  }
  fs::path drive(char letter) const { return root_ / std::string(1, letter); }

  // Starts zorvak in a new tmux session of cols x rows; the pane stays once it has ended.
  // Waits for the main window, unless zorvak is expected to end without one.
  void start(const std::string& drives, const std::string& arguments = "--display=terminal",
             bool expectWindow = true, const std::string& environment = "") {
    // Tests depend on this height: a list of 80 rows has to page in it, and the resizing test has
    // to see it change to 24.
    const int cols = 120, rows = 40;
    std::ostringstream inner;
    // The variables are set in the script, so they hold whatever environment the tmux server has.
    // The extra environment comes after the exports and the unset, so it can put back
    // ZORVAK_DISPLAY or replace TERM. The shell writes its own pid and then execs zorvak, which
    // keeps that pid. Writing to pid.tmp and renaming it means that a pid file that exists is
    // complete.
    inner << "#!/bin/sh\n"
          << "export HOME='" << (root_ / "home").string() << "'\n"
          << "export XDG_CONFIG_HOME='" << (root_ / "config").string() << "'\n"
          << "export XDG_DATA_HOME='" << (root_ / "data").string() << "'\n"
          << "export XDG_STATE_HOME='" << (root_ / "state").string() << "'\n"
          << "export XDG_CACHE_HOME='" << (root_ / "cache").string() << "'\n"
          << "export XDG_RUNTIME_DIR='" << (root_ / "runtime").string() << "'\n"
          << "export ZORVAK_DRIVES='" << drives << "'\n"
          << "export LANG=C.UTF-8\n"
          << "unset DISPLAY WAYLAND_DISPLAY ZORVAK_DISPLAY QT_QPA_PLATFORM LC_ALL\n"
          << environment << "\n"
          << "echo $$ > '" << (root_ / "pid.tmp").string() << "' && mv '"
          << (root_ / "pid.tmp").string() << "' '" << (root_ / "pid").string() << "'\n"
          << "exec '" << ZORVAK_PROGRAM << "' " << arguments << "\n";
    writeFile(root_ / "zorvak.sh", inner.str());
    std::ostringstream pane;
    // This outer shell stays alive as zorvak's parent, so it can record the status and the
    // terminal modes zorvak left behind. The exit file is renamed into place after stty has
    // finished, so a test that has seen exit can read stty. The final sleep keeps the pane open,
    // and with it the last messages for capture-pane.
    pane << "#!/bin/sh\n"
         << "sh '" << (root_ / "zorvak.sh").string() << "'\n"
         << "status=$?\n"
         << "stty -a > '" << (root_ / "stty").string() << "' 2>&1\n"
         << "echo $status > '" << (root_ / "exit.tmp").string() << "' && mv '"
         << (root_ / "exit.tmp").string() << "' '" << (root_ / "exit").string() << "'\n"
         << "echo ZORVAK ENDED $status\n"
         << "exec sleep 3600\n";
    writeFile(root_ / "pane.sh", pane.str());
    // The -f /dev/null keeps the user's tmux configuration out, and -d starts the session without
    // a terminal attached. The -c option makes "work" the current directory, where the help tests
    // put their help file.
    ASSERT_TRUE(run({"tmux", "-S", socket(), "-f", "/dev/null", "new-session", "-d", "-x",
                     std::to_string(cols), "-y", std::to_string(rows), "-c",
                     (root_ / "work").string(), "sh " + (root_ / "pane.sh").string()}))
        << "tmux did not start";
    // From here on zorvakPid() gives a real pid. It may still be the shell for a moment, until the
    // exec.
    ASSERT_TRUE(within(20s, [&] { return fs::exists(root_ / "pid"); })) << screen();
    // Besides runs that end with an error, the test that types before the window shows also passes
    // false, to get control back as early as possible.
    if (expectWindow) {
      ASSERT_TRUE(shows("Dups_By_Content")) << screen();
    }
  }

  pid_t zorvakPid() const {
    std::string text = readFile(root_ / "pid");
    // stol stops at the newline that echo wrote after the number.
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }

  std::string screen() {
    std::string text;
    // capture-pane -p prints the visible pane as plain text. If tmux fails, as when the server is
    // gone, the text is empty or incomplete, and a failure message built from it shows no screen.
    run({"tmux", "-S", socket(), "capture-pane", "-p"}, &text);
    return text;
  }
  std::string screenWithColours() {  // with the terminal's attribute sequences
    std::string text;
    run({"tmux", "-S", socket(), "capture-pane", "-p", "-e"}, &text);
    return text;
  }
  std::vector<std::string> lines() {
    // One entry for each row of the pane, blank rows at the bottom included, so the count gives
    // the pane's height.
    std::vector<std::string> out;
    std::istringstream in(screen());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool shows(const std::string& text) {
    // Every poll takes a new capture, so the text may appear at any time within the limit. It has
    // to stand in one row, because rows are separated by newlines.
    return within(20s, [&] { return screen().find(text) != std::string::npos; });
  }
  bool showsNoMore(const std::string& text) {
    return within(20s, [&] { return screen().find(text) == std::string::npos; });
  }
  // Names are in tmux's notation: M-c is Alt+C, C-c is Ctrl+C, DC is Delete. The keys of one call
  // arrive in the order given. The call returns once tmux has taken them, not once zorvak has
  // acted on them.
  void keys(std::initializer_list<std::string> names) {
    std::vector<std::string> args{"tmux", "-S", socket(), "send-keys"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_TRUE(run(args));
  }
  void resize(int cols, int rows) {
    ASSERT_TRUE(run({"tmux", "-S", socket(), "resize-window", "-x", std::to_string(cols), "-y",
                     std::to_string(rows)}));
  }
  // The rows of the results list as shown: the names of those marked selected ('*').
  std::vector<std::string> selectedNames() {
    std::vector<std::string> names;
    for (const std::string& line : lines()) {
      // In a row with "*C:\a\f100.txt 10" the match is at the star, and the name runs to the next
      // space, giving "C:\a\f100.txt". Names with spaces would be cut short, and files on other
      // drives are not found.
      std::size_t at = line.find("*C:\\");
      if (at == std::string::npos) continue;
      std::size_t end = line.find(' ', at);
      names.push_back(line.substr(at + 1, end - at - 1));
    }
    return names;
  }
  fs::path onDisk(const std::string& name) {  // C:\a\f.txt -> the fixture's file
    // For "C:\a\f100.txt" the first three characters are dropped, the rest becomes "a/f100.txt",
    // and the result is root_/C/a/f100.txt. A name shorter than three characters makes substr
    // throw.
    std::string rest = name.substr(3);
    for (char& c : rest)
      if (c == '\\') c = '/';
    return drive(name[0]) / rest;
  }

  // Holds everything a test creates: drives, home, scripts, sockets and reports. TearDown()
  // removes it whole.
  fs::path root_;
  // Counts the tmux servers ended so far; it is part of the socket's name.
  int session_ = 0;
};

TEST_F(ZorvakInTerminal, ASearchByContentPagesSelectsTwoRowsAndDeletesThem) {
  for (int i = 0; i < 40; ++i) {
    // The contents are 10 to 49 bytes long, all different in length, so the 80 files make exactly
    // 40 groups of two. The letters repeat after 26 files, but "a" ten times and "a" 36 times are
    // still different contents.
    std::string content(static_cast<std::size_t>(10 + i), static_cast<char>('a' + i % 26));
    std::string name = "f";
    name += std::to_string(100 + i);
    name += ".txt";
    writeFile(drive('C') / "a" / name, content);
    writeFile(drive('C') / "b" / name, content);
  }
  start("C=" + drive('C').string());
  ASSERT_TRUE(shows("Dups_By_Content")) << screen();
  keys({"M-c"});
  ASSERT_TRUE(shows("Duplicate Files By Content")) << screen();
  // The mark > is the list's cursor. Waiting for it makes sure that the rows are there before the
  // paging keys are sent.
  ASSERT_TRUE(shows("> C:\\")) << screen();
  // Paging: 80 rows do not fit; PgDn shows later ones, Home the first again.
  std::string first = screen();
  keys({"PageDown"});
  ASSERT_TRUE(within(20s, [&] { return screen() != first; })) << screen();
  keys({"Home"});
  // Home has to bring back exactly the same screen, cursor included, since the selection below
  // counts rows from the top.
  ASSERT_TRUE(within(20s, [&] { return screen() == first; })) << screen();
  // Two rows selected with Space, the cursor moved with the arrow: one copy of each of the
  // first two groups, so that each keeps a copy and Delete asks nothing.
  keys({"Space", "Down", "Down", "Space"});
  ASSERT_TRUE(within(20s, [&] { return selectedNames().size() == 2; })) << screen();
  // The names are saved now because the rows leave the list once their files are deleted. With two
  // rows to a group, moving down twice went from row 1 to row 3, the first row of the second
  // group.
  std::vector<std::string> chosen = selectedNames();
  for (const std::string& name : chosen) ASSERT_TRUE(fs::exists(onDisk(name))) << name;
  keys({"DC"});  // the Delete key
  for (const std::string& name : chosen) {
    EXPECT_TRUE(within(20s, [&] { return !fs::exists(onDisk(name)); }))
        << name << " is still on disk";
    // The space after the name is the column gap of its row, so only a complete name in the list
    // counts.
    EXPECT_TRUE(showsNoMore(name + " ")) << screen();
  }
  keys({"Escape"});
  ASSERT_TRUE(showsNoMore("Duplicate Files By Content")) << screen();
}

TEST_F(ZorvakInTerminal, AReadOnlyFileIsNotDeletedAndTheLogSaysSo) {
  writeFile(drive('C') / "a" / "same.txt", "same text");
  writeFile(drive('C') / "ro" / "same.txt", "same text");
  ::chmod((drive('C') / "ro" / "same.txt").c_str(), 0444);
  start("C=" + drive('C').string());
  keys({"M-c"});
  ASSERT_TRUE(shows("C:\\ro\\same.txt")) << screen();
  // The cursor to the read-only file's row, which Space selects.
  std::vector<std::string> shown = lines();
  // The test does not assume which of the two copies is listed first, so it looks for the cursor
  // in the captured rows.
  bool readOnlyFirst = false;
  for (const std::string& line : shown) {
    if (line.find("C:\\ro\\same.txt") != std::string::npos) {
      readOnlyFirst = line.find("> C:\\ro") != std::string::npos;
      break;
    }
  }
  if (readOnlyFirst) {
    keys({"Space"});
  } else {
    // The list has only two rows, so one step down reaches the other one.
    keys({"Down", "Space"});
  }
  // Delete is sent only once the star stands at the read-only file; otherwise the test could
  // delete the other copy and prove nothing.
  ASSERT_TRUE(shows("*C:\\ro\\same.txt")) << screen();
  keys({"DC", "Escape"});  // Done: the log pane shows again
  ASSERT_TRUE(shows("Not deleted: C:\\ro\\same.txt (read-only)")) << screen();
  EXPECT_TRUE(fs::exists(drive('C') / "ro" / "same.txt"));
}

TEST_F(ZorvakInTerminal, OptionsAndSelectDrivesChangeWhatTheNextSearchScans) {
  // Each drive gets a pair of its own with different contents, so each would show a group if it
  // were scanned.
  writeFile(drive('C') / "c1.txt", "on C");
  writeFile(drive('C') / "c2.txt", "on C");
  writeFile(drive('D') / "d1.txt", "on D!");
  writeFile(drive('D') / "d2.txt", "on D!");
  start("C=" + drive('C').string() + ";D=" + drive('D').string());
  ASSERT_TRUE(shows("Dups_By_Content")) << screen();
  keys({"M-o"});
  ASSERT_TRUE(shows("Idle Time Priority")) << screen();
  keys({"Enter"});  // Drives... has the focus
  ASSERT_TRUE(shows("Selected Drives")) << screen();
  // The Selected list, its caret up to the first line (C:\), and Delete (Alt+D), Save.
  keys({"Tab", "Up", "Up", "Up", "Home", "M-d"});
  // Waits for the confirmation before Alt+S, so that the list is saved without C.
  ASSERT_TRUE(shows("Drive Deleted")) << screen();
  keys({"M-s"});
  ASSERT_TRUE(showsNoMore("Selected Drives")) << screen();
  keys({"M-o"});  // OK
  ASSERT_TRUE(showsNoMore("Idle Time Priority")) << screen();
  keys({"M-c"});
  ASSERT_TRUE(shows("D:\\d1.txt")) << screen();
  // One capture is used for both checks. The wait for D:\d1.txt comes first, because an absence
  // proves something only when the results are already on the screen.
  std::string shown = screen();
  EXPECT_EQ(shown.find("C:\\c1.txt"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Snapshot of C:"), std::string::npos) << shown;
}

TEST_F(ZorvakInTerminal, AMessageBoxHoldsTheKeysUntilItIsAnswered) {
  writeFile(drive('C') / "a.txt", "same");
  writeFile(drive('C') / "b.txt", "same");
  start("C=" + drive('C').string());
  keys({"M-c"});
  ASSERT_TRUE(shows("Duplicate Files By Content")) << screen();
  keys({"F6"});  // the main window to the front, while the search's results are still open
  keys({"M-c"});
  ASSERT_TRUE(shows("Already Searching for Dups")) << screen();
  keys({"M-o"});  // held by the box: the Options dialog does not open
  keys({"Enter"});
  ASSERT_TRUE(showsNoMore("Already Searching for Dups")) << screen();
  // Checked after the box has gone: had Alt+O been kept for later instead of swallowed, the
  // Options dialog would open now.
  EXPECT_EQ(screen().find("Idle Time Priority"), std::string::npos) << screen();
}

TEST_F(ZorvakInTerminal, HelpShowsItsTopics) {
  // Copied before start(), into the directory that zorvak is started in.
  fs::copy_file(fs::path(ZORVAK_SOURCE_DIR) / "resources" / "ZORVAK.HLP",
                root_ / "work" / "ZORVAK.HLP");
  start("C=" + drive('C').string());
  keys({"M-h"});
  ASSERT_TRUE(shows("Zorvak Help")) << screen();
  // The text ends at the slash, so the test does not depend on the number of topics.
  ASSERT_TRUE(shows("Topic 1/")) << screen();
  keys({"Tab"});
  ASSERT_TRUE(shows("Topic 2/")) << screen();
  keys({"Escape"});
  ASSERT_TRUE(showsNoMore("Zorvak Help")) << screen();
}

TEST_F(ZorvakInTerminal, EveryWindowStaysReachableWhenTheTerminalShrinksToEightyByTwentyFour) {
  writeFile(drive('C') / "a.txt", "same");
  writeFile(drive('C') / "b.txt", "same");
  fs::copy_file(fs::path(ZORVAK_SOURCE_DIR) / "resources" / "ZORVAK.HLP",
                root_ / "work" / "ZORVAK.HLP");
  start("C=" + drive('C').string());
  keys({"M-c"});
  // The button shows that the results window has been drawn at the full size before the terminal
  // shrinks.
  ASSERT_TRUE(shows("[ Done ]")) << screen();
  resize(80, 24);
  auto fits = [&](std::initializer_list<const char*> texts) {
    return within(20s, [&] {
      std::vector<std::string> shown = lines();
      // Before the resize takes effect the capture still has 40 rows, and the texts might all be
      // found there. Requiring 24 rows keeps that old screen from passing.
      if (shown.size() != 24) return false;
      std::string all = screen();
      for (const char* text : texts)
        if (all.find(text) == std::string::npos) return false;
      return true;
    });
  };
  ASSERT_TRUE(fits({"Duplicate Files By Content", "[ Next Group ]", "[ Prev Group ]", "[ Delete ]",
                    "[ Done ]", "[ Help ]", "C:\\a.txt"}))
      << screen();
  // The results window stays open behind, so the main window is tested at the small size without a
  // new start.
  keys({"F6"});
  ASSERT_TRUE(fits({"Dups_By_Name", "Dups_By_Content", "Options", "Help", "Exit"})) << screen();
  keys({"M-o"});
  ASSERT_TRUE(fits({"Idle Time Priority", "[ Drives... ]", "[ OK ]", "[ Cancel ]", "[ Help ]"}))
      << screen();
  keys({"Enter"});
  ASSERT_TRUE(fits(
      {"Available Drives", "Selected Drives", "[ Add ]", "[ Delete ]", "[ Save ]", "[ Cancel ]"}))
      << screen();
  keys({"Escape"});
  ASSERT_TRUE(showsNoMore("Selected Drives")) << screen();
  keys({"Escape"});
  ASSERT_TRUE(showsNoMore("Idle Time Priority")) << screen();
  keys({"M-h"});
  ASSERT_TRUE(fits({"Zorvak Help", "Esc: close"})) << screen();
}

// The parameter is the number of the signal to send.
class ZorvakSignalled : public ZorvakInTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(ZorvakSignalled, EndsThroughItsShutdownAndLeavesTheTerminalSane) {
  start("C=" + drive('C').string());
  ASSERT_TRUE(shows("Dups_By_Content")) << screen();
  pid_t pid = zorvakPid();
  ASSERT_TRUE(processAlive(pid));
  // The signal goes to zorvak alone, not to the shell around it, which must survive to write the
  // status and the modes.
  ASSERT_EQ(::kill(pid, GetParam()), 0);
  ASSERT_TRUE(within(20s, [&] { return fs::exists(root_ / "exit"); })) << screen();
  // A death by the signal itself would be reported by the shell as 128 plus its number, 129 for
  // SIGHUP or 143 for SIGTERM. A 0 therefore shows that zorvak caught it and left in the normal
  // way.
  EXPECT_EQ(readFile(root_ / "exit"), "0\n");
  EXPECT_FALSE(processAlive(pid));
  std::string modes = readFile(root_ / "stty");
  // stty prints a mode that is off with a minus in front, as in "-echo". Splitting into words and
  // comparing whole ones keeps "-echo" or "echoe" from passing for "echo".
  std::vector<std::string> words;
  std::istringstream in(modes);
  for (std::string word; in >> word;) words.push_back(word);
  // Cooked again: lines, echo and signals as the shell had them.
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"}) {
    EXPECT_NE(std::find(words.begin(), words.end(), mode), words.end()) << mode << " in " << modes;
  }
}

// The parameter is the key's name as tmux spells it.
class ZorvakLeftByKey : public ZorvakInTerminal,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(ZorvakLeftByKey, EndsWithZeroAndLeavesTheTerminalSane) {
  start("C=" + drive('C').string());
  keys({GetParam()});
  ASSERT_TRUE(within(20s, [&] { return fs::exists(root_ / "exit"); })) << screen();
  EXPECT_EQ(readFile(root_ / "exit"), "0\n");
  std::string modes = readFile(root_ / "stty");
  std::istringstream in(modes);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"})
    EXPECT_NE(std::find(words.begin(), words.end(), mode), words.end()) << mode << " in " << modes;
}

// Exit on the action bar (Alt+E), closing the window (Alt+F4), and Ctrl+C.
INSTANTIATE_TEST_SUITE_P(Keys, ZorvakLeftByKey, ::testing::Values("M-e", "M-F4", "C-c"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so a key such as M-F4 cannot be used as it is.
                           return name == "M-e"    ? std::string("Exit")
                                  : name == "M-F4" ? std::string("AltF4")
                                                   : std::string("CtrlC");
                         });

INSTANTIATE_TEST_SUITE_P(HangUpAndTerminate, ZorvakSignalled, ::testing::Values(SIGHUP, SIGTERM),
                         [](const auto& info) {
                           // Without this the tests would be numbered /0 and /1. The name also
                           // becomes part of the test's directory.
                           return info.param == SIGHUP ? "SIGHUP" : "SIGTERM";
                         });

TEST_F(ZorvakInTerminal, ATerminalThatGoesAwayLeavesNoProcess) {
  start("C=" + drive('C').string());
  ASSERT_TRUE(shows("Dups_By_Content")) << screen();
  // Taken while zorvak runs, to have a pid to watch after the server is gone.
  pid_t pid = zorvakPid();
  ASSERT_TRUE(run({"tmux", "-S", socket(), "kill-server"}));  // the pty closes, SIGHUP comes
  EXPECT_TRUE(within(20s, [&] { return !processAlive(pid); }));
}

TEST_F(ZorvakInTerminal, WithNoGraphicalDisplayItStartsInTheTerminalAndSaysSo) {
  // The empty arguments leave out --display, and the script has unset the display variables, so
  // zorvak has to choose by itself.
  start("C=" + drive('C').string(), "");
  ASSERT_TRUE(shows("No graphical display answers: Zorvak runs in this terminal")) << screen();
  keys({"M-e"});  // Exit
  ASSERT_TRUE(within(20s, [&] { return fs::exists(root_ / "exit"); })) << screen();
  EXPECT_EQ(readFile(root_ / "exit"), "0\n");
}

TEST_F(ZorvakInTerminal, TheWindowsAskedForWithNoDisplayIsAClearError) {
  // No main window is expected, so start() waits only for the pid file.
  start("C=" + drive('C').string(), "--display=qt", false);
  ASSERT_TRUE(within(20s, [&] { return fs::exists(root_ / "exit"); })) << screen();
  EXPECT_EQ(readFile(root_ / "exit"), "1\n");
  EXPECT_TRUE(shows("Zorvak needs a graphical display")) << screen();
}

TEST_F(ZorvakInTerminal, TheEnvironmentChoosesTheDisplayAndANameItDoesNotKnowIsAClearError) {
  // The variable is unset in the script first and then set by this line, so the value comes from
  // the test and not from the user's environment.
  start("C=" + drive('C').string(), "", true, "export ZORVAK_DISPLAY=terminal");
  keys({"M-e"});
  ASSERT_TRUE(within(20s, [&] { return fs::exists(root_ / "exit"); })) << screen();
  EXPECT_EQ(readFile(root_ / "exit"), "0\n");
  // Needed between the runs: the exit file of the first would end the second wait at once, with
  // the old status.
  endSession();
  start("C=" + drive('C').string(), "", false, "export ZORVAK_DISPLAY=teletype");
  ASSERT_TRUE(within(20s, [&] { return fs::exists(root_ / "exit"); })) << screen();
  EXPECT_EQ(readFile(root_ / "exit"), "1\n");
  EXPECT_TRUE(shows("ZORVAK_DISPLAY=teletype: the display is qt or terminal")) << screen();
}

TEST_F(ZorvakInTerminal, ColoursWhereTheTerminalHasThemAndAReadableFormWhereItHasNone) {
  writeFile(drive('C') / "a.txt", "same");
  writeFile(drive('C') / "b.txt", "same");
  writeFile(drive('C') / "c.txt", "other!");
  writeFile(drive('C') / "d.txt", "other!");
  for (const char* term : {"tmux-256color", "vt100"}) {
    SCOPED_TRACE(term);
    // Ends the vt100 run's predecessor; in the first round there is no session and it does nothing
    // that matters.
    endSession();
    // TERM is set inside the pane, in place of the value tmux gives it, so zorvak takes its
    // terminal's abilities from this name.
    start("C=" + drive('C').string(), "--display=terminal", true,
          std::string("export TERM=") + term);
    bool colours = std::string(term) != "vt100";
    keys({"M-c"});
    ASSERT_TRUE(shows("C:\\c.txt")) << screen();
    keys({"Space"});
    ASSERT_TRUE(within(20s, [&] { return selectedNames().size() == 1; })) << screen();
    std::string coloured = screenWithColours();
    // Shaded groups on cyan (46), the selection in reverse (7); neither colour on vt100,
    // where the markers > and * and bold show the same.
    EXPECT_EQ(hasRendition(coloured, "46"), colours) << coloured;
    // Reverse video is expected on both terminals, as it is an attribute and not a colour.
    EXPECT_TRUE(hasRendition(coloured, "7")) << coloured;
    keys({"F6"});
    // The log line shows that the main window is in front, before the colours are captured again.
    ASSERT_TRUE(within(20s, [&] {
      return screen().find("Finding Duplicates By Content") != std::string::npos;
    })) << screen();
    // The log pane white on blue (SGR 44 for the background), or no colour at all.
    EXPECT_EQ(hasRendition(screenWithColours(), "44"), colours);
  }
}

TEST_F(ZorvakInTerminal, KeysTypedBeforeTheMainWindowShowsReachIt) {
  writeFile(drive('C') / "a.txt", "same");
  writeFile(drive('C') / "b.txt", "same");
  // Returns when the pid file exists, which the script writes before the exec, so the key below
  // can be in the terminal's input before zorvak has set anything up.
  start("C=" + drive('C').string(), "--display=terminal", false);
  keys({"M-c"});  // at once, as a user who knows the keys types
  ASSERT_TRUE(shows("Duplicate Files By Content")) << screen();
}

TEST_F(ZorvakInTerminal, ATerminalThatNcursesDoesNotKnowIsAClearError) {
  // The exported TERM has no terminfo entry, so the failure comes from ncurses and not from the
  // --display option, which is valid here.
  start("C=" + drive('C').string(), "--display=terminal", false, "export TERM=no-such-terminal");
  ASSERT_TRUE(within(20s, [&] { return fs::exists(root_ / "exit"); })) << screen();
  EXPECT_EQ(readFile(root_ / "exit"), "1\n");
  EXPECT_TRUE(shows("Zorvak cannot show its windows in a terminal")) << screen();
}

TEST_F(ZorvakInTerminal, NextGroupAndPrevGroupTurnThePages) {
  // 1200 files: two pages of at most 1000.
  for (int i = 0; i < 600; ++i) {
    std::string name = "g";
    name += std::to_string(1000 + i);
    // Each content starts with its own name, so only the copies in x and y are equal. The dots
    // vary the length from 5 to 54 bytes, which gives 12 pairs of each length that only their text
    // tells apart.
    std::string content = name + std::string(static_cast<std::size_t>(i % 50), '.');
    writeFile(drive('C') / "x" / name, content);
    writeFile(drive('C') / "y" / name, content);
  }
  start("C=" + drive('C').string());
  keys({"M-c"});
  ASSERT_TRUE(shows("> C:\\")) << screen();
  auto firstRow = [&] {
    for (const std::string& line : lines()) {
      std::size_t at = line.find("C:\\");  // the focus may be on a button: no cursor mark
      if (at != std::string::npos) return line.substr(at, line.find(' ', at) - at);
    }
    return std::string();
  };
  std::string pageOne = firstRow();
  keys({"M-n"});  // Next Group
  ASSERT_TRUE(within(20s, [&] {
    // A capture taken while the page is being redrawn may show no row at all. An empty result must
    // not pass for a new page.
    std::string now = firstRow();
    return !now.empty() && now != pageOne;
  })) << screen();
  std::string pageTwo = firstRow();
  keys({"M-p"});  // Prev Group
  // The first page is recognised by the same first row as before, so the order has to be stable
  // between visits.
  ASSERT_TRUE(within(20s, [&] { return firstRow() == pageOne; })) << screen();
  EXPECT_NE(pageTwo, pageOne);
}

}  // namespace
