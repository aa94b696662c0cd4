#include "os2/ipc/channel.h"

#include "os2/dos/filedescriptor.h"
#include "os2/dos/layer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace os2::ipc {
namespace {

constexpr const char* kSocketName = "command.sock";
constexpr std::size_t kMaxRequest = 64;  // "COMMAND 65535\n" and room to spare
constexpr std::size_t kMaxAnswer = 256;
constexpr int kAnswerTimeoutSeconds = 2;
// Connections the listener holds while they send their requests; the oldest gives way to a
// newcomer beyond that.
constexpr std::size_t kMaxWaiting = 16;

ChannelError makeerror(std::string text) { return ChannelError{true, std::move(text)}; }

std::string errnotext(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

using Descriptor = os2::layer::FileDescriptor;

bool makeaddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Connects to the socket at path; errno tells why when the result is not valid.
Descriptor connectto(const std::string& path) {
  sockaddr_un address;
  if (!makeaddress(path, &address)) {
    errno = ENAMETOOLONG;
    return {};
  }
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return {};
  return fd;
}

bool peerissameuser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return length == sizeof credentials && credentials.uid == ::geteuid();
}

void settimeouts(int fd) {
  timeval timeout{kAnswerTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Reads one line of at most limit bytes (line feed included); false on a longer or
// unterminated line, a timeout or an error.
bool readline(int fd, std::size_t limit, std::string* line) {
  line->clear();
  char buffer[kMaxAnswer];
  while (line->size() < limit) {
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, limit - line->size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    line->append(buffer, static_cast<std::size_t>(got));
    const auto end = line->find('\n');
    if (end != std::string::npos) {
      if (end + 1 != line->size()) return false;  // one request per connection
      line->pop_back();
      return true;
    }
  }
  return false;
}

void writeall(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t put = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the peer went away; it cannot learn the answer anyway
    sent += static_cast<std::size_t>(put);
  }
}

// "COMMAND <id>" with a decimal id from 1 to 65535 and nothing else; 0 for anything else.
unsigned parserequest(const std::string& line) {
  constexpr std::string_view verb = "COMMAND ";
  if (line.size() <= verb.size() || line.compare(0, verb.size(), verb) != 0) return 0;
  const char* first = line.data() + verb.size();
  const char* last = line.data() + line.size();
  if (*first < '0' || *first > '9') return 0;
  unsigned value = 0;
  const auto [end, code] = std::from_chars(first, last, value);
  if (code != std::errc() || end != last || value == 0 || value > 65535) return 0;
  return value;
}

ChannelError checkdirectorystat(const std::string& directory, const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return makeerror(directory + " is not a directory");
  if (info.st_uid != ::geteuid()) return makeerror(directory + " belongs to another user");
  if ((info.st_mode & 077) != 0)
    return makeerror(directory + " can be entered by other users (its mode must be 0700)");
  return {};
}

// The answer to one complete request.
std::string answerto(const std::string& line, const CommandSink& sink) {
  const unsigned command = parserequest(line);
  if (command == 0) return "REFUSED only COMMAND <id> with an id from 1 to 65535 is accepted\n";
  return sink(command) ? "OK\n" : "REFUSED the window is gone\n";
}

// Answers are a line of a few dozen bytes, which a fresh socket's buffer always takes; a peer
// that has gone cannot learn the answer anyway.
void answer(int fd, const std::string& text) {
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

using Clock = std::chrono::steady_clock;

// An accepted connection whose request has not come in whole yet.
struct Waiting {
  Descriptor fd;
  std::string received;
  Clock::time_point deadline;
};

}  // namespace

// The listener serves every connection at once, each until its request is complete or its
// deadline passes, so that clients that connect and send nothing hold up nobody else.
struct Listener::State {
  std::string path;
  Descriptor listening;
  Descriptor wake;  // an eventfd that tells the listener thread to stop
  CommandSink sink;
  std::chrono::milliseconds requestdeadline;
  std::deque<Waiting> waiting;
  std::thread thread;

  // While another process serves the path: the watch on the socket's directory, how often to
  // try again regardless, and whether this one listens yet (under servingmutex).
  Descriptor directorywatch;
  std::chrono::milliseconds retry{0};
  std::mutex servingmutex;
  std::condition_variable servingchanged;
  bool serving = false;

  enum class Bound { listening, served, failed };
  Bound bind(ChannelError* error);

  void startedServing() {
    {
      std::lock_guard lock(servingmutex);
      serving = true;
    }
    servingchanged.notify_all();
  }

  // Waits until the path is free and listens there; false when told to stop first.
  bool takeOverWhenFree() {
    for (;;) {
      ChannelError error;
      if (bind(&error) == Bound::listening) {
        directorywatch.reset();
        startedServing();
        return true;
      }
      // Served still, or not usable for now: wait for a change in the directory (the socket
      // removed by the process that served it) or for the retry, which also finds a socket left
      // by a process that ended without removing it.
      pollfd waits[2] = {{wake.get(), POLLIN, 0}, {directorywatch.get(), POLLIN, 0}};
      const int count = directorywatch ? 2 : 1;
      const int ready = ::poll(waits, count, static_cast<int>(retry.count()));
      if (ready < 0 && errno != EINTR) return false;
      if (waits[0].revents != 0) return false;
      if (count == 2 && waits[1].revents != 0) {
        alignas(inotify_event) char events[4096];
        while (::read(directorywatch.get(), events, sizeof events) > 0) {
          // Any change is a reason to look again; which one does not matter.
        }
      }
    }
  }

  void accepted(Descriptor peer) {
    if (!peerissameuser(peer.get())) {
      answer(peer.get(), "REFUSED not the same user\n");
      return;
    }
    if (waiting.size() == kMaxWaiting) {
      answer(waiting.front().fd.get(), "REFUSED too many connections are waiting\n");
      waiting.pop_front();
    }
    waiting.push_back(Waiting{std::move(peer), {}, Clock::now() + requestdeadline});
  }

  // Reads what has come; true when the connection is done with (answered or gone).
  bool readrequest(Waiting& client) {
    char buffer[kMaxRequest];
    for (;;) {
      const ssize_t got = ::recv(client.fd.get(), buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (got > 0) client.received.append(buffer, static_cast<std::size_t>(got));
      const auto end = client.received.find('\n');
      // One line and nothing after it; a longer or unterminated request is refused.
      if (end != std::string::npos && end + 1 == client.received.size()) {
        client.received.pop_back();
        answer(client.fd.get(), answerto(client.received, sink));
        return true;
      }
      if (got <= 0 || end != std::string::npos || client.received.size() >= kMaxRequest) {
        answer(client.fd.get(), "REFUSED malformed request\n");
        return true;
      }
    }
  }

  int polltimeout() const {
    if (waiting.empty()) return -1;
    Clock::time_point nearest = waiting.front().deadline;
    for (const Waiting& client : waiting) nearest = std::min(nearest, client.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
  }

  void run() {
    if (!serving && !takeOverWhenFree()) return;
    std::vector<pollfd> waits;
    for (;;) {
      waits.assign({{listening.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}});
      for (const Waiting& client : waiting) waits.push_back({client.fd.get(), POLLIN, 0});
      if (::poll(waits.data(), waits.size(), polltimeout()) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents != 0) return;
      // The waiting connections first: those accepted below are not in waits yet.
      const Clock::time_point now = Clock::now();
      std::deque<Waiting> stillwaiting;
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        Waiting& client = waiting[i];
        if (waits[2 + i].revents != 0 && readrequest(client)) continue;
        if (now >= client.deadline) {
          answer(client.fd.get(), "REFUSED no request in time\n");
          continue;
        }
        stillwaiting.push_back(std::move(client));
      }
      waiting = std::move(stillwaiting);
      if (waits[0].revents & POLLIN) {
        for (;;) {
          Descriptor peer(
              ::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
          if (!peer) break;
          accepted(std::move(peer));
        }
      }
    }
  }
};

std::string channeldirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/zorvak";
  // Never a shared directory such as /tmp, where another user could take the name first.
  const std::string state = os2::layer::userStateHome();
  if (state.empty() || state[0] != '/') return {};
  return state + "/zorvak";
}

std::string channelsocket(const std::string& directory) { return directory + "/" + kSocketName; }

ChannelError checkdirectory(const std::string& directory) {
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) return makeerror(errnotext(directory, errno));
  return checkdirectorystat(directory, info);
}

ChannelError preparedirectory(const std::string& directory) {
  if (directory.empty()) return makeerror("no directory for the channel: HOME is not known");
  // Missing parents (~/.local/state on a new account) are made private, as the base
  // directories of the desktop are.
  const std::string parent = directory.substr(0, directory.rfind('/'));
  if (!parent.empty() && !os2::layer::makeDirectories(parent))
    return makeerror(errnotext("cannot create " + parent, errno));
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return makeerror(errnotext("cannot create " + directory, errno));
  return checkdirectory(directory);
}

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() {
  const std::uint64_t one = 1;
  if (::write(state_->wake.get(), &one, sizeof one) < 0) {
    // An eventfd write fails only when the counter would overflow; the thread is waking anyway.
  }
  if (state_->thread.joinable()) state_->thread.join();
  // A listener still waiting leaves the socket of the process that serves it alone.
  if (state_->serving) ::unlink(state_->path.c_str());
}

const std::string& Listener::path() const { return state_->path; }

bool Listener::serving() const {
  std::lock_guard lock(state_->servingmutex);
  return state_->serving;
}

bool Listener::waitUntilServing(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->servingmutex);
  return state_->servingchanged.wait_for(lock, timeout, [this] { return state_->serving; });
}

Listener::State::Bound Listener::State::bind(ChannelError* error) {
  *error = {};
  sockaddr_un address;
  if (!makeaddress(path, &address)) {
    *error = makeerror(path + ": path too long for a socket");
    return Bound::failed;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      *error = makeerror(path + " exists and is not a socket");
      return Bound::failed;
    }
    if (connectto(path)) {
      *error = makeerror("another process already serves " + path);
      return Bound::served;
    }
    ::unlink(path.c_str());  // left by a process that has ended
  }
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) {
    *error = makeerror(errnotext("cannot make a socket", errno));
    return Bound::failed;
  }
  // The socket is bound under a name of this process's own and given the channel's name only
  // once it listens: a client that finds the path can connect at once, and the link fails, as a
  // bind would, when another process has taken the name meanwhile. A path too long for that
  // name is bound where it is.
  const auto slash = path.rfind('/');
  std::string bound = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".opening-" +
                      std::to_string(::getpid());
  sockaddr_un boundaddress;
  if (!makeaddress(bound, &boundaddress)) {
    bound = path;
    boundaddress = address;
  }
  const bool staged = bound != path;
  if (staged) ::unlink(bound.c_str());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&boundaddress), sizeof boundaddress) !=
      0) {
    *error = makeerror(errnotext("cannot bind " + bound, errno));
    return Bound::failed;
  }
  if (::listen(socket.get(), 8) != 0) {
    *error = makeerror(errnotext("cannot listen at " + bound, errno));
    ::unlink(bound.c_str());
    return Bound::failed;
  }
  if (staged) {
    const bool named = ::link(bound.c_str(), path.c_str()) == 0;
    const int code = errno;
    ::unlink(bound.c_str());
    if (!named) {
      if (code == EEXIST) {
        *error = makeerror("another process already serves " + path);
        return Bound::served;
      }
      *error = makeerror(errnotext("cannot bind " + path, code));
      return Bound::failed;
    }
  }
  listening = std::move(socket);
  return Bound::listening;
}

std::unique_ptr<Listener> Listener::open(const std::string& socketpath, CommandSink sink,
                                         ChannelError* error,
                                         std::chrono::milliseconds requestdeadline) {
  auto state = std::make_unique<State>();
  state->path = socketpath;
  state->sink = std::move(sink);
  state->requestdeadline = requestdeadline;
  state->wake = Descriptor(::eventfd(0, EFD_CLOEXEC));
  if (!state->wake) {
    *error = makeerror(errnotext("cannot make an event", errno));
    return nullptr;
  }
  if (state->bind(error) != State::Bound::listening) return nullptr;
  state->serving = true;
  State* raw = state.get();
  raw->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

std::unique_ptr<Listener> Listener::openWhenFree(const std::string& socketpath, CommandSink sink,
                                                 ChannelError* error,
                                                 std::chrono::milliseconds retry,
                                                 std::chrono::milliseconds requestdeadline) {
  auto state = std::make_unique<State>();
  state->path = socketpath;
  state->sink = std::move(sink);
  state->requestdeadline = requestdeadline;
  state->retry = retry;
  state->wake = Descriptor(::eventfd(0, EFD_CLOEXEC));
  if (!state->wake) {
    *error = makeerror(errnotext("cannot make an event", errno));
    return nullptr;
  }
  // The watch comes before the first look, so that a server ending in between is not missed.
  const auto slash = socketpath.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : socketpath.substr(0, slash);
  state->directorywatch = Descriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (state->directorywatch &&
      ::inotify_add_watch(state->directorywatch.get(), directory.c_str(),
                          IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_ONLYDIR) < 0)
    state->directorywatch.reset();  // the retry alone finds the socket free then
  switch (state->bind(error)) {
    case State::Bound::listening: state->serving = true; break;
    case State::Bound::served: break;  // the thread waits for it to be free
    case State::Bound::failed: return nullptr;
  }
  State* raw = state.get();
  raw->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

PostStatus postcommand(const std::string& socketpath, unsigned command, ChannelError* error) {
  *error = {};
  if (command == 0 || command > 65535) {
    *error = makeerror("a command id is a number from 1 to 65535");
    return PostStatus::failed;
  }
  const auto slash = socketpath.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string directory = socketpath.substr(0, slash);
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
      *error = makeerror("no channel directory " + directory);
      return PostStatus::norunning;
    }
    if (auto bad = checkdirectorystat(directory, info); bad.failed) {
      *error = bad;
      return PostStatus::failed;
    }
  }
  Descriptor fd = connectto(socketpath);
  if (!fd) {
    const int code = errno;
    if (code == ENOENT || code == ECONNREFUSED) {
      *error = makeerror("nothing listens at " + socketpath);
      return PostStatus::norunning;
    }
    *error = makeerror(errnotext("cannot connect to " + socketpath, code));
    return PostStatus::failed;
  }
  if (!peerissameuser(fd.get())) {
    *error = makeerror(socketpath + " is served by a process of another user");
    return PostStatus::failed;
  }
  settimeouts(fd.get());
  writeall(fd.get(), "COMMAND " + std::to_string(command) + "\n");
  std::string answer;
  if (!readline(fd.get(), kMaxAnswer, &answer)) {
    *error = makeerror("no answer from " + socketpath);
    return PostStatus::failed;
  }
  if (answer == "OK") return PostStatus::delivered;
  if (answer.rfind("REFUSED ", 0) == 0) {
    *error = makeerror(answer.substr(8));
    return PostStatus::refused;
  }
  *error = makeerror("unexpected answer from " + socketpath);
  return PostStatus::failed;
}

}  // namespace os2::ipc
