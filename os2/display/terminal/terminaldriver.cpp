/*
 * Runs a curses screen on a thread of its own and passes work to it from other threads. Callers
 * leave tasks in a locked queue and write a byte to a pipe; the thread's loop takes the tasks,
 * applies a pending resize, draws if something changed, then sleeps in poll until the wake pipe,
 * the terminal or the messages pipe has something. The curses calls and the desk belong to that
 * thread, while the last screen's text, the draw count and the kept messages are shared under one
 * lock. The constructor waits until the thread has tried to open the terminal, and the destructor
 * stops and joins it.
 */
#include "os2/display/terminal/terminaldriver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <map>

#include "os2/display/terminal/canvas.h"
#include "os2/display/terminal/desk.h"
#include "os2/display/terminal/layout.h"
#include "os2/pm/model.h"
#include "os2/pm/pmqueue.h"

#include <curses.h>  // last: its macros (OK, ERR, beep...) would shadow names above

namespace os2::display::terminal {

struct TerminalDriver::State {
  TerminalOptions options;
  int wakeRead = -1;
  int wakeWrite = -1;
  // Outside the lock because the signal handler sets it, and a handler must not wait for a mutex.
  std::atomic<bool> resized{false};
  std::thread thread;
  std::promise<bool> opened;  // set once the thread has the terminal (or could not take it)

  mutable std::mutex lock;  // guards what follows
  std::condition_variable drawn;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::vector<std::string> screen;
  unsigned long draws = 0;
  std::string messages;

  // Terminal thread only.
  SCREEN* terminal = nullptr;
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  bool unicode = false;
  bool colours = false;
  bool inputGone = false;
  bool shownFirst = false;
  // Colour pairs made so far, by foreground and background. A pair is never redefined, so cells
  // already on the screen keep their colours.
  std::map<std::pair<int, int>, short> pairs;
  std::unique_ptr<Desk> desk;

  void run();
  void open();
  void close();
  void drawScreen();
  void readInput();
  void handle(wint_t ch, int kind);
  void readMessages();
  attr_t attributesOf(const Paint& paint, short& pair);
};

namespace {

// Ends when the read fails on an empty pipe, so the descriptor must be non-blocking; otherwise the
// terminal thread would hang here.
void drainPipe(int fd) {
  char buffer[256];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// Looks at the locale now set for the process, so setlocale must have run before the driver is
// made. "en_US.UTF-8" is lowered to "en_us.utf-8" and matches; plain "C" does not.
bool isUtf8Locale() {
  const char* lang = std::setlocale(LC_CTYPE, nullptr);
  std::string name = lang ? lang : "";
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

// The WACS_ characters are filled in when curses sets up a terminal, so this is of use only after
// open(). Null means an ordinary glyph, which drawScreen() builds itself.
const cchar_t* lineCharacter(char32_t c) {
  switch (c) {
    case line::kHorizontal: return WACS_HLINE;
    case line::kVertical: return WACS_VLINE;
    case line::kTopLeft: return WACS_ULCORNER;
    case line::kTopRight: return WACS_URCORNER;
    case line::kBottomLeft: return WACS_LLCORNER;
    case line::kBottomRight: return WACS_LRCORNER;
    case line::kBlock: return WACS_BLOCK;
    case line::kShade: return WACS_CKBOARD;
    default: return nullptr;
  }
}

}  // namespace

// ---- The terminal's thread ----------------------------------------------------------------

void TerminalDriver::State::open() {
  unicode = isUtf8Locale();
  in = ::fdopen(::dup(options.inputFd), "r");
  out = ::fdopen(::dup(options.outputFd), "w");
  // How many milliseconds curses waits after an Escape byte for the rest of a function key's
  // sequence. A longer wait would make the Escape key itself feel slow.
  set_escdelay(25);
  terminal = newterm(nullptr, out, in);
  if (!terminal) return;
  set_term(terminal);
  // In raw mode Ctrl+C raises no signal but arrives as character 3, which handle() turns into a
  // shutdown request.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // readInput() and the Escape case read until ERR; without this they would block and stop all
  // drawing.
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  colours = has_colors();
  if (colours) {
    start_color();
    use_default_colors();
  }
  mousemask(BUTTON1_PRESSED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
  // No waiting to join press and release into a click: a press is reported at once, which is what
  // the mask above asks for.
  mouseinterval(0);
  struct winsize size {};
  if (::ioctl(options.outputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);
  // Made only once the terminal is open. If newterm failed, desk stays null, and run() then never
  // runs a task that could use it.
  desk = std::make_unique<Desk>(unicode);
}

void TerminalDriver::State::close() {
  if (terminal) {
    curs_set(1);
    endwin();
    // The screen still uses both streams, so it goes before they are closed.
    delscreen(terminal);
    terminal = nullptr;
  }
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  in = out = nullptr;
}

attr_t TerminalDriver::State::attributesOf(const Paint& paint, short& pair) {
  attr_t attributes = A_NORMAL;
  if (paint.attributes & bold) attributes |= A_BOLD;
  if (paint.attributes & reverse) attributes |= A_REVERSE;
  if (paint.attributes & underline) attributes |= A_UNDERLINE;
  pair = 0;
  Colour fg = paint.fg;
  Colour bg = paint.bg;
  // Shading replaces whatever colours the paint carries.
  if (paint.attributes & shade) {
    if (colours) {
      fg = Colour::black;
      bg = Colour::cyan;
    } else {
      attributes |= A_BOLD;  // no colour: shaded groups stand out in bold
    }
  }
  if (colours && (fg != Colour::defaultColour || bg != Colour::defaultColour)) {
    auto key = std::make_pair(static_cast<int>(fg), static_cast<int>(bg));
    auto it = pairs.find(key);
    // Pair 0 is the terminal's own colours, so numbering starts at 1. With 64 pairs, 1 to 63 are
    // handed out; a further combination finds 63 + 1 < 64 false and is drawn with pair 0.
    if (it == pairs.end() && static_cast<int>(pairs.size()) + 1 < COLOR_PAIRS) {
      short number = static_cast<short>(pairs.size() + 1);
      init_pair(number, static_cast<short>(fg), static_cast<short>(bg));
      it = pairs.emplace(key, number).first;
    }
    if (it != pairs.end()) pair = it->second;
  }
  return attributes;
}

void TerminalDriver::State::drawScreen() {
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  Canvas canvas(cols, rows, unicode);
  desk->draw(canvas);
  for (int y = 0; y < canvas.rows(); ++y) {
    for (int x = 0; x < canvas.cols(); ++x) {
      const Cell& cell = canvas.at(x, y);
      if (cell.glyph.width == 0) continue;
      short pair = 0;
      attr_t attributes = attributesOf(cell.paint, pair);
      cchar_t shown;
      if (const cchar_t* lineChar = lineCharacter(cell.glyph.base)) {
        wchar_t text[CCHARW_MAX + 1] = {};
        attr_t lineAttributes = 0;
        short linePair = 0;
        // The line character may carry attributes of its own, such as the alternate character set,
        // so it is taken apart and put together again with the cell's attributes added.
        getcchar(lineChar, text, &lineAttributes, &linePair, nullptr);
        setcchar(&shown, text, lineAttributes | attributes, pair, nullptr);
      } else {
        wchar_t text[4] = {static_cast<wchar_t>(cell.glyph.base),
                           static_cast<wchar_t>(cell.glyph.marks[0]),
                           static_cast<wchar_t>(cell.glyph.marks[1]), 0};
        if (!text[1]) text[2] = 0;
        setcchar(&shown, text, attributes, pair, nullptr);
      }
      mvwadd_wch(stdscr, y, x, &shown);
    }
  }
  // Adding characters moves the curses cursor, so it is placed after the last cell and before the
  // refresh.
  if (std::optional<CursorPlace> place = desk->cursor()) {
    curs_set(1);
    wmove(stdscr, place->y, place->x);
  } else {
    curs_set(0);
  }
  wnoutrefresh(stdscr);
  doupdate();
  std::vector<std::string> text;
  text.reserve(static_cast<std::size_t>(canvas.rows()));
  for (int y = 0; y < canvas.rows(); ++y) text.push_back(canvas.rowText(y));
  {
    // The rows were built outside the lock. Text and count change together, so a waiter that sees
    // a new count also sees its screen.
    std::lock_guard held(lock);
    screen = std::move(text);
    ++draws;
  }
  drawn.notify_all();
}

void TerminalDriver::State::handle(wint_t ch, int kind) {
  auto send = [&](Key::Code code) { desk->key(Key{code}); };
  if (kind == KEY_CODE_YES) {
    switch (ch) {
      case KEY_UP: send(Key::up); return;
      case KEY_DOWN: send(Key::down); return;
      case KEY_LEFT: send(Key::left); return;
      case KEY_RIGHT: send(Key::right); return;
      case KEY_PPAGE: send(Key::pageUp); return;
      case KEY_NPAGE: send(Key::pageDown); return;
      case KEY_HOME: send(Key::home); return;
      case KEY_END: send(Key::end); return;
      case KEY_BTAB: send(Key::backTab); return;
      case KEY_DC: send(Key::deleteKey); return;
      case KEY_BACKSPACE: send(Key::backspace); return;
      case KEY_ENTER: send(Key::enter); return;
      case KEY_F(6): send(Key::F6); return;
      case KEY_F(10): send(Key::F10); return;
      case KEY_F(52): send(Key::closeWindow); return;  // Alt+F4 as xterm reports it
      case KEY_RESIZE: return;                         // drawn anew below
      case KEY_MOUSE: {
        MEVENT event{};
        if (getmouse(&event) != OK) return;
        if (event.bstate & BUTTON1_PRESSED) desk->click(event.x, event.y);
        if (event.bstate & BUTTON4_PRESSED) desk->wheel(event.x, event.y, -3);
        if (event.bstate & BUTTON5_PRESSED) desk->wheel(event.x, event.y, 3);
        return;
      }
      default: return;
    }
  }
  switch (ch) {
    case 27: {
      // Escape, or Alt with the key that follows at once.
      wint_t next = 0;
      // Does not block: ERR means that nothing followed. Escape then "x" gives the character x
      // with the Alt flag set.
      int nextKind = wget_wch(stdscr, &next);
      if (nextKind == OK && next >= 32 && next != 127) {
        desk->key(Key{Key::character, static_cast<char32_t>(next), true});
      } else if (nextKind == KEY_CODE_YES && next == KEY_F(4)) {
        send(Key::closeWindow);
      } else {
        send(Key::escape);
        // What followed was a key of its own. Escape then Tab (9, below 32) sends escape, then
        // tab.
        if (nextKind != ERR) handle(next, nextKind);
      }
      return;
    }
    case '\t': send(Key::tab); return;
    case '\r':
    case '\n': send(Key::enter); return;
    case 127:
    case 8: send(Key::backspace); return;
    case 3: pm::postShutdown(); return;      // Ctrl+C: as the interrupt signal would
    // Takes effect at the next refresh, which comes because run() draws after every readInput().
    case 12: clearok(stdscr, TRUE); return;  // Ctrl+L: the whole screen again
    default:
      if (ch >= 32) desk->key(Key{Key::character, static_cast<char32_t>(ch)});
      return;
  }
}

// Reads until nothing is left, since curses may already hold characters in its own queue, where
// poll cannot see them.
void TerminalDriver::State::readInput() {
  for (;;) {
    wint_t ch = 0;
    int kind = wget_wch(stdscr, &ch);
    if (kind == ERR) return;
    handle(ch, kind);
  }
}

void TerminalDriver::State::readMessages() {
  char buffer[4096];
  // One read for each time poll reports data, so this does not block; any remainder makes poll
  // return again.
  ssize_t n = ::read(options.messagesFd, buffer, sizeof buffer);
  if (n <= 0) return;
  std::lock_guard held(lock);
  // Past 1 MiB the text is dropped but still read, so that a full pipe does not block whoever
  // writes to standard error. The last append may pass the limit by up to 4095 bytes.
  if (messages.size() < (1u << 20)) messages.append(buffer, static_cast<std::size_t>(n));
}

void TerminalDriver::State::run() {
  open();
  opened.set_value(terminal != nullptr);
  bool dirty = true;
  for (;;) {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard held(lock);
      // Tasks still queued at this point are dropped without being run.
      if (stopping) break;
      // Tasks run after the lock is released, so they may call post() themselves. Ten
      // notifications that arrive during one draw are taken here together and lead to a single new
      // draw.
      work.swap(tasks);
    }
    if (!terminal) {  // no terminal to show on: wait to be stopped
      struct pollfd wakeOnly {
        wakeRead, POLLIN, 0
      };
      ::poll(&wakeOnly, 1, -1);
      drainPipe(wakeRead);
      continue;
    }
    for (auto& task : work) {
      task();
      dirty = true;
    }
    // The flag is cleared before the size is read, so a resize that comes in between sets it again
    // and gets another pass.
    if (resized.exchange(false)) {
      struct winsize size {};
      if (::ioctl(options.outputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
      wclear(stdscr);  // everything again: the terminal may have moved what it showed
      dirty = true;
    }
    if (dirty) {
      drawScreen();
      dirty = false;
      // Going back to the top also picks up tasks posted meanwhile, before the next draw.
      if (desk->replayWaitingKeys()) {
        dirty = true;
        continue;  // drawn again before waiting
      }
      if (!shownFirst && options.firstWindowShown && desk->drewWindow()) {
        shownFirst = true;
        options.firstWindowShown();
      }
    }
    // poll skips a descriptor of -1. Once the terminal has hung up it would report that without
    // end, and the loop would spin.
    struct pollfd fds[3] = {{wakeRead, POLLIN, 0},
                            {inputGone ? -1 : options.inputFd, POLLIN, 0},
                            {options.messagesFd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;  // a signal: look again
    // Drained before the queue is looked at again. post() queues first and writes afterwards, so a
    // byte removed here belongs to a task the next pass finds.
    if (fds[0].revents) drainPipe(wakeRead);
    if (fds[2].revents & POLLIN) readMessages();
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // The terminal went away (a dropped connection): end as at a system shutdown.
      inputGone = true;
      pm::postShutdown();
    } else if (fds[1].revents & POLLIN) {
      readInput();
      dirty = true;
    }
  }
  close();
}

// ---- The driver ---------------------------------------------------------------------------

namespace {

std::atomic<TerminalDriver*> resizeTarget{nullptr};

// Does no more than set an atomic flag and write a byte. Taking the lock here could deadlock with
// the very thread the signal interrupted.
void terminalResizedSignal(int) {
  if (TerminalDriver* driver = resizeTarget.load()) driver->terminalResized();
}

// SIGWINCH on whichever thread takes it; ncurses leaves a handler of the program's alone.
void watchResizes() {
  struct sigaction action {};
  action.sa_handler = terminalResizedSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls elsewhere in the program resume. poll is not restarted even so, which
  // is why run() goes round again when it fails.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);
}

}  // namespace

TerminalDriver::TerminalDriver(TerminalOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  int fds[2];
  // Non-blocking at both ends: drainPipe() relies on it to finish, and wake() must not stall a
  // caller or the signal handler.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    state_->wakeRead = fds[0];
    state_->wakeWrite = fds[1];
  }
  resizeTarget = this;
  watchResizes();
  State* s = state_.get();
  std::future<bool> ready = s->opened.get_future();
  s->thread = std::thread([s] { s->run(); });
  // Blocks until run() has set the promise, so isOpen() is settled when the constructor returns.
  open_ = ready.get();
}

TerminalDriver::~TerminalDriver() {
  TerminalDriver* self = this;
  // Clears the target only if it is still this driver; a later one stays registered.
  resizeTarget.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard held(state_->lock);
    state_->stopping = true;
  }
  wake();
  // The thread polls the wake pipe until it ends, so the pipe is closed only after the join.
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->wakeRead);
  ::close(state_->wakeWrite);
}

void TerminalDriver::wake() {
  char byte = 1;
  // A full pipe already holds a wake-up: nothing is lost when this write fails.
  [[maybe_unused]] ssize_t written = ::write(state_->wakeWrite, &byte, 1);
}

void TerminalDriver::post(std::function<void()> task) {
  {
    std::lock_guard held(state_->lock);
    state_->tasks.push_back(std::move(task));
  }
  wake();
}

void TerminalDriver::terminalResized() {
  state_->resized = true;
  wake();
}

void TerminalDriver::windowCreated(HWND) {
  // An empty task is enough: run() marks the screen dirty for each task it takes.
  post([] {});
}
void TerminalDriver::windowDestroyed(HWND) {
  post([] {});
}

void TerminalDriver::windowShown(HWND hwnd, bool visible) {
  State* s = state_.get();
  post([s, hwnd, visible] {
    // Looked up when the task runs, not when it is posted, because the window may be gone by then.
    std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
    if (visible && view && view->parent == HWND_DESKTOP &&
        view->kind == pm::view::WindowKind::frame)
      s->desk->raise(hwnd);
  });
}

void TerminalDriver::windowMoved(HWND) {
  post([] {});
}
void TerminalDriver::windowTextChanged(HWND) {
  post([] {});
}
void TerminalDriver::windowEnabled(HWND, bool) {
  post([] {});
}
void TerminalDriver::buttonChanged(HWND) {
  post([] {});
}

void TerminalDriver::mleChanged(HWND, unsigned) {
  post([] {});  // drawn anew: the desk sees there what changed
}

void TerminalDriver::containerChanged(HWND, unsigned) {
  post([] {});
}
void TerminalDriver::messageBoxOpened(HWND) {
  post([] {});
}
void TerminalDriver::messageBoxClosed(HWND) {
  post([] {});
}
void TerminalDriver::pointerChanged() {
  post([] {});
}

void TerminalDriver::beep(ULONG, ULONG) {
  // The terminal's bell; a terminal has no tone of a given pitch and length.
  post([] { ::beep(); });
}

void TerminalDriver::showHelp(const std::string& windowTitle, const std::string& panelTitle,
                              const std::string& panelText) {
  State* s = state_.get();
  post([s, windowTitle, panelTitle, panelText] {
    s->desk->showHelp(windowTitle, panelTitle, panelText);
  });
}

SIZEL TerminalDriver::characterSize() const { return {kCellWidth, kCellHeight}; }

RECTL TerminalDriver::frameInsets(ULONG frameFlags) const {
  // The box's border and title line stand outside the window's rectangle, as a window
  // manager's decoration does; inside, only the action bar's line stands above the client.
  RECTL insets{0, 0, 0, 0};
  // One cell row, 10 pixels, for the action bar.
  if (frameFlags & FCF_MENU) insets.yTop = kCellHeight;
  return insets;
}

bool TerminalDriver::waitForScreen(
    const std::function<bool(const std::vector<std::string>&)>& predicate,
    std::chrono::milliseconds timeout) {
  // One deadline for the whole wait, however many screens are tried. The predicate runs at least
  // once, even with a timeout of zero.
  auto until = std::chrono::steady_clock::now() + timeout;
  std::unique_lock held(state_->lock);
  for (;;) {
    std::vector<std::string> screen = state_->screen;
    unsigned long seen = state_->draws;
    // The predicate runs unlocked, so it may call lastScreen() and does not hold up drawing. If
    // draw 6 arrives while it looks at screen 5, the counts differ and the wait below returns at
    // once.
    held.unlock();
    if (predicate(screen)) return true;
    held.lock();
    if (!state_->drawn.wait_until(held, until, [&] { return state_->draws != seen; })) return false;
  }
}

std::vector<std::string> TerminalDriver::lastScreen() const {
  std::lock_guard held(state_->lock);
  return state_->screen;
}

std::string TerminalDriver::messages() const {
  std::lock_guard held(state_->lock);
  return state_->messages;
}

unsigned long TerminalDriver::drawCount() const {
  std::lock_guard held(state_->lock);
  return state_->draws;
}

}  // namespace os2::display::terminal
