// The main window driven through the robot: start-up, the log pane, help, the profile, quitting.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os2/display/headless/robot.h"
#include "os2/dos/drives.h"
#include "os2/dos/startup.h"
#include "os2/help/helplibrary.h"
#include "os2/ipc/channel.h"
#include "os2/pm/pm.h"
#include "os2/pm/sessionend.h"
#include "resources/ids.h"
#include "log/log.h"
#include "shell/mainwindow.h"

namespace fs = std::filesystem;
using display::headless::Robot;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The parent directory has to exist, so callers create it first.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A private world for one run of the program: its own current directory (the work
// directory), profile directory and drive table.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("zorvak-shell-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A repeated run with the same seed gets the same name, so a tree left by an interrupted run
    // is cleared before the new one is built.
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "drive");
    fs::create_directories(root_ / "run");
    previousDirectory_ = fs::current_path();
    fs::current_path(root_ / "work");
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    // The call returns its complaints, so an empty result means that drive C: was accepted.
    ASSERT_TRUE(os2::replaceDriveTable({"C=" + (root_ / "drive").string()}).empty());
  }

  void TearDown() override {
    // A test may quit the program itself; after the join the thread is no longer joinable and this
    // is skipped.
    if (program_.joinable()) quit();
    fs::current_path(previousDirectory_);
    fs::remove_all(root_);
  }

  // Starts the program on a thread of its own and waits for its main window.
  HWND start() {
    // Can be called again within one test, but only after quit(): assigning to a thread that is
    // still joinable terminates the process.
    program_ = std::thread([] { runzorvak(); });
    frame_ = robot_.waitForWindow(ID_MAINWINDOW);
    robot_.waitUntilIdle(frame_);
    return frame_;
  }

  void quit() {
    robot_.chooseMenuItem(frame_, CMD_EXIT);
    program_.join();
  }

  // Looked up on every call, so the handle is right after a restart within the same test too.
  HWND logPane() { return robot_.findWindow(ID_LOGPANE); }

  fs::path profilePath() const { return root_ / "config" / "zorvak" / "profile"; }

  // Appends through the program's one logging call, from this (non-main) thread.
  static void log(const std::string& text) { plotnott(text.c_str()); }

  fs::path root_;
  fs::path previousDirectory_;
  Robot robot_;
  // Joinable exactly from the launch of the program until quit() has joined it; TearDown relies on
  // this.
  std::thread program_;
  HWND frame_ = 0;
};

TEST_F(MainWindowTest, OpensAtTheFixedPlacementWithTitleActionBarAndLogPane) {
  HWND frame = start();
  pm::view::WindowView view = robot_.window(frame);
  EXPECT_EQ(view.text, "Zorvak");
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.x, 10);
  EXPECT_EQ(view.y, 10);
  EXPECT_EQ(view.cx, 400);
  EXPECT_EQ(view.cy, 400);

  auto menu = pm::view::actionBar(frame);
  ASSERT_TRUE(menu.has_value());
  std::vector<std::pair<USHORT, std::string>> items;
  for (const auto& item : menu->items) items.emplace_back(item.id, item.text);
  // Compares ids, texts and order at once, so an added, missing or moved item fails as well.
  EXPECT_EQ(items, (std::vector<std::pair<USHORT, std::string>>{{600, "Dups_By_Name"},
                                                                {900, "Dups_By_Content"},
                                                                {706, "Options"},
                                                                {651, "Help"},
                                                                {700, "Exit"}}));

  pm::view::MleView pane = robot_.mle(logPane());
  EXPECT_TRUE(pane.readOnly);
  EXPECT_FALSE(pane.wordWrap);
  EXPECT_EQ(pane.textColor, CLR_WHITE);
  EXPECT_EQ(pane.backColor, CLR_BLUE);
  // The fixture's drive table has no faulty entry, so nothing is reported at start.
  EXPECT_EQ(pane.text, "");
}

TEST_F(MainWindowTest, DrivesThatCannotBeSearchedAreNamedInTheLogPaneAtStart) {
  const std::string drive = (root_ / "drive").string();
  const std::string missing = (root_ / "missing").string();
  // The name alone has 230 characters, so the whole message exceeds the 199 that fillPane's
  // appends stay under. It must still arrive as one unbroken line.
  const std::string longMissing = (root_ / std::string(230, 'x')).string();
  fs::create_directories(root_ / "config" / "zorvak");
  struct Case {
    const char* how;
    std::function<void()> choose;  // sets the drive table as that source gives it
    std::string logged;            // the log pane's text at start
  };
  const Case cases[] = {
      {"the environment",
       [&] {
         // The variable is needed only while the table is reloaded. Unsetting it before the
         // program starts keeps it from the later cases and means the complaint has to be held
         // until the log pane exists.
         setenv("ZORVAK_DRIVES", ("C=" + drive + ";D=" + missing).c_str(), 1);
         os2::reloadDriveTable();
         unsetenv("ZORVAK_DRIVES");
       },
       "ZORVAK_DRIVES: drive entry \"D=" + missing + "\": \"" + missing +
           "\" is not an existing absolute directory\n"},
      {"the drives file",
       [&] {
         // Both letters name the same existing directory, so only the letter B can be at fault.
         writeFile(root_ / "config" / "zorvak" / "drives", "C=" + drive + "\nB=" + drive + "\n");
         os2::reloadDriveTable();
       },
       (root_ / "config" / "zorvak" / "drives").string() + ": drive entry \"B=" + drive +
           "\": the letter must be C to Y\n"},
      {"the start-up directories",
       [&] {
         // The option is passed along with the directories, and the expected text shows that it is
         // not reported as a missing one.
         os2::takeStartupArguments({drive, longMissing, "--display=qt"});
       },
       "directory \"" + longMissing + "\" cannot be searched: it does not exist\n"},
      {"a good table", [&] { os2::takeStartupArguments({drive}); }, ""},
  };
  // The program runs once for each case in the same process. The good table comes last, so its
  // empty log also shows that complaints of earlier cases do not linger.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    c.choose();
    start();
    EXPECT_EQ(robot_.text(logPane()), c.logged);  // one line each, however long
    quit();
  }
  // Clears the directories given in the last cases, which TearDown is about to delete, so they do
  // not reach later tests.
  os2::takeStartupArguments({});
}

TEST_F(MainWindowTest, LogPaneFollowsTheClientWhenTheFrameIsResized) {
  HWND frame = start();
  robot_.sizeWindow(frame, 640, 480);
  robot_.waitUntilIdle(frame);
  pm::view::WindowView pane = robot_.window(logPane());
  pm::view::WindowView client = robot_.window(pane.parent);
  EXPECT_EQ(pane.cx, client.cx);
  EXPECT_EQ(pane.cy, client.cy);
  // Wider than the whole frame was at its fixed placement, so the client itself must have grown;
  // equal sizes alone would also hold if nothing had been resized.
  EXPECT_GT(client.cx, 400);
}

TEST_F(MainWindowTest, AppendsGoInAsPassedAndTheCaretFollowsTheEnd) {
  start();
  log("Sorting files...\n");
  log("partial ");
  log("line\n");
  log("\rprogress that is never shown\n");
  // Read with no wait after the last append, so the test relies on the text being in place when
  // plotnott returns.
  pm::view::MleView pane = robot_.mle(logPane());
  // "partial " and "line\n" join into one line, so no line end is added to an append. The text
  // starting with a carriage return is dropped whole.
  EXPECT_EQ(pane.text, "Sorting files...\npartial line\n");
  // Anchor and cursor both stand at 30, the length of the text: the caret is at the end and
  // nothing is selected.
  EXPECT_EQ(pane.anchor, static_cast<IPT>(pane.text.size()));
  EXPECT_EQ(pane.cursor, static_cast<IPT>(pane.text.size()));
}

// Fills the pane with exactly `count` characters in appends of at most 199.
void fillPane(std::size_t count) {
  while (count > 0) {
    // Taking the smaller value makes the last append fit exactly and keeps the unsigned count from
    // wrapping below zero. For 16000 that is 106 appends of 150 and one of 100.
    std::size_t n = std::min<std::size_t>(count, 150);
    plotnott(std::string(n, 'x').c_str());
    count -= n;
  }
}

TEST_F(MainWindowTest, PaneIsClearedWholeOnlyOnceItHoldsMoreThan16000Characters) {
  start();
  // The limit is compared with what the pane holds before an append. Exactly 16000 is not over it,
  // so "A\n" makes 16002; that is over it, so "B\n" finds the pane emptied.
  fillPane(16000);
  log("A\n");  // 16000 characters: simply added
  EXPECT_EQ(robot_.text(logPane()).size(), 16002u);
  log("B\n");  // now over the limit: emptied first
  EXPECT_EQ(robot_.text(logPane()), "B\n");
}

TEST_F(MainWindowTest, EmptyTextStillEmptiesAnOverfullPaneAndMovesTheCaret) {
  start();
  // The last append finds 15900 characters and adds 101, so the pane stays at 16001, one over the
  // limit, until the next append.
  fillPane(16001);
  // Moves the caret away from the end, so that the position checked below cannot be left over from
  // the filling.
  robot_.setCaret(logPane(), 5);
  robot_.waitUntilIdle(logPane());
  log("");
  pm::view::MleView pane = robot_.mle(logPane());
  EXPECT_EQ(pane.text, "");
  EXPECT_EQ(pane.cursor, 0);
}

TEST_F(MainWindowTest, AppendsFromManyThreadsWhileTheMainThreadIsInAModalLoopNeverInterleave) {
  HWND frame = start();
  // Options runs its modal loop on the main thread; appends must still get through.
  robot_.chooseMenuItem(frame, CMD_OPTIONS);
  // The dialog stays open until the end of the test, so the modal loop is running during all the
  // appends.
  HWND options = robot_.waitForWindow(DLG_OPTIONS);

  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        plotnott(("writer " + std::to_string(t) + " line " + std::to_string(i) + "\n").c_str());
    });
  for (auto& writer : writers) writer.join();

  std::string text = robot_.text(logPane());
  // Holds, for each writer, the line number expected next. Lines of different writers may mix in
  // any order; only whole lines and the order within one writer are checked.
  std::vector<int> next(kThreads, 0);
  std::size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Every line must be ended, the last one too; a missing line end would mean that an append was
    // cut.
    ASSERT_NE(end, std::string::npos);
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.substr(start, end - start).c_str(), "writer %d line %d", &t, &i), 2)
        << text.substr(start, end - start);
    // Checked before t is used as an index into next.
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << "lines of one writer out of order";
    ++lines;
    start = end + 1;
  }
  // All 200 lines must still be there. They come to 3360 characters, far below 16000, so the pane
  // is not cleared on the way.
  EXPECT_EQ(lines, kThreads * kLines);
  // Ends the modal loop before TearDown chooses Exit and joins the program.
  robot_.pressButton(options, DID_CANCEL);
  robot_.waitForWindowGone(options);
}

TEST_F(MainWindowTest, HelpShowsTheContentsOfTheHelpLibrary) {
  HWND frame = start();
  robot_.chooseMenuItem(frame, CMD_HELP);
  robot_.waitUntilIdle(frame);
  auto shown = robot_.helpShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].windowTitle, "Zorvak Help");
  // These two words come from the text of the library's panel, so an empty or wrong panel fails
  // here even if the window opens.
  EXPECT_NE(shown[0].panelText.find("Dups_By_Content"), std::string::npos);
  EXPECT_NE(shown[0].panelText.find("ZORVAK_DRIVES"), std::string::npos);
}

TEST_F(MainWindowTest, AHelpLibraryThatCannotBeReadIsReportedAtStartAndOnHelp) {
  // Found first in the current directory, and not a help library.
  writeFile(root_ / "work" / "ZORVAK.HLP", "this is not a help library\n");
  // start() is not used because it waits for the main window and would leave the message box
  // unanswered. program_ and frame_ are set by hand so that TearDown can still quit.
  program_ = std::thread([] { runzorvak(); });
  auto box = robot_.waitForMessageBox();
  EXPECT_EQ(box.text, "Online help creation failed");
  EXPECT_EQ(box.title, "Zorvak Message");
  robot_.answerMessageBox(box.hwnd);
  frame_ = robot_.waitForWindow(ID_MAINWINDOW);

  robot_.chooseMenuItem(frame_, CMD_HELP);
  auto second = robot_.waitForMessageBox();
  EXPECT_EQ(second.text, "Online Help not available");
  robot_.answerMessageBox(second.hwnd);
  robot_.waitUntilIdle(frame_);
  EXPECT_TRUE(robot_.helpShown().empty());
}

TEST_F(MainWindowTest, ExitStoresThePositionAndTheNextStartRestoresIt) {
  HWND frame = start();
  robot_.sizeWindow(frame, 520, 330);
  robot_.waitUntilIdle(frame);
  // Returns only when the program's thread has ended, so the profile can be checked without
  // further waiting.
  quit();
  ASSERT_TRUE(fs::exists(profilePath()));

  // The second run shares the profile directory with the first, which is how the size of 520 by
  // 330 reaches it.
  frame = start();
  pm::view::WindowView view = robot_.window(frame);
  EXPECT_EQ(view.cx, 520);
  EXPECT_EQ(view.cy, 330);
}

TEST_F(MainWindowTest, ADamagedProfileOpensAtTheFixedPlacementAndIsRewrittenWhole) {
  const std::vector<std::string> damaged = {
      "",                                                       // empty
      "ZORVAK PROF",                                            // truncated header
      "ZORVAK PROFILE 1\nZorvakClass\tZorvak",                  // truncated entry
      "ZORVAK PROFILE 1\nZorvakClass\tZorvak\t10 10 -5 400\n",  // impossible size
      "ZORVAK PROFILE 1\nZorvakClass\tZorvak\tten ten 400 400\n",
  };
  // Each pass overwrites the good profile that the previous pass left on exit, so the damage is
  // always what the next start reads.
  for (const std::string& contents : damaged) {
    SCOPED_TRACE(contents);
    // On the first pass the program has not run yet, so the profile's directory is not there.
    fs::create_directories(profilePath().parent_path());
    writeFile(profilePath(), contents);
    HWND frame = start();
    pm::view::WindowView view = robot_.window(frame);
    EXPECT_EQ(view.x, 10);
    EXPECT_EQ(view.y, 10);
    EXPECT_EQ(view.cx, 400);
    EXPECT_EQ(view.cy, 400);
    quit();
    // The four numbers are x, y, width and height, as checked on the window above. The exact
    // comparison shows that nothing of the damaged text survives.
    EXPECT_EQ(readFile(profilePath()), "ZORVAK PROFILE 1\nZorvakClass\tZorvak\t10 10 400 400\n");
  }
}

TEST_F(MainWindowTest, Command308FromOutsideStartsTheDateListing) {
  HWND frame = start();
  // The log pane is a child of the client window, so its parent is the window that takes the
  // commands.
  HWND client = robot_.window(logPane()).parent;
  // What another program sends: no menu item carries this command.
  ASSERT_TRUE(WinPostMsg(client, WM_COMMAND, MPFROMSHORT(CMD_DATEDLIST), 0));
  HWND dated = robot_.waitForWindow(DLG_DATED);
  robot_.pressButton(dated, DID_OK);
  robot_.waitForWindowGone(dated);
  robot_.waitUntilIdle(frame);
}

TEST_F(MainWindowTest, Command308ThroughTheSameUserChannelStartsTheDateListing) {
  // The program must be up before the command is posted, as delivery needs a receiver. The runtime
  // directory set in SetUp keeps the command within this test's world.
  HWND frame = start();
  os2::ipc::ChannelError error;
  ASSERT_EQ(os2::ipc::postcommand(os2::ipc::channelsocket(os2::ipc::channeldirectory()),
                                  CMD_DATEDLIST, &error),
            os2::ipc::PostStatus::delivered)
      << error.text;
  HWND dated = robot_.waitForWindow(DLG_DATED);
  robot_.pressButton(dated, DID_OK);
  robot_.waitForWindowGone(dated);
  robot_.waitUntilIdle(frame);
}

TEST(HelpLibrary, TheShippedLibraryHasTheMainAndTheOptionsPanels) {
  auto library = os2::help::loadHelpLibrary("ZORVAK.HLP");
  ASSERT_TRUE(library.has_value());
  // The panel is counted before it is read, because operator[] would insert an empty panel for a
  // missing number.
  ASSERT_EQ(library->panels.count(50), 1u);
  ASSERT_EQ(library->panels.count(3055), 1u);
  EXPECT_NE(library->panels[50].text.find("Delete"), std::string::npos);
  EXPECT_NE(library->panels[3055].text.find("Select Drives"), std::string::npos);
}

TEST(HelpLibrary, TextsThatAreNotAHelpLibraryAreRefused) {
  // In order: no text, a header without panels, another version number, text before the first
  // panel, a panel number that is not a number, and the same number used twice.
  const std::vector<std::string> bad = {"",
                                        "ZORVAK HELP LIBRARY 1\n",
                                        "ZORVAK HELP LIBRARY 2\n.panel 1 A\ntext\n",
                                        "ZORVAK HELP LIBRARY 1\nstray text\n.panel 1 A\n",
                                        "ZORVAK HELP LIBRARY 1\n.panel x A\n",
                                        "ZORVAK HELP LIBRARY 1\n.panel 1 A\n.panel 1 B\n"};
  for (const std::string& text : bad) EXPECT_FALSE(os2::help::parseHelpLibrary(text)) << text;
  EXPECT_FALSE(os2::help::findHelpFile("NOSUCH.HLP"));
}

// The process ends with code 0 at once on Exit, even while a search job's results dialog
// is open on its worker thread.
TEST(MainWindowExit, ExitWhileASearchRunsEndsTheProcessAtOnce) {
  // In this style the child process runs the test binary afresh instead of continuing a fork, so
  // threads of earlier tests do not disturb it. The lines before EXPECT_EXIT run in both
  // processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path root =
      fs::temp_directory_path() /
      ("zorvak-exit-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  // The statement runs only in the child, so its changes to the current directory, environment and
  // drive table do not reach the other tests. Two files with the same name and contents give the
  // search a duplicate to show, which brings up the results dialog. The empty pattern accepts
  // whatever is written to stderr.
  EXPECT_EXIT(
      {
        fs::create_directories(root / "drive" / "a");
        fs::create_directories(root / "drive" / "b");
        fs::create_directories(root / "run");
        writeFile(root / "drive" / "a" / "same.txt", "same contents\n");
        writeFile(root / "drive" / "b" / "same.txt", "same contents\n");
        fs::current_path(root);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        os2::replaceDriveTable({"C=" + (root / "drive").string()});
        Robot* robot = new Robot;  // lives until the process ends
        std::thread driver([robot] {
          HWND frame = robot->waitForWindow(ID_MAINWINDOW);
          robot->chooseMenuItem(frame, CMD_DUPSBYCONTENT);
          robot->waitForWindow(DLG_DUPCONT);  // the worker now sits in its results dialog
          robot->chooseMenuItem(frame, CMD_EXIT);
        });
        driver.detach();
        runzorvak();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Done by the parent once the child has ended, since the child exits inside the statement.
  fs::remove_all(root);
}

}  // namespace

namespace {

// Logging out (SIGTERM) is a system shutdown: the main loop ends and the program shuts down
// with code 0, without WM_CLOSE, so no position is stored.
TEST(MainWindowExit, TheEndOfTheSessionQuitsWithoutStoringThePosition) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path root =
      fs::temp_directory_path() /
      ("zorvak-session-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  // The exit code carries the result: 0 when no profile was stored, 3 when one was. A process
  // killed by SIGTERM itself would fail too, because it does not exit with a code; the session
  // watch therefore starts before the thread that sends the signal.
  EXPECT_EXIT(
      {
        fs::create_directories(root / "drive");
        fs::create_directories(root / "run");
        fs::current_path(root);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        os2::replaceDriveTable({"C=" + (root / "drive").string()});
        pm::watchSessionEnd();
        Robot* robot = new Robot;  // lives until the process ends
        std::thread([robot] {
          // Waiting for an idle main window makes sure that the signal meets a running main loop
          // and not a program still starting up.
          robot->waitUntilIdle(robot->waitForWindow(ID_MAINWINDOW));
          ::kill(::getpid(), SIGTERM);
        }).detach();
        runzorvak();
        std::exit(fs::exists(root / "config" / "zorvak" / "profile") ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(root);
}

}  // namespace
