/*
 * Runs the program for one test and hides the timing between the test's thread and the program's
 * own. SetUp points the environment, the current directory and the drive table at a fresh tree, so
 * it has to finish before start() launches the program. The helpers act on windows through robot_,
 * and those that change something wait for the effect, so a test can read the result straight
 * after. TearDown closes what is still open, quits and removes the tree. The redirected settings
 * belong to the whole process, so two such tests cannot overlap in one process.
 */
#include "tests/shell/program_fixture.h"

#include <cstdlib>
#include <fstream>

#include "os2/dos/drives.h"
#include "resources/ids.h"
#include "shell/mainwindow.h"

namespace zorvaktest {

void ProgramTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::temp_directory_path();
  // mkdtemp replaces the six X's in place, so pattern holds the real directory name afterwards.
  std::string pattern = (base / "zorvak-jobs-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << info->name();
  root_ = pattern;
  for (const char* dir : {"work", "config", "runtime", "C", "D"})
    fs::create_directories(root_ / dir);
  fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
  previousdirectory_ = fs::current_path();
  fs::current_path(work());
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
  // The C and D directories must exist by now, since the drive table refuses entries whose
  // directory is missing.
  const auto errors =
      os2::replaceDriveTable({"C=" + drive('C').string(), "D=" + drive('D').string()});
  ASSERT_TRUE(errors.empty()) << errors.front();
}

void ProgramTest::TearDown() {
  // Joinable means start() ran and quit() has not joined yet; destroying a joinable std::thread
  // would terminate the test process.
  if (program_.joinable()) {
    // A results dialog still open belongs to a worker that would outlive the test.
    for (ULONG id : {DLG_DUPNAME, DLG_DUPCONT, DLG_DATED}) {
      const HWND dialog = robot_.findWindow(id);
      if (dialog != 0) done(dialog);
    }
    for (const auto& box : robot_.messageBoxes()) robot_.answerMessageBox(box.hwnd);
    quit();
  }
  fs::current_path(previousdirectory_);
  // Read-only files and directories are removed all the same by their owner.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path ProgramTest::writefile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

HWND ProgramTest::start() {
  program_ = std::thread([] { runzorvak(); });
  frame_ = robot_.waitForWindow(ID_MAINWINDOW);
  robot_.waitUntilIdle(frame_);
  return frame_;
}

HWND ProgramTest::client() const { return WinWindowFromID(frame_, FID_CLIENT); }

void ProgramTest::choose(USHORT command) {
  if (command == CMD_DATEDLIST) {
    // No menu item sends it: it comes from outside, as a posted command.
    WinPostMsg(client(), WM_COMMAND, MPFROMSHORT(command), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  } else {
    robot_.chooseMenuItem(frame_, command);
  }
  robot_.waitUntilIdle(frame_);
}

void ProgramTest::quit() {
  robot_.chooseMenuItem(frame_, CMD_EXIT);
  program_.join();
}

HWND ProgramTest::waitforresults(ULONG dialogid) {
  const HWND dialog = robot_.waitForWindow(dialogid);
  robot_.waitUntilIdle(dialog);
  return dialog;
}

void ProgramTest::done(HWND dialog) {
  // Read before the press, because the queue is looked up through the dialog, which is gone
  // afterwards.
  const HMQ queue = robot_.window(dialog).queue;
  robot_.pressButton(dialog, DID_OK);
  robot_.waitForWindowGone(dialog);
  robot_.waitUntilQueueIdle(queue);
}

void ProgramTest::press(HWND dialog, ULONG button) {
  robot_.pressButton(dialog, button);
  robot_.waitUntilIdle(dialog);
}

std::vector<std::vector<std::string>> ProgramTest::rows(HWND dialog, ULONG containerid) {
  return robot_.rows(robot_.child(dialog, containerid));
}

std::vector<std::string> ProgramTest::files(HWND dialog, ULONG containerid) {
  std::vector<std::string> names;
  for (const auto& row : rows(dialog, containerid)) names.push_back(row.at(0));
  return names;
}

void ProgramTest::selectrows(HWND dialog, ULONG containerid,
                             const std::vector<std::size_t>& indexes) {
  robot_.selectRows(robot_.child(dialog, containerid), indexes);
  robot_.waitUntilIdle(dialog);
}

std::string ProgramTest::logtext() { return robot_.text(robot_.findWindow(ID_LOGPANE)); }

std::string ProgramTest::answermessagebox() {
  const auto box = robot_.waitForMessageBox();
  // A wrong title is recorded without stopping here, so the box still gets answered and the
  // program can go on.
  EXPECT_EQ(box.title, "Zorvak Message");
  robot_.answerMessageBox(box.hwnd);
  robot_.waitForWindowGone(box.hwnd);
  return box.text;
}

std::string platformpath(char letter, const std::string& relative) {
  std::string path = std::string(1, letter) + ":";
  // The added leading separator makes the path absolute: 'C' with "a/b.txt" gives "C:\a\b.txt".
  for (char c : "\\" + relative) path += c == '/' ? '\\' : c;
  return path;
}

}  // namespace zorvaktest
