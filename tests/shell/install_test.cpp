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
#include <regex>
#include <string>
#include <vector>

#include "os2/help/helplibrary.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isExecutable(const fs::path& path) {
  return ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path);
}

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = fs::temp_directory_path() / ("zorvak-install-" + std::to_string(::getpid()));
    fs::remove_all(prefix_);
    const std::string command = std::string("'") + ZORVAK_CMAKE + "' --install '" +
                                ZORVAK_BUILD_DIR + "' --prefix '" + prefix_.string() + "' >'" +
                                prefix_.string() + ".log' 2>&1";
    installed_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    fs::remove_all(prefix_);
    fs::remove(prefix_.string() + ".log");
  }
  void SetUp() override { ASSERT_TRUE(installed_) << readFile(prefix_.string() + ".log"); }

  static fs::path prefix_;
  static bool installed_;
};

fs::path InstallTest::prefix_;
bool InstallTest::installed_ = false;

// The text of a command's output (standard error dropped).
std::string outputOf(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;)
      text.append(block, got);
    ::pclose(pipe);
  }
  return text;
}

// A manual page's source with the escapes that words of its text carry taken out: "\-" is a
// hyphen, "\fB" and the like change the font.
std::string manualWords(std::string page) {
  std::string words;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') {
      words += '-';
      ++i;
    } else if (page[i] == '\\' && i + 2 < page.size() && page[i + 1] == 'f') {
      i += 2;
    } else if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '&') {
      ++i;
    } else {
      words += page[i];
    }
  }
  return words;
}

// Each companion's manual page names every option, command and exit code its --help gives,
// and groff finds nothing wrong in any page.
TEST_F(InstallTest, EachManualPageNamesWhatItsProgramsHelpNamesAndGroffFindsNothingWrong) {
  struct Companion {
    const char* program;
    std::vector<std::string> commands;  // the words that choose what it does
  };
  const std::vector<Companion> companions = {
      {"zorvak-find", {"name", "content", "date"}},
      {"zorvak-dedupe", {"trash", "link", "reflink", "delete", "recover"}},
      {"zorvak-snap", {"capture", "list", "compare"}},
      {"zorvak-post", {"308", "600", "900", "706", "651", "700"}},
  };
  const std::regex option("--[a-z][a-z0-9-]*");
  for (const Companion& companion : companions) {
    const std::string program = companion.program;
    const std::string help =
        outputOf("'" + (prefix_ / "bin" / program).string() + "' --help 2>/dev/null");
    ASSERT_NE(help, "") << program;
    const std::string page = manualWords(readFile(prefix_ / "share/man/man1" / (program + ".1")));
    std::vector<std::string> named = companion.commands;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it)
      named.push_back(it->str());
    if (help.find("\n  --  ") != std::string::npos || help.find("\n  --    ") != std::string::npos)
      named.emplace_back("\n.B --\n");  // the option that ends the options
    for (const std::string& word : named)
      EXPECT_NE(page.find(word), std::string::npos) << program << ": " << word;
    const std::size_t exits = help.rfind("Exit");
    ASSERT_NE(exits, std::string::npos) << program;
    for (const char* code : {"0", "1", "2", "3"}) {
      const std::string told = help.substr(exits);
      if (told.find(std::string(" ") + code + " ") != std::string::npos ||
          told.find(std::string("\n") + code + " ") != std::string::npos) {
        EXPECT_NE(page.find(std::string("\n.B ") + code + "\n"), std::string::npos)
            << program << ": exit code " << code;
      }
    }
  }
  for (const char* manual :
       {"zorvak.1", "zorvak-find.1", "zorvak-post.1", "zorvak-dedupe.1", "zorvak-snap.1"}) {
    const fs::path page = prefix_ / "share/man/man1" / manual;
    EXPECT_EQ(outputOf("groff -man -ww -z '" + page.string() + "' 2>&1"), "") << manual;
  }
}

TEST_F(InstallTest, ProgramsHelpLibraryDesktopEntryIconAndManualsGoWhereADesktopFindsThem) {
  for (const char* program : {"zorvak", "zorvak-find", "zorvak-post", "zorvak-catalog"})
    EXPECT_TRUE(isExecutable(prefix_ / "bin" / program)) << program;
  EXPECT_EQ(readFile(prefix_ / "share/zorvak/ZORVAK.HLP").rfind("ZORVAK HELP LIBRARY", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/icons/hicolor/32x32/apps/zorvak.png"));
  EXPECT_EQ(readFile(prefix_ / "share/icons/hicolor/32x32/apps/zorvak.png").substr(1, 3), "PNG");
  // A desktop scales the icon to any size it shows (a menu, a dock, a task switcher).
  const std::string scalable = readFile(prefix_ / "share/icons/hicolor/scalable/apps/zorvak.svg");
  EXPECT_NE(scalable.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(scalable.find("viewBox=\"0 0 32 32\""), std::string::npos);
  // Every program has its manual page.
  for (const char* manual : {"zorvak.1", "zorvak-find.1", "zorvak-post.1", "zorvak-dedupe.1",
                             "zorvak-snap.1", "zorvak-catalog.1"}) {
    const std::string page = readFile(prefix_ / "share/man/man1" / manual);
    EXPECT_EQ(page.rfind(".TH ", 0), 0u) << manual;
    EXPECT_NE(page.find("\n.SH EXIT STATUS\n"), std::string::npos) << manual;
  }

  const std::string entry = readFile(prefix_ / "share/applications/zorvak.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  for (const char* line :
       {"\nType=Application\n", "\nName=Zorvak\n", "\nIcon=zorvak\n", "\nTerminal=false\n",
        "\nCategories=Utility;FileTools;\n", "\nMimeType=inode/directory;\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  const fs::path launcher = prefix_ / "libexec/zorvak/zorvak-desktop";
  // The folders a file manager opens with Zorvak go to the launcher.
  EXPECT_NE(entry.find("\nExec=" + launcher.string() + " %F\n"), std::string::npos) << entry;
  EXPECT_TRUE(isExecutable(launcher));
  EXPECT_NE(readFile(launcher).find("exec \"" + (prefix_ / "bin/zorvak").string() + "\""),
            std::string::npos);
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
  const fs::path runtime = prefix_ / "runtime";
  fs::create_directories(home / "work");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const std::string environment =
      "env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR='" + runtime.string() + "' ";
  const pid_t zorvak = ::fork();
  if (zorvak == 0) {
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
  for (const std::string& place :
       os2::help::helpFilePlaces("ZORVAK.HLP", (prefix_ / "bin").string()))
    if (fs::exists(place) && fs::equivalent(place, prefix_ / "share/zorvak/ZORVAK.HLP"))
      listed = true;
  EXPECT_TRUE(listed);
}

TEST_F(InstallTest, TheMenuLauncherStartsZorvakInAWorkDirectoryOfItsOwn) {
  // No display: Zorvak says so and ends, after the launcher has made and entered the directory.
  // The state directory is left readable by everyone, as a plain mkdir would have made it.
  const fs::path state = prefix_ / "state";
  fs::create_directories(state / "zorvak");
  fs::permissions(state / "zorvak", fs::perms(0755), fs::perm_options::replace);
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_STATE_HOME='" + state.string() +
      "' '" + (prefix_ / "libexec/zorvak/zorvak-desktop").string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(fs::is_directory(state / "zorvak/work"));
  // Without XDG_RUNTIME_DIR the command channel lives there: a directory of its owner's only.
  EXPECT_EQ(fs::status(state / "zorvak").permissions(), fs::perms::owner_all);
}

TEST_F(InstallTest, FoldersOpenedWithTheLauncherAreTheDrivesZorvakSearches) {
  // As a file manager's "Open with Zorvak" starts it: the launcher with the folders, one
  // given relative to where it is started. The date listing then lists the files of both,
  // the first folder as C:, the second as D:.
  const fs::path home = prefix_ / "folders";
  const fs::path state = home / "state";
  const fs::path runtime = home / "runtime";
  fs::create_directories(home / "photos" / "one");
  fs::create_directories(home / "music" / "two");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(home / "photos" / "one" / "a.jpg") << "a";
  std::ofstream(home / "music" / "two" / "b.ogg") << "b";
  const pid_t zorvak = ::fork();
  if (zorvak == 0) {
    if (::chdir(home.c_str()) != 0) ::_exit(126);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("ZORVAK_DRIVES");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    const fs::path launcher = prefix_ / "libexec/zorvak/zorvak-desktop";
    ::execl(launcher.c_str(), "zorvak-desktop", "photos", (home / "music").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(zorvak, 0);
  const std::string post = "env XDG_RUNTIME_DIR='" + runtime.string() + "' '" +
                           (prefix_ / "bin/zorvak-post").string() + "' ";
  // An outside process: polled, up to 20 s each, for its channel and for the listing's page.
  bool listed = false;
  for (int attempt = 0; attempt < 2000 && !listed; ++attempt) {
    listed = std::system((post + "308 >/dev/null 2>&1").c_str()) == 0;
    if (!listed) ::usleep(10000);
  }
  EXPECT_TRUE(listed) << "Zorvak never opened its command channel";
  const fs::path work = state / "zorvak" / "work";
  for (int attempt = 0; attempt < 2000 && listed && !fs::exists(work / "PACKED1.LST"); ++attempt)
    ::usleep(10000);
  const std::string files = readFile(work / "ALLFILES.LST");
  EXPECT_NE(files.find("C:\\one\\a.jpg\n"), std::string::npos) << files;
  EXPECT_NE(files.find("D:\\two\\b.ogg\n"), std::string::npos) << files;
  if (listed) {
    EXPECT_EQ(std::system((post + "700 >/dev/null 2>&1").c_str()), 0);
  } else {
    ::kill(zorvak, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(zorvak, &status, 0), zorvak);
}

TEST(HelpFilePlaces, CurrentDirectoryThenTheProgramsOwnThenShareBesideIt) {
  EXPECT_EQ(os2::help::helpFilePlaces("ZORVAK.HLP", "/opt/z/bin"),
            (std::vector<std::string>{"ZORVAK.HLP", "/opt/z/bin/ZORVAK.HLP",
                                      "/opt/z/bin/../share/zorvak/ZORVAK.HLP"}));
  EXPECT_EQ(os2::help::helpFilePlaces("ZORVAK.HLP", ""), std::vector<std::string>{"ZORVAK.HLP"});
  EXPECT_TRUE(os2::help::helpFilePlaces("../ZORVAK.HLP", "/opt/z/bin").empty());
  EXPECT_TRUE(os2::help::helpFilePlaces("", "/opt/z/bin").empty());
}

}  // namespace
