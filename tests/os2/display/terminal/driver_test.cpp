// The terminal driver on a virtual terminal of the test's own (a pty): what it draws, read
// back from the driver's screen, and the keys the test types into the terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os2/display/terminal/terminaldriver.h"
#include "os2/pm/model.h"
#include "os2/pm/pm.h"
#include "tests/os2/pm/pmtest.h"

// After pm's headers: termios names a macro as pm names a type (CTIME).
#include <pty.h>
#include <sys/ioctl.h>

namespace {

using namespace std::chrono_literals;
using os2::display::terminal::TerminalDriver;
using Screen = std::vector<std::string>;

constexpr ULONG kDialog = 7101;
constexpr ULONG kNamedDialog = 7102;
constexpr ULONG kMainWindow = 7103;
constexpr ULONG kCheckBox = 7110;

// Keys as an xterm sends them in keypad mode, which ncurses turns on.
constexpr const char* kRight = "\x1bOC";
constexpr const char* kF10 = "\x1b[21~";

std::mutex noteLock;
std::vector<std::string> notes;
void note(const std::string& text) {
  std::lock_guard held(noteLock);
  notes.push_back(text);
}
std::vector<std::string> takeNotes() {
  std::lock_guard held(noteLock);
  return std::exchange(notes, {});
}

// A terminal of the test's own: the driver gets the slave side, the test reads everything
// the driver sends from the master side (so the terminal never blocks) and types into it.
class Pty {
 public:
  Pty(int cols, int rows) {
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd wait{master_, POLLIN, 0};
        if (::poll(&wait, 1, 20) <= 0) continue;
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        {
          std::lock_guard held(lock_);
          output_.append(buffer, static_cast<std::size_t>(n));
        }
        appended_.notify_all();
      }
    });
  }
  ~Pty() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  bool ok() const { return master_ >= 0; }
  int slave() const { return slave_; }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  void resize(int cols, int rows) {
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  void hangUp() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    ::close(master_);
    master_ = -1;
  }
  std::string output() {
    std::lock_guard held(lock_);
    return output_;
  }
  // Until what the driver sent holds text (false when it does not in time).
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock held(lock_);
    return appended_.wait_for(held, timeout,
                              [&] { return output_.find(text) != std::string::npos; });
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable appended_;
  std::string output_;
};

// Ends a thread's message loop (or its dialog) when the test leaves by any path, a failed
// ASSERT too: declared after the thread, it asks the thread to quit before it is joined.
class QuitOnExit {
 public:
  explicit QuitOnExit(HMQ hmq) : hmq_(hmq) {}
  ~QuitOnExit() { WinPostQueueMsg(hmq_, WM_QUIT, 0, 0); }
  QuitOnExit(const QuitOnExit&) = delete;
  QuitOnExit& operator=(const QuitOnExit&) = delete;

 private:
  HMQ hmq_;
};

bool contains(const Screen& screen, const std::string& text) {
  for (const std::string& row : screen)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

std::string joined(const Screen& screen) {
  std::string all;
  for (const std::string& row : screen) all += row + "\n";
  return all;
}

pm::DialogItemTemplate button(ULONG id, const char* text, SHORT x) {
  return {WC_BUTTON, id, text, x, 3, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON};
}

void registerTemplates() {
  const ULONG frameStyle = WS_VISIBLE | FS_DLGBORDER;
  const ULONG frameFlags = FCF_TITLEBAR | FCF_SYSMENU;
  pm::registerDialogTemplate(0, {kDialog,
                                 "Plain",
                                 10,
                                 10,
                                 200,
                                 60,
                                 frameStyle,
                                 frameFlags,
                                 {button(DID_OK, "OK", 5),
                                  button(DID_CANCEL, "Cancel", 50),
                                  {WC_BUTTON, kCheckBox, "Idle Time Priority", 5, 30, 86, 11,
                                   WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX}}});
  // A name as a file system may give it: an escape sequence, a byte that is not UTF-8 and
  // two double-width characters.
  pm::registerDialogTemplate(0, {kNamedDialog,
                                 "x\x1b]0;owned\x07y \xff \xE6\x97\xA5\xE6\x9C\xAC!",
                                 10,
                                 10,
                                 200,
                                 60,
                                 frameStyle,
                                 frameFlags,
                                 {button(DID_OK, "OK", 5)}});
  pm::registerMenuTemplate(
      0, {kMainWindow, {{301, "Dups_By_Name"}, {302, "Dups_By_Content"}, {305, "Exit"}}});
}

MRESULT dialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) note("command " + std::to_string(SHORT1FROMMP(mp1)));
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) note("menu " + std::to_string(SHORT1FROMMP(mp1)));
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class DialogThread {
 public:
  explicit DialogThread(ULONG id)
      : thread_([this, id](HAB, HMQ) {
          result_.set_value(WinDlgBox(HWND_DESKTOP, 0, dialogProc, 0, id, nullptr));
        }) {}
  // The dialog's answer, or DID_ERROR when it does not end in time (the test then fails).
  ULONG result() {
    if (future_.wait_for(20s) != std::future_status::ready) return DID_ERROR;
    ULONG value = future_.get();
    thread_.join();
    return value;
  }
  bool ended() { return future_.wait_for(0s) == std::future_status::ready; }

 private:
  std::promise<ULONG> result_;
  std::future<ULONG> future_ = result_.get_future();
  pmtest::PmThread thread_;
  QuitOnExit quit_{thread_.hmq()};
};

class TerminalDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TERM", "xterm-256color", 1);
    ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
    ASSERT_TRUE(pty_.ok());
    registerTemplates();
    takeNotes();
    os2::display::terminal::TerminalOptions options;
    options.inputFd = pty_.slave();
    options.outputFd = pty_.slave();
    driver_ = std::make_unique<TerminalDriver>(options);
    display::installDriver(driver_.get());
  }
  void TearDown() override {
    display::installDriver(nullptr);
    driver_.reset();
  }

  bool waitFor(const std::string& text) {
    return driver_->waitForScreen([&](const Screen& s) { return contains(s, text); }, 20s);
  }
  bool waitWithout(const std::string& text) {
    return driver_->waitForScreen([&](const Screen& s) { return !contains(s, text); }, 20s);
  }
  std::string screen() { return joined(driver_->lastScreen()); }

  Pty pty_{100, 30};
  std::unique_ptr<TerminalDriver> driver_;
};

TEST_F(TerminalDriverTest, KeysPressTheDialogsButtons) {
  struct Case {
    const char* keys;
    ULONG result;
  };
  const Case cases[] = {
      {"\r", DID_OK},        // the first button has the focus
      {"\t\r", DID_CANCEL},  // Tab to the next
      {"\t ", DID_CANCEL},   // Space presses too
      {"\x1b", DID_CANCEL},  // Escape
      {"\x1b"
       "c",
       DID_CANCEL},       // Alt and the mnemonic
      {"c", DID_CANCEL},  // the mnemonic alone where nothing takes typing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    DialogThread dialog(kDialog);
    ASSERT_TRUE(waitFor("[ Cancel ]")) << screen();
    ASSERT_TRUE(waitFor(" Plain ")) << screen();
    pty_.type(c.keys);
    EXPECT_EQ(dialog.result(), c.result) << screen();
    ASSERT_TRUE(waitWithout(" Plain ")) << screen();
  }
}

TEST_F(TerminalDriverTest, AClickPressesTheButtonUnderIt) {
  DialogThread dialog(kDialog);
  ASSERT_TRUE(waitFor("[ Cancel ]")) << screen();
  Screen shown = driver_->lastScreen();
  int row = -1, column = -1;
  for (std::size_t y = 0; y < shown.size() && row < 0; ++y) {
    std::size_t at = shown[y].find("Cancel");
    if (at == std::string::npos) continue;
    row = static_cast<int>(y);
    // Cells, not bytes: the line drawing before it takes three bytes a cell.
    column = 0;
    for (std::size_t i = 0; i < at; ++i)
      if ((static_cast<unsigned char>(shown[y][i]) & 0xC0) != 0x80) ++column;
  }
  ASSERT_GE(row, 0);
  // A press of the first button as an xterm reports it (SGR mouse mode): ESC [ < button ;
  // column ; row M, counted from 1.
  pty_.type("\x1b[<0;" + std::to_string(column + 1) + ";" + std::to_string(row + 1) + "M");
  EXPECT_EQ(dialog.result(), DID_CANCEL) << screen();
}

TEST_F(TerminalDriverTest, SpaceTogglesTheCheckBox) {
  DialogThread dialog(kDialog);
  ASSERT_TRUE(waitFor("[ ] Idle Time Priority")) << screen();
  pty_.type("\t\t ");
  ASSERT_TRUE(waitFor("[x] Idle Time Priority")) << screen();
  pty_.type("\x1b");
  EXPECT_EQ(dialog.result(), DID_CANCEL);
}

TEST_F(TerminalDriverTest, NoByteOfANameReachesTheTerminalAsACommand) {
  DialogThread dialog(kNamedDialog);
  ASSERT_TRUE(waitFor("x\uFFFD]0;owned\uFFFDy \uFFFD \u65E5\u672C!")) << screen();
  // What the terminal was sent, once the drawing has come through the pty.
  EXPECT_TRUE(pty_.waitForOutput("\xE6\x97\xA5\xE6\x9C\xAC", 20s))
      << "wide characters are sent as UTF-8";
  std::string sent = pty_.output();
  EXPECT_EQ(sent.find("\x1b]0;owned"), std::string::npos);
  EXPECT_EQ(sent.find('\x07'), std::string::npos);
  EXPECT_EQ(sent.find('\xff'), std::string::npos);
  pty_.type("\r");
  EXPECT_EQ(dialog.result(), DID_OK);
}

TEST_F(TerminalDriverTest, AMessageBoxHoldsTheKeysUntilItIsAnswered) {
  DialogThread dialog(kDialog);
  ASSERT_TRUE(waitFor("[ Cancel ]")) << screen();
  std::promise<ULONG> answer;
  pmtest::PmThread asker([&](HAB, HMQ) {
    answer.set_value(
        WinMessageBox(HWND_DESKTOP, 0, "Delete them all?", "Question", 0, MB_OKCANCEL));
  });
  QuitOnExit quit(asker.hmq());
  ASSERT_TRUE(waitFor("Delete them all?")) << screen();
  pty_.type("\t\r");  // in the box: to Cancel, and press it
  std::future<ULONG> answered = answer.get_future();
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready) << screen();
  EXPECT_EQ(answered.get(), MBID_CANCEL);
  EXPECT_FALSE(dialog.ended()) << "the keys for the box reached the dialog";
  EXPECT_TRUE(takeNotes().empty());
  ASSERT_TRUE(waitWithout("Delete them all?")) << screen();
  pty_.type("\x1b");
  EXPECT_EQ(dialog.result(), DID_CANCEL);
}

TEST_F(TerminalDriverTest, TheActionBarTakesF10TheArrowsEnterAndAltWithALetter) {
  std::promise<HWND> made;
  pmtest::PmThread owner([&](HAB hab, HMQ) {
    WinRegisterClass(hab, "TerminalTestClient", clientProc, 0, 0);
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "TerminalTestClient", "Main", 0, 0,
                                    kMainWindow, &client);
    WinSetWindowPos(frame, HWND_TOP, 10, 10, 400, 200, SWP_SIZE | SWP_MOVE);
    WinShowWindow(frame, TRUE);
    made.set_value(frame);
    pmtest::runLoop(hab);
    WinDestroyWindow(frame);
  });
  QuitOnExit quit(owner.hmq());
  made.get_future().get();
  ASSERT_TRUE(waitFor("Dups_By_Content")) << screen();
  pty_.type(std::string(kF10) + kRight + "\r");
  ASSERT_TRUE(pm::view::waitFor([] { return !notes.empty(); }, 20s));
  EXPECT_EQ(takeNotes(), std::vector<std::string>{"menu 302"});
  pty_.type(
      "\x1b"
      "e");  // Alt+E: Exit
  ASSERT_TRUE(pm::view::waitFor([] { return !notes.empty(); }, 20s));
  EXPECT_EQ(takeNotes(), std::vector<std::string>{"menu 305"});
}

TEST_F(TerminalDriverTest, TheLogPaneScrollsWithTheKeysAUserExpects) {
  std::promise<HWND> made;
  HWND mle = 0;
  pmtest::PmThread owner([&](HAB hab, HMQ) {
    WinRegisterClass(hab, "TerminalTestLog", clientProc, 0, 0);
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU;
    HWND client = 0;
    HWND frame =
        WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "TerminalTestLog", "Log", 0, 0, 0, &client);
    WinSetWindowPos(frame, HWND_TOP, 10, 10, 400, 200, SWP_SIZE | SWP_MOVE);
    mle = WinCreateWindow(client, WC_MLE, nullptr, WS_VISIBLE | MLS_VSCROLL | MLS_READONLY, 0, 0,
                          400, 200, client, HWND_TOP, 1, nullptr, nullptr);
    std::string text;
    for (int i = 100; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
    WinSendMsg(mle, MLM_INSERT, MPFROMP(text.c_str()), 0);  // the caret ends after it
    WinShowWindow(frame, TRUE);
    made.set_value(frame);
    pmtest::runLoop(hab);
    WinDestroyWindow(frame);
  });
  QuitOnExit quit(owner.hmq());
  made.get_future().get();
  ASSERT_TRUE(waitFor("line 199")) << screen();  // the view follows the caret to the end
  EXPECT_EQ(screen().find("line 100"), std::string::npos);
  pty_.type("\x1bOH");  // Home
  ASSERT_TRUE(waitFor("line 100")) << screen();
  EXPECT_EQ(screen().find("line 199"), std::string::npos);
  // The notice of the insertion may come after a drawing that showed it and after the key:
  // it does not take the view back to the caret.
  unsigned long drawn = driver_->drawCount();
  driver_->mleChanged(mle, display::mleText | display::mleSelection | display::mleFirstChar);
  ASSERT_TRUE(
      driver_->waitForScreen([&](const Screen&) { return driver_->drawCount() > drawn; }, 20s));
  EXPECT_TRUE(contains(driver_->lastScreen(), "line 100")) << screen();
  pty_.type("\x1b[6~");  // PgDn
  ASSERT_TRUE(waitWithout("line 100 ")) << screen();
  pty_.type("\x1bOB");  // Down
  ASSERT_TRUE(waitWithout("line 101 ")) << screen();
  pty_.type("\x1b[5~");  // PgUp
  ASSERT_TRUE(waitFor("line 101 ")) << screen();
  pty_.type("\x1bOF");  // End
  ASSERT_TRUE(waitFor("line 199")) << screen();
}

TEST_F(TerminalDriverTest, TheWaitPointerShowsAsABusyMarkInTheTitleLine) {
  DialogThread dialog(kDialog);
  ASSERT_TRUE(waitFor(" Plain ")) << screen();
  EXPECT_EQ(screen().find("[Busy]"), std::string::npos);
  HPOINTER arrow = WinQueryPointer(HWND_DESKTOP);
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
  ASSERT_TRUE(waitFor("[Busy]")) << screen();
  WinSetPointer(HWND_DESKTOP, arrow);
  ASSERT_TRUE(waitWithout("[Busy]")) << screen();
  pty_.type("\x1b");
  EXPECT_EQ(dialog.result(), DID_CANCEL);
}

TEST_F(TerminalDriverTest, TheHelpWindowGoesFromTopicToTopicAndClosesWithEscape) {
  driver_->showHelp("Zorvak Help", "Contents",
                    "Using Zorvak\n============\nfirst\n\nTHE ACTION BAR\nsecond\n");
  ASSERT_TRUE(waitFor("Topic 1/2")) << screen();
  EXPECT_TRUE(waitFor(" Zorvak Help "));
  pty_.type("\t");
  ASSERT_TRUE(waitFor("Topic 2/2")) << screen();
  pty_.type("\x1b");
  ASSERT_TRUE(waitWithout("Zorvak Help")) << screen();
}

TEST_F(TerminalDriverTest, AShrunkTerminalStillShowsTheWholeDialog) {
  DialogThread dialog(kDialog);
  ASSERT_TRUE(waitFor("[ Cancel ]")) << screen();
  pty_.resize(40, 12);
  driver_->terminalResized();  // what SIGWINCH does
  ASSERT_TRUE(driver_->waitForScreen(
      [](const Screen& s) {
        return s.size() == 12 && s[0].size() >= 40 && contains(s, " Plain ") &&
               contains(s, "[ Cancel ]") && contains(s, "Idle Time");
      },
      20s))
      << screen();
  pty_.type("\x1b");
  EXPECT_EQ(dialog.result(), DID_CANCEL);
}

TEST_F(TerminalDriverTest, ATerminalThatGoesAwayEndsTheProgramAsAShutdownDoes) {
  std::promise<void> ended;
  pmtest::PmThread loop([&](HAB hab, HMQ) {
    pmtest::runLoop(hab);  // until WM_QUIT
    ended.set_value();
  });
  QuitOnExit quit(loop.hmq());
  ASSERT_TRUE(driver_->waitForScreen([](const Screen& s) { return !s.empty(); }, 20s));
  pty_.hangUp();
  EXPECT_EQ(ended.get_future().wait_for(20s), std::future_status::ready);
}

}  // namespace
