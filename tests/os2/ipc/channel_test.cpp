// The same-user command channel: what reaches the sink, what is refused, and who may talk.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os2/ipc/channel.h"

namespace fs = std::filesystem;
using os2::ipc::ChannelError;
using os2::ipc::Listener;
using os2::ipc::PostStatus;

namespace {

// The address of the socket at path, for the tests' own clients.
sockaddr_un unixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf always ends the name with a zero byte but cuts one longer than sun_path, so the test
  // directories must have short paths.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

// A private directory under the test's TMPDIR, removed at the end.
class ChannelTest : public ::testing::Test {
 protected:
  // The order matters: mkdtemp writes the real name into pattern, the channel directory is then
  // made private, and only then is the socket path derived from it. Nothing listens yet; each test
  // opens its own listener.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorvak-ipc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    directory_ = root_ + "/channel";
    ASSERT_FALSE(os2::ipc::preparedirectory(directory_).failed);
    socket_ = os2::ipc::channelsocket(directory_);
  }
  // Runs after the test body, so listeners held in the body's locals have already stopped and
  // removed their sockets.
  void TearDown() override { fs::remove_all(root_); }

  // Opens a listener on socket_ whose sink appends to received_ and accepts every command. The
  // sink uses the fixture's members, so the listener must be destroyed before the fixture; keeping
  // it in a local of the test body ensures that. A failed open is reported here but still returns
  // null.
  std::unique_ptr<Listener> listen(
      std::chrono::milliseconds requestdeadline = std::chrono::seconds(1)) {
    ChannelError error;
    auto listener = Listener::open(
        socket_,
        [this](unsigned command) {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back(command);
          return true;
        },
        &error, requestdeadline);
    EXPECT_TRUE(listener) << error.text;
    return listener;
  }

  // Listens in another channel directory, made private first.
  std::unique_ptr<Listener> listenin(const std::string& channeldirectory) {
    directory_ = channeldirectory;
    EXPECT_FALSE(os2::ipc::preparedirectory(directory_).failed);
    socket_ = os2::ipc::channelsocket(directory_);
    return listen();
  }

  // Returns a copy made under the lock, so a test can compare it while the listener is still able
  // to add commands.
  std::vector<unsigned> commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  std::string root_, directory_, socket_;
  std::mutex mutex_;
  std::vector<unsigned> received_;
};

// Sends raw bytes and returns the listener's answer line (without its line feed).
std::string rawrequest(const std::string& socket, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = unixAddress(socket);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // This text does not start with REFUSED, so a test expecting a refusal fails when the listener
    // could not be reached at all.
    return "connect failed";
  }
  // MSG_NOSIGNAL turns a write to a connection the listener has already closed into an error; the
  // SIGPIPE it replaces would end the whole test program.
  if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // The answer may come in pieces, so it is collected until the listener closes the connection.
  std::string answer;
  char buffer[256];
  ssize_t got;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, got);
  ::close(fd);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

TEST_F(ChannelTest, CommandsReachTheSinkInTheOrderSent) {
  auto listener = listen();
  ChannelError error;
  // Includes 1 and 65535, the lowest and highest ids accepted. The list is compared without
  // waiting, so this also requires the sink to have run by the time delivered is returned.
  for (unsigned command : {308u, 600u, 1u, 65535u})
    ASSERT_EQ(os2::ipc::postcommand(socket_, command, &error), PostStatus::delivered) << error.text;
  EXPECT_EQ(commands(), (std::vector<unsigned>{308, 600, 1, 65535}));
}

// Three ways to find nobody: no socket yet, a socket whose listener has stopped, and a directory
// that does not exist. All must give norunning, which is kept apart from failed.
TEST_F(ChannelTest, NothingListeningIsToldApartFromAFailure) {
  ChannelError error;
  EXPECT_EQ(os2::ipc::postcommand(socket_, 308, &error), PostStatus::norunning);
  // A socket left behind by a process that has ended answers nothing either.
  { auto listener = listen(); }
  EXPECT_EQ(os2::ipc::postcommand(socket_, 308, &error), PostStatus::norunning);
  EXPECT_EQ(os2::ipc::postcommand(root_ + "/missing/command.sock", 308, &error),
            PostStatus::norunning);
}

TEST_F(ChannelTest, AnythingButOneCommandWithAnIdIsRefused) {
  auto listener = listen();
  // The ids just outside 1 to 65535, then signs, trailing text, a doubled space, unknown or
  // lower-case words, a missing line feed, two commands on one connection, and nothing at all.
  const char* requests[] = {
      "COMMAND 0\n",     "COMMAND 65536\n",
      "COMMAND 3x\n",    "COMMAND -1\n",
      "COMMAND +308\n",  "COMMAND  308\n",
      "COMMAND 308 1\n", "COMMAND\n",
      "WM_QUIT\n",       "POST 1 2 3\n",
      "COMMAND 308",     "COMMAND 308\nCOMMAND 600\n",
      "command 308\n",   "",
  };
  for (const char* request : requests) {
    // rfind with position 0 looks only at the start of the text, so this tests for a prefix.
    EXPECT_EQ(rawrequest(socket_, request).rfind("REFUSED ", 0), 0u) << '"' << request << '"';
  }
  // Read as a number this would be a valid 308, so it cannot be the value that gets it refused.
  const std::string overlong = "COMMAND " + std::string(100, '0') + "308\n";
  EXPECT_EQ(rawrequest(socket_, overlong).rfind("REFUSED ", 0), 0u);
  EXPECT_TRUE(commands().empty());
  // The same listener must still accept a proper command after all the refusals.
  EXPECT_EQ(rawrequest(socket_, "COMMAND 308\n"), "OK");
  EXPECT_EQ(commands(), (std::vector<unsigned>{308}));
}

TEST_F(ChannelTest, ASinkThatCannotDeliverIsReportedAsRefused) {
  ChannelError error;
  auto listener = Listener::open(
      socket_, [](unsigned) { return false; }, &error);
  ASSERT_TRUE(listener);
  // The listener is reachable and the request is well formed, so the sink's false is all that
  // separates refused from delivered here.
  EXPECT_EQ(os2::ipc::postcommand(socket_, 308, &error), PostStatus::refused);
  EXPECT_FALSE(error.text.empty());
}

TEST_F(ChannelTest, ALiveListenerIsNotTakenOver) {
  auto first = listen();
  ChannelError error;
  auto second = Listener::open(
      socket_, [](unsigned) { return true; }, &error);
  EXPECT_FALSE(second);
  EXPECT_TRUE(error.failed);
  // The command must land in the fixture's list through the first listener's sink; the failed
  // second open must not have disturbed the socket.
  ASSERT_EQ(os2::ipc::postcommand(socket_, 900, &error), PostStatus::delivered);
  EXPECT_EQ(commands(), (std::vector<unsigned>{900}));
}

// Two Zorvaks of one user: the second waits while the first serves, and takes the channel over
// the moment the first stops, so that a command still finds a Zorvak. The retry is an hour:
// only the removal of the first's socket can have woken the second.
TEST_F(ChannelTest, ASecondListenerTakesOverWhenTheFirstStops) {
  auto first = listen();
  // Declared before second, and so destroyed after it, because its sink refers to both of these.
  std::mutex secondmutex;
  std::vector<unsigned> secondreceived;
  ChannelError error;
  auto second = Listener::openWhenFree(
      socket_,
      [&](unsigned command) {
        std::lock_guard<std::mutex> lock(secondmutex);
        secondreceived.push_back(command);
        return true;
      },
      &error, std::chrono::hours(1));
  ASSERT_TRUE(second) << error.text;
  // openWhenFree succeeds although the path is taken: the caller gets a listener that exists but
  // does not serve yet.
  EXPECT_FALSE(second->serving());
  ASSERT_EQ(os2::ipc::postcommand(socket_, 600, &error), PostStatus::delivered) << error.text;
  first.reset();
  // The 20 seconds are only an upper limit; the wait ends as soon as the second listener serves.
  ASSERT_TRUE(second->waitUntilServing(std::chrono::seconds(20)));
  ASSERT_EQ(os2::ipc::postcommand(socket_, 900, &error), PostStatus::delivered) << error.text;
  // 600 went only to the first sink and 900 only to the second, so each command was handled once,
  // by whichever was serving.
  EXPECT_EQ(commands(), (std::vector<unsigned>{600}));
  std::lock_guard<std::mutex> lock(secondmutex);
  EXPECT_EQ(secondreceived, (std::vector<unsigned>{900}));
}

// The first Zorvak in a process of its own: one that ends removes its socket and hands over
// at once; one that is killed leaves its socket behind, which the second finds stale when it
// looks again. A waiting listener that stops leaves the served socket alone.
TEST_F(ChannelTest, ASecondProcessTakesOverWhenTheFirstProcessEnds) {
  const struct {
    const char* label;
    bool killed;
    // An hour rules out the timer as the cause of a takeover in the first case; 20 ms lets the
    // killed case look again quickly.
    std::chrono::milliseconds retry;
  } cases[] = {{"ends", false, std::chrono::hours(1)},
               {"killed", true, std::chrono::milliseconds(20)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The child reports over ready whether it listens. The end pipe carries no data: the child
    // blocks reading it until the parent closes the write end.
    int ready[2], end[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(end), 0);
    // Forked before this round opens a listener in the parent, since the child goes on to open one
    // of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ::close(end[1]);
      ChannelError childerror;
      auto served = Listener::open(
          socket_, [](unsigned) { return true; }, &childerror);
      const char state = served ? 'y' : 'n';
      (void)::write(ready[1], &state, 1);
      char ignored;
      (void)::read(end[0], &ignored, 1);  // until the parent closes its end
      // _exit runs no destructors, so the listener has to be destroyed by hand; otherwise this
      // case would leave its socket behind just as the killed one does.
      served.reset();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(end[0]);
    char state = 0;
    // Blocks until the child has tried to listen. The parent's own write end is closed by now, so
    // a child that died early gives end of file and a failed assertion, not a hang.
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(state, 'y');

    ChannelError error;
    {
      // One that gives up while the first still serves removes nothing.
      auto quitter = Listener::openWhenFree(
          socket_, [](unsigned) { return true; }, &error);
      ASSERT_TRUE(quitter) << error.text;
      EXPECT_FALSE(quitter->serving());
    }
    // Goes to the child, whose sink drops it, so 651 must not show up in the list compared below.
    ASSERT_EQ(os2::ipc::postcommand(socket_, 651, &error), PostStatus::delivered) << error.text;

    auto second = Listener::openWhenFree(
        socket_,
        [this](unsigned command) {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back(command);
          return true;
        },
        &error, c.retry);
    ASSERT_TRUE(second) << error.text;
    EXPECT_FALSE(second->serving());
    // The kill comes before the end pipe is closed; the other way round, the child could wake up
    // and remove its socket first.
    if (c.killed) ::kill(child, SIGKILL);
    ::close(end[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(second->waitUntilServing(std::chrono::seconds(20)));
    ASSERT_EQ(os2::ipc::postcommand(socket_, 308, &error), PostStatus::delivered) << error.text;
    second.reset();
    EXPECT_EQ(commands(), (std::vector<unsigned>{308}));
    // Locked only after commands() has returned, because commands() takes the same mutex, which is
    // not recursive. The list is emptied so that the next case starts from nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
}

// A client that finds the socket's path must find it listening: another process (a test, the
// post program started from a script) takes the path's appearance as the channel being open.
TEST_F(ChannelTest, TheSocketAppearsOnlyOnceItListens) {
  // The moment between a path appearing and its socket listening is short, and a client that last
  // looked before the path appeared may end its round without connecting. Only many rounds make
  // hitting that moment likely.
  for (int round = 0; round < 10000; ++round) {
    std::atomic<bool> stop{false};
    // Stays empty unless connect fails, and then holds its errno. It is written by the client
    // thread and read only after the join, so it needs no lock.
    std::optional<int> refused;
    std::thread client([&] {
      struct stat info {};
      // Polls without sleeping so as to connect as early as possible after the path appears; stop
      // ends the loop if it never does.
      while (::lstat(socket_.c_str(), &info) != 0)
        if (stop.load()) return;
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = unixAddress(socket_);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        refused = errno;
      ::close(fd);
    });
    auto listener = listen();
    stop = true;
    // The client is joined before the listener is reset, so a listener shutting down cannot be the
    // reason for a refused connection.
    client.join();
    ASSERT_FALSE(refused) << "round " << round << ": " << std::strerror(*refused);
    listener.reset();
    ASSERT_FALSE(fs::exists(socket_));
  }
  // Looks at the whole directory, since a socket left under some other name would escape the check
  // on socket_ inside the loop.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(directory_)) left.push_back(entry.path());
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(ChannelTest, AStaleSocketIsReplacedAndAPlainFileIsLeftAlone) {
  { auto gone = listen(); }
  // The listener removed its socket; make a stale one the way a killed process leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = unixAddress(socket_);
  // bind creates the path, and closing the descriptor does not remove it. What remains is a socket
  // file that nobody answers.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  auto listener = listen();
  ASSERT_TRUE(listener);
  ChannelError error;
  EXPECT_EQ(os2::ipc::postcommand(socket_, 308, &error), PostStatus::delivered);
  listener.reset();
  EXPECT_FALSE(fs::exists(socket_));

  // The listener has removed its socket, so this creates an ordinary file at the same path.
  // Opening must now fail and leave the file in place, because only a stale socket may be
  // replaced.
  std::FILE* plain = std::fopen(socket_.c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  EXPECT_FALSE(Listener::open(
      socket_, [](unsigned) { return true; }, &error));
  EXPECT_TRUE(fs::is_regular_file(socket_));
}

TEST_F(ChannelTest, OnlyAPrivateDirectoryOfOurOwnIsUsed) {
  // The mask keeps the nine permission bits, and these must be exactly 0700.
  EXPECT_EQ(fs::status(directory_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(os2::ipc::checkdirectory(directory_).failed);

  const std::string open = root_ + "/open";
  // The owner is right here, but others may read and enter the directory.
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  EXPECT_TRUE(os2::ipc::preparedirectory(open).failed);

  const std::string link = root_ + "/link";
  // The link points to a directory that passes the check itself, so it is refused for being a
  // link.
  ASSERT_EQ(::symlink(directory_.c_str(), link.c_str()), 0);
  EXPECT_TRUE(os2::ipc::preparedirectory(link).failed);

  const std::string file = root_ + "/file";
  std::fclose(std::fopen(file.c_str(), "w"));
  EXPECT_TRUE(os2::ipc::preparedirectory(file).failed);

  // The client checks the directory too, so it never talks to a socket others could plant.
  ChannelError error;
  // No socket exists there either, yet the result is failed and not norunning: the directory is
  // judged before anyone looks for a listener.
  EXPECT_EQ(os2::ipc::postcommand(open + "/command.sock", 308, &error), PostStatus::failed);

  // Only root can give a directory away. Its mode is 0700, so the foreign owner is the only thing
  // wrong with it.
  if (::geteuid() == 0) {
    const std::string foreign = root_ + "/foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(os2::ipc::preparedirectory(foreign).failed);
  }
}

// Sets an environment variable (nullptr: unsets it) and puts the old value back.
class EnvironmentSetting {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the callers pass
  // string literals.
  EnvironmentSetting(const char* name, const char* value) : name_(name) {
    // The old value is copied because the setenv below may invalidate what getenv returned. saved_
    // stays empty for a variable that was not set, which the destructor tells apart from one set
    // to an empty string.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentSetting() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, possibly over a later setting.
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST_F(ChannelTest, ChannelDirectoryIsTheUsersOwnWithOrWithoutARuntimeDirectory) {
  const std::string runtime = root_ + "/run", state = root_ + "/state", home = root_ + "/home";
  struct Case {
    const char* runtime;
    const char* state;
    std::string expected;
  };
  // An absolute XDG_RUNTIME_DIR wins, then an absolute XDG_STATE_HOME, then .local/state under
  // HOME. Unset, empty and relative values are passed over: "relative/run" falls through to the
  // state directory, and "" with "relative/state" falls through to home.
  const Case cases[] = {
      {runtime.c_str(), state.c_str(), runtime + "/zorvak"},
      {nullptr, state.c_str(), state + "/zorvak"},
      {"relative/run", state.c_str(), state + "/zorvak"},
      {nullptr, nullptr, home + "/.local/state/zorvak"},
      {"", "relative/state", home + "/.local/state/zorvak"},
  };
  EnvironmentSetting homesetting("HOME", home.c_str());
  for (const Case& c : cases) {
    // Both settings are undone at the end of each round, in reverse order, so no case sees the
    // values of the one before.
    EnvironmentSetting runtimesetting("XDG_RUNTIME_DIR", c.runtime);
    EnvironmentSetting statesetting("XDG_STATE_HOME", c.state);
    EXPECT_EQ(os2::ipc::channeldirectory(), c.expected)
        << (c.runtime ? c.runtime : "(unset)") << ", " << (c.state ? c.state : "(unset)");
  }
}

TEST_F(ChannelTest, MissingParentsOfTheChannelDirectoryAreMadePrivate) {
  const std::string nested = root_ + "/home/.local/state/zorvak";
  ASSERT_FALSE(os2::ipc::preparedirectory(nested).failed);
  // The levels made on the way must be 0700 too, not only the last one.
  for (const std::string& made : {root_ + "/home/.local", root_ + "/home/.local/state", nested})
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  // An empty path is an error; it does not stand for the current directory.
  EXPECT_TRUE(os2::ipc::preparedirectory("").failed);
}

TEST_F(ChannelTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // Let the other user reach the socket at all, so that the listener's own check is what
  // refuses it (the private directory alone would already keep it out).
  const std::string shared = root_ + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  // mkdtemp made the root for its owner alone, so others need search permission on it to get any
  // further.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  // The umask may have removed bits from the mode given to mkdir; chmod is not subject to it.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const std::string path = shared + "/command.sock";
  ChannelError error;
  auto listener = Listener::open(
      path,
      [this](unsigned command) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(command);
        return true;
      },
      &error);
  ASSERT_TRUE(listener) << error.text;
  // Connecting to a socket file needs write permission on it, which the other user would otherwise
  // lack.
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);

  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  // The child only makes system calls: the parent has threads, so it must not allocate.
  const sockaddr_un address = unixAddress(path);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipefd[0]);
    // The group goes first: once setuid has given up root, setgid would no longer be allowed.
    // Status 3 means the change of user failed and 4 that connect failed, so the parent can tell
    // them apart.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    // sizeof counts the closing zero byte, so the send takes one byte less.
    static const char request[] = "COMMAND 308\n";
    (void)::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char reply[256];
    ssize_t got;
    while ((got = ::recv(fd, reply, sizeof reply, 0)) > 0) (void)::write(pipefd[1], reply, got);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  // Reads until end of file, which comes only because the parent has closed its own write end and
  // the child's closes when it exits.
  std::string answer;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(pipefd[0], buffer, sizeof buffer)) > 0) answer.append(buffer, got);
  ::close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A directory above the temporary root may be closed to other users. The listener's check was
  // then never reached, so the test is skipped, not failed.
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the other user cannot reach " << path;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(answer, "REFUSED not the same user\n");
  EXPECT_TRUE(commands().empty());
}

// ---- zorvak-post ----------------------------------------------------------------------------

struct PostRun {
  // The exit status, or -1 when the program could not be started or did not exit normally.
  int status;
  std::string output;  // standard output and standard error together
};

// Runs zorvak-post under the environment settings given (NAME='value' ..., or env's -u NAME).
PostRun runpostwith(const std::string& environment, const std::string& arguments) {
  // The text is run by a shell, so callers must quote their values. popen passes on only standard
  // output, hence the redirection of standard error into it.
  const std::string command =
      "env " + environment + " " ZORVAK_POST_PROGRAM " " + arguments + " 2>&1";
  PostRun run{-1, {}};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  // pclose waits for the command and returns a wait status, from which the exit code still has to
  // be taken.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The program looks in the zorvak directory below runtime, not in the fixture's usual directory,
// so a test that wants it to find a listener opens one there with listenin.
PostRun runpost(const std::string& runtime, const std::string& arguments) {
  return runpostwith("XDG_RUNTIME_DIR='" + runtime + "'", arguments);
}

// Connects and sends nothing, as a stuck client would.
class IdleConnection {
 public:
  // The connection stays open for as long as the object lives, which is how a test keeps a place
  // at the listener occupied.
  explicit IdleConnection(const std::string& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    const sockaddr_un address = unixAddress(socket);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~IdleConnection() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

  bool connected() const { return connected_; }
  // Waits for the listener to answer and close the connection; its answer without the line
  // feed.
  std::string answer() {
    // Blocks until the listener closes the connection, so a test needs no sleep to see a deadline
    // or an eviction take effect.
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) text.append(buffer, got);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(ChannelTest, PostProgramReachesTheRunningListener) {
  // zorvak-post finds the channel under XDG_RUNTIME_DIR: root/zorvak.
  auto listener = listenin(root_ + "/zorvak");
  const PostRun run = runpost(root_, "308");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(commands(), (std::vector<unsigned>{308}));
}

TEST_F(ChannelTest, PostProgramFindsTheChannelWithoutARuntimeDirectory) {
  auto listener = listenin(root_ + "/state/zorvak");
  // With the runtime directory removed from its environment, the program has to fall back to the
  // state directory, where the listener was opened.
  const PostRun run = runpostwith("-u XDG_RUNTIME_DIR XDG_STATE_HOME='" + root_ + "/state'", "600");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(commands(), (std::vector<unsigned>{600}));
}

TEST_F(ChannelTest, IdleConnectionsDoNotKeepPostProgramWaiting) {
  auto listener = listenin(root_ + "/zorvak");
  // Held through pointers because the connections cannot be copied or moved; all five stay open
  // until the test ends, after the command has been posted.
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<IdleConnection>(socket_));
    ASSERT_TRUE(idle.back()->connected());
  }
  const PostRun run = runpost(root_, "308");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(commands(), (std::vector<unsigned>{308}));
}

TEST_F(ChannelTest, ManyIdleConnectionsGiveWayToNewcomers) {
  auto listener = listen();
  std::vector<std::unique_ptr<IdleConnection>> idle;
  // More connections than the listener keeps waiting at once. Each connect must still succeed, and
  // so must the command sent after them.
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<IdleConnection>(socket_));
    ASSERT_TRUE(idle.back()->connected());
  }
  ChannelError error;
  EXPECT_EQ(os2::ipc::postcommand(socket_, 900, &error), PostStatus::delivered) << error.text;
  // The oldest gave way first; it is told why.
  EXPECT_EQ(idle.front()->answer(), "REFUSED too many connections are waiting");
  EXPECT_EQ(commands(), (std::vector<unsigned>{900}));
}

TEST_F(ChannelTest, AConnectionWithoutARequestIsRefusedAtItsDeadline) {
  // The short deadline replaces the default of one second, so the refusal comes quickly.
  auto listener = listen(std::chrono::milliseconds(20));
  ASSERT_TRUE(listener);
  IdleConnection idle(socket_);
  ASSERT_TRUE(idle.connected());
  EXPECT_EQ(idle.answer(), "REFUSED no request in time");
  ChannelError error;
  // A connection that ran out of time must not stop the listener from serving the next one.
  EXPECT_EQ(os2::ipc::postcommand(socket_, 706, &error), PostStatus::delivered) << error.text;
  EXPECT_EQ(commands(), (std::vector<unsigned>{706}));
}

TEST_F(ChannelTest, PostProgramSaysWhenNoneRuns) {
  const PostRun run = runpost(root_, "308");
  // Status 1 means that no listener was found; wrong arguments give 2, so a script can tell the
  // two apart.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("no Zorvak of yours is running"), std::string::npos) << run.output;
}

TEST_F(ChannelTest, PostProgramRejectsWrongArguments) {
  // The shell splits "308 600" into two arguments and passes none for "". The last entry has a
  // letter O in place of the zero. No listener runs here, so status 2, not 1, shows that the
  // arguments are checked before the channel is looked for.
  for (const char* arguments : {"", "0", "65536", "abc", "308 600", "-5", "3O8"}) {
    const PostRun run = runpost(root_, arguments);
    EXPECT_EQ(run.status, 2) << arguments << ": " << run.output;
    EXPECT_NE(run.output.find("Usage: zorvak-post"), std::string::npos);
  }
  const PostRun help = runpost(root_, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("308"), std::string::npos);
}

}  // namespace
