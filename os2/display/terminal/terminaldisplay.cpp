#include "os2/display/terminal/terminaldisplay.h"

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "os2/display/terminal/terminaldriver.h"
#include "os2/pm/driver.h"
#include "os2/pm/model.h"

namespace os2::display {
namespace {

// The display lives until the process ends: the program ends with exit(), from any state.
std::mutex liveLock;
terminal::TerminalDriver* liveDriver = nullptr;
int savedStderr = -1;
int messagesRead = -1;

// Restores the terminal; with liveLock held.
void stopLocked();

}  // namespace

bool terminalAvailable() {
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::string_view(term) == "dumb") return false;
  return ::isatty(0) && ::isatty(1);
}

const char* noTerminalMessage() {
  return "Zorvak cannot show its windows in a terminal: standard input and output must be a "
         "terminal and TERM must name it.";
}

bool startTerminal(std::function<void()> firstWindowShown) {
  std::lock_guard held(liveLock);
  if (liveDriver) return true;
  if (!terminalAvailable()) return false;
  std::setlocale(LC_CTYPE, "");  // names in the terminal's own encoding
  pm::view::topLevelWindows();   // the window system's state first, so it outlives us
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
    savedStderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[1]);
    messagesRead = pipeFds[0];
  }
  terminal::TerminalOptions options;
  options.inputFd = 0;
  options.outputFd = 1;
  options.messagesFd = messagesRead;
  options.firstWindowShown = std::move(firstWindowShown);
  liveDriver = new terminal::TerminalDriver(std::move(options));
  if (!liveDriver->isOpen()) {
    stopLocked();
    return false;
  }
  ::display::installDriver(liveDriver);
  std::atexit(stopTerminal);
  return true;
}

void stopTerminal() {
  std::lock_guard held(liveLock);
  stopLocked();
}

namespace {

void stopLocked() {
  if (!liveDriver) return;
  ::display::installDriver(nullptr);
  std::string messages = liveDriver->messages();
  delete liveDriver;  // endwin: the terminal as it was
  liveDriver = nullptr;
  if (savedStderr >= 0) {
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    savedStderr = -1;
    // Whatever the pipe still holds, then what was kept.
    char buffer[4096];
    ::fcntl(messagesRead, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(messagesRead, buffer, sizeof buffer)) > 0;)
      messages.append(buffer, static_cast<std::size_t>(n));
    ::close(messagesRead);
    messagesRead = -1;
  }
  for (std::size_t at = 0; at < messages.size();) {
    ssize_t n = ::write(2, messages.data() + at, messages.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

}  // namespace os2::display
