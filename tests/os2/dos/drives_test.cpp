/*
 * Checks the drive table, which maps drive letters to native directories, and the path translation
 * built on it. Table text is first parsed on its own, which yields drives and error messages.
 * Other tests install a table through replaceDriveTable or reloadDriveTable and ask for it back by
 * drive number. The path tests then translate in both directions against it. The installed table
 * outlives a test, so each test that looks up drives or paths installs its own first, over
 * directories of a TempTree.
 */
#include "os2/dos/drives.h"
#include "tests/os2/dos/tempdrive.h"

#include <gtest/gtest.h>

#include <cstdlib>

using testing_dos::TempTree;

namespace {

// Parses each text with its own separator and compares the good letters, the number of errors and
// a part of the first error. A bad entry does not stop the parse: in "A=a;C=b" the A: entry gives
// one error and C is still taken. When a letter comes twice, the first entry stays and the second
// is the error.
TEST(DriveTableParse, GoodEntriesCountAndEachBadOneIsNamed) {
  TempTree tree;
  const std::string a = tree.dir("a").string(), b = tree.dir("b").string();
  struct Case {
    std::string text;
    char separator;
    std::string expectedLetters;  // letters of the good entries, in order
    std::size_t expectedErrors;
    std::string errorMentions;  // a piece of text the first error names
  } cases[] = {
      {"C=" + a + ";D=" + b, ';', "CD", 0, ""},
      {"c=" + a + "; d=" + b + " ;", ';', "CD", 0, ""},  // lower case, blanks, empty entry
      {"C=" + a + "\n# a comment\nD=" + b + "  # photos\n\n", '\n', "CD", 0, ""},
      {"C=" + tree.dir("disk#2").string() + "\n", '\n', "C", 0, ""},  // '#' inside a name
      {"C" + a, ';', "", 1, "C" + a},                                 // no '='
      {"C=", ';', "", 1, "C="},                                       // no directory
      {"=" + a, ';', "", 1, "=" + a},
      {"A=" + a + ";C=" + b, ';', "C", 1, "A="},  // A: and B: are not drives of ours
      {"Z=" + a, ';', "", 1, "Z="},               // Z: is always the whole tree
      {"1=" + a, ';', "", 1, "1="},
      {"C=" + a + ";C=" + b, ';', "C", 1, "twice"},
      {"C=" + a + "/missing", ';', "", 1, "missing"},
      {"C=relative/dir", ';', "", 1, "relative/dir"},
      {"C=" + tree.file("plain", "x").string(), ';', "", 1, "plain"},  // not a directory
      // The kernel's views: files of size 0 with data without end, nothing to search.
      {"C=/proc/self;D=" + b, ';', "D", 1, "\"/proc/self\" is on a pseudo file system (proc)"},
      {"C=/sys", ';', "", 1, "pseudo file system (sysfs)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = os2::parseDriveTable(c.text, c.separator);
    std::string letters;
    for (const auto& d : parsed.drives) letters += d.letter;
    EXPECT_EQ(letters, c.expectedLetters);
    // An assertion, not an expectation, so that a wrong count ends the test before errors[0] is
    // read.
    ASSERT_EQ(parsed.errors.size(), c.expectedErrors);
    if (!parsed.errors.empty()) {
      EXPECT_NE(parsed.errors[0].find(c.errorMentions), std::string::npos) << parsed.errors[0];
    }
  }
}

// The entry goes through a symbolic link and ends in a slash, yet the stored directory is the
// link's target without the slash. Native paths can then be compared with it as plain text.
TEST(DriveTableParse, DirectoriesAreCanonical) {
  TempTree tree;
  tree.dir("real");
  std::filesystem::create_directory_symlink(tree.root() / "real", tree.root() / "link");
  auto parsed = os2::parseDriveTable("C=" + tree.root().string() + "/link/", ';');
  ASSERT_EQ(parsed.drives.size(), 1u);
  EXPECT_EQ(parsed.drives[0].directory, (tree.root() / "real").string());
}

TEST(DriveTable, ReplaceKeepsTheGoodEntriesAndReturnsTheBadOnes) {
  TempTree tree;
  // Each string is one whole entry and is not split at ';'. The last one therefore names a
  // directory "d;F=/" that does not exist, and D: and F: both stay out. With Q: and the second C:
  // that makes three errors.
  auto errors = os2::replaceDriveTable(
      {"C=" + tree.dir("c").string(), "e=" + tree.dir("e").string(), "Q=/nonexistent/zorvak",
       "C=" + tree.dir("other").string(), "D=" + tree.dir("d").string() + ";F=/"});
  EXPECT_EQ(errors.size(), 3u);
  auto table = os2::driveTable();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].letter, 'C');
  EXPECT_EQ(table[1].letter, 'E');
  // Drives are numbered from A: as 1, so 3 is C:, 5 is E: and 26 is Z:. Z: answers "/" although
  // the table of two entries does not list it, and 27 lies past the last letter.
  EXPECT_EQ(os2::driveDirectory(3), (tree.root() / "c").string());
  EXPECT_EQ(os2::driveDirectory(5), (tree.root() / "e").string());
  EXPECT_FALSE(os2::driveDirectory(4));
  EXPECT_EQ(os2::driveDirectory(26), "/");
  EXPECT_FALSE(os2::driveDirectory(1));
  EXPECT_FALSE(os2::driveDirectory(27));
}

// Puts one environment variable back as it was when the guard goes out of scope, also when an
// assertion leaves the test early. The name is kept as a pointer, so it must outlive the guard, as
// a string literal does.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const char* name) : name_(name) {
    // The value is copied because a later setenv may overwrite what getenv points to. Not set and
    // set to an empty text stay apart: the first leaves saved_ empty and is restored with
    // unsetenv.
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~EnvironmentGuard() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Takes the sources away one by one, with a reload after each change, since the environment is
// read again at the reload.
TEST(DriveTable, EnvironmentComesBeforeTheFileAndTheFileBeforeTheDefaults) {
  TempTree tree;
  // Declared after the tree, so the variables are restored before the directories they point into
  // are removed.
  EnvironmentGuard drives("ZORVAK_DRIVES"), xdg("XDG_CONFIG_HOME"), home("HOME");
  const std::string envDir = tree.dir("env").string(), fileDir = tree.dir("file").string();
  tree.file("config/zorvak/drives", "# drives of the test\nd=" + fileDir + "\nK\n");
  ::setenv("XDG_CONFIG_HOME", (tree.root() / "config").c_str(), 1);
  ::setenv("HOME", tree.dir("home").c_str(), 1);

  ::setenv("ZORVAK_DRIVES", ("C=" + envDir).c_str(), 1);
  EXPECT_TRUE(os2::reloadDriveTable().empty());
  EXPECT_EQ(os2::driveDirectory(3), envDir);
  // The sources are not merged: D: from the file is missing while the variable is set, and below
  // C: from the defaults is missing while the file is there.
  EXPECT_FALSE(os2::driveDirectory(4));

  ::unsetenv("ZORVAK_DRIVES");
  auto errors = os2::reloadDriveTable();
  ASSERT_EQ(errors.size(), 1u);  // the line "K"
  EXPECT_NE(errors[0].find("\"K\""), std::string::npos);
  EXPECT_FALSE(os2::driveDirectory(3));
  EXPECT_EQ(os2::driveDirectory(4), fileDir);

  ::setenv("XDG_CONFIG_HOME", (tree.root() / "noconfig").c_str(), 1);
  // A configuration directory without a drives file is no error. The defaults apply, and C:
  // becomes the directory in HOME.
  EXPECT_TRUE(os2::reloadDriveTable().empty());
  EXPECT_EQ(os2::driveDirectory(3), (tree.root() / "home").string());
}

// Runs of separators and one at the end collapse, so "C:\A\\B\" becomes A/B below the drive. A "."
// or ".." component is refused wherever it stands, not resolved. The case with a NUL byte gives
// its length, 6, because the literal alone would end at the NUL.
TEST(PlatformPaths, TranslationAndRefusals) {
  TempTree tree;
  const std::string c = tree.dir("c").string();
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + c}).empty());
  struct Case {
    std::string platform;
    std::optional<std::string> native;
  } cases[] = {
      {"C:\\WORK\\ALLDIRS.LST", c + "/WORK/ALLDIRS.LST"},
      {"c:\\work", c + "/work"},                  // the letter in either case
      {"C:\\\\ALLDIRS.LST", c + "/ALLDIRS.LST"},  // after a root work directory
      {"C:\\A\\\\B\\", c + "/A/B"},
      {"C:", c},
      {"C:\\", c},
      {"C:/A/B", c + "/A/B"},
      {"Z:\\etc\\hosts", "/etc/hosts"},
      {"Z:\\", "/"},
      {"C:\\..", std::nullopt},
      {"C:\\A\\..\\..\\etc", std::nullopt},
      {"C:\\A/../../etc", std::nullopt},
      {"C:\\.", std::nullopt},
      {"C:\\A\\.\\B", std::nullopt},
      {"D:\\A", std::nullopt},  // not in the table
      {"A:\\", std::nullopt},
      {"C:A", std::nullopt},  // relative to a drive's current dir
      {"\\A\\B", std::nullopt},
      {"", std::nullopt},
      {"CC:\\A", std::nullopt},
      {"1:\\A", std::nullopt},
      {std::string("C:\\A\0B", 6), std::nullopt},
      {"C:\\...", c + "/..."},                                     // an ordinary name
      {"C:\\caf\xC3\xA9\\\xFF\xFE", c + "/caf\xC3\xA9/\xFF\xFE"},  // bytes pass unchanged
  };
  // Longer than the answers, so that a tail left from earlier content would show in the
  // comparison.
  std::string reused = "left over from an earlier path, longer than any case here";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.platform);
    EXPECT_EQ(os2::nativeOfPlatform(k.platform), k.native);
    // The same answer into one buffer kept across every case.
    ASSERT_EQ(os2::nativeOfPlatform(k.platform, reused), k.native.has_value());
    if (k.native) {
      EXPECT_EQ(reused, *k.native);
    }
  }
  EXPECT_EQ(os2::nativeForDisplay("C:\\..\\x"), "(refused path)");
  EXPECT_EQ(os2::nativeForDisplay("C:\\X"), c + "/X");
}

// Builds the expected Z: form of an absolute native path: "/a/b" gives "Z:\a\b".
std::string zPath(const std::string& native) {
  std::string z = "Z:";
  for (char ch : native) z += ch == '/' ? '\\' : ch;
  return z;
}

// D: lies inside C:'s directory, so a path under photos matches both and must take the longer one.
// The match ends at a whole component: "homework" begins with "home" but is not below it and falls
// to Z:. A name holding a backslash has no platform form, since the backslash would read back as a
// separator.
TEST(PlatformPaths, NativeBecomesTheLongestMatchingDriveElseZ) {
  TempTree tree;
  const std::string c = tree.dir("home").string(), d = tree.dir("home/photos").string();
  tree.dir("homework");
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + c, "D=" + d}).empty());
  struct Case {
    std::string native;
    std::optional<std::string> platform;
  } cases[] = {
      {c, "C:\\"},
      {c + "/", "C:\\"},
      {c + "/docs/a.txt", "C:\\docs\\a.txt"},
      {d, "D:\\"},
      {d + "/2024/x.jpg", "D:\\2024\\x.jpg"},
      {tree.root().string() + "/homework/x", zPath(tree.root().string() + "/homework/x")},
      {"/", "Z:\\"},
      {"relative", std::nullopt},
      {c + "/back\\slash", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.native);
    EXPECT_EQ(os2::platformOfNative(k.native), k.platform);
  }
}

// The paths are in the form the way back produces: upper case letter, single backslashes, none at
// the end. "c:\A\" would come back as "C:\A". Nothing is created below the drive, so translation
// does not need the file to exist.
TEST(PlatformPaths, RoundTripThroughBothForms) {
  TempTree tree;
  const std::string c = tree.dir("c").string();
  ASSERT_TRUE(os2::replaceDriveTable({"C=" + c}).empty());
  for (std::string platform : {"C:\\A", "C:\\A\\B C\\d.txt", "C:\\\xE9t\xE9"}) {
    auto native = os2::nativeOfPlatform(platform);
    ASSERT_TRUE(native);
    EXPECT_EQ(os2::platformOfNative(*native), platform);
  }
}

}  // namespace
