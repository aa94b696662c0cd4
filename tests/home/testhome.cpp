// Linked into every test program (tests/CMakeLists.txt): no test reads or writes the
// directories of the user who runs it. Before anything of the program runs, and again for
// every test, HOME and the XDG directories point into a fresh temporary directory of the
// test's own, and the platform's settings from the environment (ZORVAK_DELETE, ZORVAK_DRIVES,
// ...) are unset, so that a Trash or drive setting of the user's own never counts in a test.
// A test that needs one of them sets it itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kPlatformSettings[] = {
    "ZORVAK_DELETE", "ZORVAK_DRIVES", "ZORVAK_DIGEST_CACHE", "ZORVAK_DISPLAY", "ZORVAK_CATALOG"};

fs::path makeTemporaryDirectory(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      (fs::path(base != nullptr && *base != '\0' ? base : "/tmp") / prefix).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("zorvak tests: no temporary directory for HOME");
    std::abort();  // a test must never fall back on the user's own directories
  }
  return fs::canonical(pattern);
}

// A home of its own under `root`: HOME, the XDG directories where a desktop puts them, and a
// runtime directory only its owner may enter.
void pointUserDirectoriesAt(const fs::path& home) {
  const struct {
    const char* variable;
    fs::path path;
  } directories[] = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_DATA_HOME", home / ".local/share"},
      {"XDG_STATE_HOME", home / ".local/state"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_RUNTIME_DIR", home / "runtime"},
  };
  for (const auto& directory : directories) {
    fs::create_directories(directory.path);
    ::setenv(directory.variable, directory.path.c_str(), 1);
  }
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  for (const char* setting : kPlatformSettings) ::unsetenv(setting);
}

void removeTree(const fs::path& root) {
  std::error_code ignored;  // best effort: a test may leave directories without write permission
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root, ignored);
}

// Gives every test a home of its own and removes it after the test, and the program's own
// when the program ends. A child process the test forked removes nothing of its parent's.
class TestHomes : public ::testing::EmptyTestEventListener {
 public:
  TestHomes() : root_(makeTemporaryDirectory("zorvak-home-")), owner_(::getpid()) {
    pointUserDirectoriesAt(root_ / "program");
  }
  ~TestHomes() override {
    if (::getpid() == owner_) removeTree(root_);
  }
  TestHomes(const TestHomes&) = delete;
  TestHomes& operator=(const TestHomes&) = delete;

  void OnTestStart(const ::testing::TestInfo&) override {
    current_ = root_ / ("test" + std::to_string(++tests_));
    pointUserDirectoriesAt(current_);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (::getpid() != owner_) return;
    pointUserDirectoriesAt(root_ / "program");
    removeTree(current_);
  }

 private:
  fs::path root_;
  pid_t owner_;
  fs::path current_;
  unsigned tests_ = 0;
};

// Runs before main, so that no code of a test program can see the user's directories; the
// listeners take ownership of it.
const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestHomes);
  return true;
}();

}  // namespace
