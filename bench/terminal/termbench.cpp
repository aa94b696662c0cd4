// zorvak_bench_terminal: the real zorvak in a terminal of its own (a pty), measured from outside.
//
//   start-up        from the start of the process to the main window's action bar on screen
//   keypress        from a Down key in a results page of 1000 rows to the last byte of what
//                   the terminal is sent for it (and to its first byte)
//   scrolling       the bytes sent paging (PgDn) and stepping (Down) through the page end to
//                   end, against the bytes of a full repaint (Ctrl+L) of every screen shown
//
// zorvak_bench_terminal [--rounds N] [--cols C] [--rows R]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Terminal {
  int master = -1;
  pid_t pid = -1;
  std::string seen;  // everything sent so far
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Reads what the program sends until `quiet` passes without a byte; the time of the last.
Clock::time_point drain(Terminal& t, std::chrono::milliseconds quiet, std::size_t* bytes = nullptr,
                        Clock::time_point* first = nullptr) {
  Clock::time_point last = Clock::now();
  bool any = false;
  char buffer[65536];
  for (;;) {
    pollfd wait{t.master, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(quiet.count())) <= 0) break;
    ssize_t n = ::read(t.master, buffer, sizeof buffer);
    if (n <= 0) break;
    last = Clock::now();
    if (!any && first) *first = last;
    any = true;
    t.seen.append(buffer, static_cast<std::size_t>(n));
    if (bytes) *bytes += static_cast<std::size_t>(n);
  }
  return last;
}

// Reads until the text has been sent (or 20 s pass).
bool waitFor(Terminal& t, const std::string& text, std::size_t from = 0) {
  auto until = Clock::now() + std::chrono::seconds(20);
  char buffer[65536];
  while (Clock::now() < until) {
    if (t.seen.find(text, from) != std::string::npos) return true;
    pollfd wait{t.master, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    ssize_t n = ::read(t.master, buffer, sizeof buffer);
    if (n <= 0) return false;
    t.seen.append(buffer, static_cast<std::size_t>(n));
  }
  return t.seen.find(text, from) != std::string::npos;
}

void type(Terminal& t, const std::string& keys) {
  if (::write(t.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    std::perror("write");
}

Terminal start(const fs::path& root, int cols, int rows) {
  Terminal t;
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  t.pid = ::forkpty(&t.master, nullptr, nullptr, &size);
  if (t.pid == 0) {
    fs::current_path(root / "work");
    for (const char* dir :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
      ::setenv(dir, (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv("ZORVAK_DRIVES", ("C=" + (root / "drive").string()).c_str(), 1);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execl(ZORVAK_PROGRAM, "zorvak", "--display=terminal", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return t;
}

void stop(Terminal& t) {
  ::kill(t.pid, SIGTERM);
  drain(t, std::chrono::milliseconds(200));
  ::waitpid(t.pid, nullptr, 0);
  ::close(t.master);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, cols = 120, rows = 40;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (option == "--rounds") rounds = value;
    if (option == "--cols") cols = value;
    if (option == "--rows") rows = value;
  }
  fs::path root = fs::temp_directory_path() / ("zorvak-termbench-" + std::to_string(::getpid()));
  struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
      std::error_code ignored;  // what cannot be removed stays: a temporary directory
      fs::remove_all(path, ignored);
    }
  } removed{root};
  for (const char* dir : {"home", "runtime", "work", "drive/a", "drive/b"})
    fs::create_directories(root / dir);
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // 500 pairs of copies: a results page of 1000 rows.
  for (int i = 0; i < 500; ++i) {
    std::string content =
        "file " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x');
    std::string name = "file" + std::to_string(1000 + i) + ".dat";
    std::ofstream(root / "drive" / "a" / name) << content;
    std::ofstream(root / "drive" / "b" / name) << content;
  }

  std::vector<double> startup;
  for (int r = 0; r < rounds; ++r) {
    auto began = Clock::now();
    Terminal t = start(root, cols, rows);
    if (!waitFor(t, "ups_By_Name")) {
      std::fprintf(stderr, "no main window\n");
      return 1;
    }
    startup.push_back(ms(Clock::now() - began));
    stop(t);
  }
  std::printf("start-up to the main window: median %.1f ms over %d runs\n", median(startup),
              rounds);

  Terminal t = start(root, cols, rows);
  waitFor(t, "ups_By_Name");
  drain(t, std::chrono::milliseconds(200));
  type(t,
       "\x1b"
       "c");  // Alt+C: by content
  if (!waitFor(t, "Duplicate Files By Content")) return 1;
  drain(t, std::chrono::milliseconds(500));

  // Keypress to draw: Down, one at a time, each answered before the next.
  std::vector<double> last, first;
  for (int i = 0; i < 50 * rounds; ++i) {
    auto sent = Clock::now();
    Clock::time_point firstByte = sent;
    type(t, i % 2 ? "\x1bOA" : "\x1bOB");
    Clock::time_point lastByte = drain(t, std::chrono::milliseconds(30), nullptr, &firstByte);
    last.push_back(ms(lastByte - sent));
    first.push_back(ms(firstByte - sent));
  }
  std::printf(
      "keypress (Down/Up) in a page of 1000 rows: first byte median %.2f ms, drawn (last byte) "
      "median %.2f ms, "
      "slowest %.2f ms\n",
      median(first), median(last), *std::max_element(last.begin(), last.end()));

  // Scrolling end to end against a full repaint of every screen.
  auto scroll = [&](const char* key, int steps, const char* what) {
    type(t, "\x1bOH");  // Home
    drain(t, std::chrono::milliseconds(100));
    std::size_t scrolled = 0, repainted = 0;
    for (int i = 0; i < steps; ++i) {
      type(t, key);
      drain(t, std::chrono::milliseconds(15), &scrolled);
      type(t, "\x0c");  // Ctrl+L: the same screen drawn whole
      drain(t, std::chrono::milliseconds(15), &repainted);
    }
    std::printf(
        "%s through the page: %zu bytes sent, full repaints of the same %d screens %zu bytes: "
        "%.2fx\n",
        what, scrolled, steps, repainted,
        repainted ? static_cast<double>(scrolled) / static_cast<double>(repainted) : 0);
  };
  scroll("\x1b[6~", 1000 / std::max(1, rows - 8) + 1, "PgDn");
  scroll("\x1bOB", 1000, "Down");
  stop(t);
  return 0;
}
