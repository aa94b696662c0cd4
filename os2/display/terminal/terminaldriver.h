// The text terminal display driver: shows pm's windows in a terminal with ncurses and
// reports the user's keys and clicks.
//
// One thread of the driver's own owns the terminal, as Qt's thread owns its windows. Every
// notification only queues a hint for it and wakes it; the thread then re-reads pm's view,
// draws the whole screen into a Canvas (desk.h) and lets ncurses send what changed, so
// changes that come faster than the terminal takes them fold into one picture. Input goes
// back only through pm::input. When the terminal goes away (the SSH connection dropped) or
// the user presses Ctrl+C, the program is asked to end as at a system shutdown: WM_QUIT to
// every queue. The terminal is restored (endwin) when the driver goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os2/pm/driver.h"

namespace os2::display::terminal {

struct TerminalOptions {
  int inputFd = 0;  // the terminal, not owned
  int outputFd = 1;
  // A pipe whose text (what the process wrote to standard error meanwhile) the driver keeps
  // instead of letting it break the screen; -1 for none. Not owned.
  int messagesFd = -1;
  // Runs once on the terminal's thread, after the first window has been drawn.
  std::function<void()> firstWindowShown;
};

class TerminalDriver final : public ::display::Driver {
 public:
  // Takes the terminal over (ncurses on the two descriptors) and starts drawing; isOpen()
  // tells whether ncurses could take it (TERM names a terminal it knows).
  explicit TerminalDriver(TerminalOptions options);
  // Stops the thread and gives the terminal back as it was. Uninstall the driver first.
  ~TerminalDriver() override;
  TerminalDriver(const TerminalDriver&) = delete;
  TerminalDriver& operator=(const TerminalDriver&) = delete;

  void windowCreated(HWND hwnd) override;
  void windowDestroyed(HWND hwnd) override;
  void windowShown(HWND hwnd, bool visible) override;
  void windowMoved(HWND hwnd) override;
  void windowTextChanged(HWND hwnd) override;
  void windowEnabled(HWND hwnd, bool enabled) override;
  void buttonChanged(HWND hwnd) override;
  void mleChanged(HWND hwnd, unsigned mleChanges) override;
  void containerChanged(HWND hwnd, unsigned containerChanges) override;
  void messageBoxOpened(HWND box) override;
  void messageBoxClosed(HWND box) override;
  void pointerChanged() override;
  void beep(ULONG frequency, ULONG duration) override;
  void showHelp(const std::string& windowTitle, const std::string& panelTitle,
                const std::string& panelText) override;
  SIZEL characterSize() const override;
  RECTL frameInsets(ULONG frameFlags) const override;

  bool isOpen() const { return open_; }

  // The terminal changed its size (SIGWINCH); safe from a signal handler.
  void terminalResized();

  // For tests: waits until a drawn screen (its rows as text) satisfies the predicate; false
  // when the timeout passes first. The predicate runs on the caller's thread.
  bool waitForScreen(const std::function<bool(const std::vector<std::string>&)>& predicate,
                     std::chrono::milliseconds timeout);
  std::vector<std::string> lastScreen() const;
  // What the process wrote to the messages pipe so far.
  std::string messages() const;
  // The number of screens drawn so far.
  unsigned long drawCount() const;

  struct State;

 private:
  void post(std::function<void()> task);
  void wake();

  std::unique_ptr<State> state_;
  bool open_ = false;
};

}  // namespace os2::display::terminal
