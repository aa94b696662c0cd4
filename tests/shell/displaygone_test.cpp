// The desktop program on a display that goes away: the real zorvak in real windows on an X
// server of the test's own, which the test then kills, as a session that ends or a forwarded
// display that drops would. Zorvak must end through its shutdown path with exit code 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os2/ipc/channel.h"
#include "tests/xserver/ownxserver.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Polls for something an outside process brings about (a file it writes, its end).
template <typename Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DisplayGoneTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zorvak-displaygone-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* dir : {"work", "runtime", "config", "state", "drive"})
      fs::create_directories(root_ / dir);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(root_ / "drive" / "a.txt") << "same";
    std::ofstream(root_ / "drive" / "b.txt") << "same";
    std::string why;
    if (!xserver_.start(&why)) GTEST_SKIP() << why;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  void startzorvak() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::chdir((root_ / "work").c_str());
      const int log = ::open((root_ / "zorvak.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::setenv("DISPLAY", xserver_.display().c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
      ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
      ::setenv("ZORVAK_DRIVES", ("C=" + (root_ / "drive").string()).c_str(), 1);
      ::execl(ZORVAK_PROGRAM, "zorvak", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  fs::path channel() const {
    return os2::ipc::channelsocket((root_ / "runtime" / "zorvak").string());
  }
  std::string log() const { return readFile(root_ / "zorvak.log"); }

  fs::path root_;
  zorvaktest::OwnXServer xserver_;
  pid_t pid_ = -1;
};

TEST_P(DisplayGoneTest, ZorvakEndsThroughItsShutdownWithExitCodeZero) {
  startzorvak();
  // The channel opens once the main window is up.
  ASSERT_TRUE(within(20s, [&] { return fs::exists(channel()); })) << log();
  const std::string situation = GetParam();
  if (situation == "a results dialog open") {
    os2::ipc::ChannelError error;
    ASSERT_EQ(os2::ipc::postcommand(channel(), 900, &error), os2::ipc::PostStatus::delivered)
        << error.text;
    // The page file is written just before the dialog opens.
    ASSERT_TRUE(within(20s, [&] { return fs::exists(root_ / "work" / "PACKED1.LST"); })) << log();
  }

  xserver_.kill();
  int status = 0;
  ASSERT_TRUE(within(20s, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }))
      << "zorvak did not end; it said:\n"
      << log();
  pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "; it said:\n"
                                 << log();
  EXPECT_EQ(WEXITSTATUS(status), 0) << log();
  EXPECT_EQ(log().find("terminate called"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Situations, DisplayGoneTest,
                         ::testing::Values("the main window alone", "a results dialog open"),
                         [](const auto& info) {
                           return info.index == 0 ? "MainWindowAlone" : "ResultsDialogOpen";
                         });

}  // namespace
