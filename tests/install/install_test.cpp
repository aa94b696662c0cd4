// cmake --install into a prefix of the test's own, as a user installs Zorvak.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "os2/help/helplibrary.h"

namespace fs = std::filesystem;

namespace {

// A path that cannot be opened yields an empty string, because the stream iterator then equals its
// end at once. A prefix check on a missing file therefore fails as an ordinary expectation.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory with search permission also passes access with X_OK, so the regular-file check is
// what turns a directory of that name down.
bool isExecutable(const fs::path& path) {
  return ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path);
}

// One installation serves all tests of this fixture: it is made before the first of them and
// removed after the last, so the prefix and the result are static. Tests add their own directories
// inside the prefix and leave the cleanup to the suite.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run side by side apart. Whatever an earlier process
    // of the same id left there is removed, so old files cannot satisfy a check.
    prefix_ = fs::temp_directory_path() / ("zorvak-install-" + std::to_string(::getpid()));
    fs::remove_all(prefix_);
    // The single quotes keep a path with spaces one word for the shell. The log lies beside the
    // prefix because the shell opens it before cmake has created the prefix.
    const std::string command = std::string("'") + ZORVAK_CMAKE + "' --install '" +
                                ZORVAK_BUILD_DIR + "' --prefix '" + prefix_.string() + "' >'" +
                                prefix_.string() + ".log' 2>&1";
    installed_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    fs::remove_all(prefix_);
    fs::remove(prefix_.string() + ".log");
  }
  // A fatal failure here skips the test body, so a failed installation shows as cmake's log in
  // each test and not as a row of missing files.
  void SetUp() override { ASSERT_TRUE(installed_) << readFile(prefix_.string() + ".log"); }

  static fs::path prefix_;
  static bool installed_;
};

fs::path InstallTest::prefix_;
bool InstallTest::installed_ = false;

TEST_F(InstallTest, ProgramsHelpLibraryDesktopEntryIconAndManualsGoWhereADesktopFindsThem) {
  for (const char* program : {"zorvak", "zorvak-find", "zorvak-post", "zorvak-catalog"})
    EXPECT_TRUE(isExecutable(prefix_ / "bin" / program)) << program;
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(readFile(prefix_ / "share/zorvak/ZORVAK.HLP").rfind("ZORVAK HELP LIBRARY", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/icons/hicolor/32x32/apps/zorvak.png"));
  // A PNG file starts with the byte 0x89 and has the letters after it, hence the offset of 1.
  EXPECT_EQ(readFile(prefix_ / "share/icons/hicolor/32x32/apps/zorvak.png").substr(1, 3), "PNG");
  for (const char* manual : {"zorvak-find.1", "zorvak-post.1", "zorvak-catalog.1"})
    EXPECT_EQ(readFile(prefix_ / "share/man/man1" / manual).rfind(".TH ", 0), 0u) << manual;

  const std::string entry = readFile(prefix_ / "share/applications/zorvak.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  // The newlines on both sides demand whole lines: "GenericName=Zorvak" or "Name=Zorvak Find"
  // would not count as the name.
  for (const char* line : {"\nType=Application\n", "\nName=Zorvak\n", "\nIcon=zorvak\n",
                           "\nTerminal=false\n", "\nCategories=Utility;FileTools;\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  const fs::path launcher = prefix_ / "libexec/zorvak/zorvak-desktop";
  EXPECT_NE(entry.find("\nExec=" + launcher.string() + "\n"), std::string::npos) << entry;
  EXPECT_TRUE(isExecutable(launcher));
  EXPECT_NE(readFile(launcher).find("exec \"" + (prefix_ / "bin/zorvak").string() + "\""),
            std::string::npos);
  // The validator is optional; without it at this path only the checks above apply.
  if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
    const std::string validate =
        "desktop-file-validate '" + (prefix_ / "share/applications/zorvak.desktop").string() + "'";
    EXPECT_EQ(std::system(validate.c_str()), 0);
  }
}

TEST_F(InstallTest, TheInstalledProgramFindsItsHelpLibraryWhereverItIsStarted) {
  // Without its help library Zorvak stops at start-up on "Online help creation failed" and
  // never opens its command channel; with it the channel opens, and Exit ends it.
  const fs::path home = prefix_ / "home";
  // The program and each zorvak-post call get this same runtime directory, apart from that of the
  // user's session.
  const fs::path runtime = prefix_ / "runtime";
  fs::create_directories(home / "work");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const std::string environment =
      "env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR='" + runtime.string() + "' ";
  const pid_t zorvak = ::fork();
  if (zorvak == 0) {
    // The start directory is new and empty, so the help library cannot be found there by chance.
    // The child leaves by _exit on failure, so that it runs none of the test program's exit
    // handlers.
    if (::chdir((home / "work").c_str()) != 0) ::_exit(126);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("ZORVAK_DRIVES", ("C=" + home.string()).c_str(), 1);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execl((prefix_ / "bin/zorvak").c_str(), "zorvak", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(zorvak, 0);
  const std::string post = environment + "'" + (prefix_ / "bin/zorvak-post").string() + "' ";
  bool reached = false;
  for (int attempt = 0; attempt < 2000 && !reached; ++attempt) {  // up to 20 s for it to start
    reached = std::system((post + "651 >/dev/null 2>&1").c_str()) == 0;
    if (!reached) ::usleep(10000);
  }
  EXPECT_TRUE(reached) << "the installed Zorvak never opened its command channel";
  // A program that was never reached cannot be asked to exit, and without the kill the wait below
  // could block forever.
  if (reached) {
    EXPECT_EQ(std::system((post + "700 >/dev/null 2>&1").c_str()), 0);
  } else {
    ::kill(zorvak, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(zorvak, &status, 0), zorvak);
  if (reached) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // And the places it looks in, for a program in <prefix>/bin.
  bool listed = false;
  // Comparing by file identity accepts a spelling such as "bin/../share". The existence test comes
  // first because equivalent can throw for a missing path.
  for (const std::string& place :
       os2::help::helpFilePlaces("ZORVAK.HLP", (prefix_ / "bin").string()))
    if (fs::exists(place) && fs::equivalent(place, prefix_ / "share/zorvak/ZORVAK.HLP"))
      listed = true;
  EXPECT_TRUE(listed);
}

TEST_F(InstallTest, TheMenuLauncherStartsZorvakInAWorkDirectoryOfItsOwn) {
  // No display: Zorvak says so and ends, after the launcher has made and entered the directory.
  const fs::path state = prefix_ / "state";
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_STATE_HOME='" + state.string() +
      "' '" + (prefix_ / "libexec/zorvak/zorvak-desktop").string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // Status 1 has to be Zorvak's own; a shell that could not find or run the launcher would give
  // 127 or 126.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(fs::is_directory(state / "zorvak/work"));
}

// An empty program directory leaves just the bare name, while an empty name or one that climbs
// with ".." gives no places at all.
TEST(HelpFilePlaces, CurrentDirectoryThenTheProgramsOwnThenShareBesideIt) {
  EXPECT_EQ(os2::help::helpFilePlaces("ZORVAK.HLP", "/opt/z/bin"),
            (std::vector<std::string>{"ZORVAK.HLP", "/opt/z/bin/ZORVAK.HLP",
                                      "/opt/z/bin/../share/zorvak/ZORVAK.HLP"}));
  EXPECT_EQ(os2::help::helpFilePlaces("ZORVAK.HLP", ""), std::vector<std::string>{"ZORVAK.HLP"});
  EXPECT_TRUE(os2::help::helpFilePlaces("../ZORVAK.HLP", "/opt/z/bin").empty());
  EXPECT_TRUE(os2::help::helpFilePlaces("", "/opt/z/bin").empty());
}

}  // namespace
