// The desktop program's start-up arguments: the directories become drives C:, D:, ... and
// what cannot be searched is named, both to the caller and in the drive table's messages.
#include "os2/dos/startup.h"

#include "os2/dos/drives.h"
#include "tests/os2/dos/tempdrive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_dos::CurrentDirectory;
using testing_dos::TempTree;

namespace {

// The table as "L=DIR" entries with DIR below the tree's root written from "/".
std::vector<std::string> tableBelow(const std::filesystem::path& root) {
  std::vector<std::string> entries;
  for (const auto& drive : os2::driveTable()) {
    std::string dir = drive.directory;
    if (dir.rfind(root.string(), 0) == 0) dir = dir.substr(root.string().size());
    entries.push_back(std::string(1, drive.letter) + "=" + dir);
  }
  return entries;
}

TEST(StartupArguments, DirectoriesBecomeDrivesFromCAndWhatCannotBeSearchedIsNamed) {
  TempTree tree;
  tree.dir("a");
  tree.dir("b");
  tree.dir("-dash");
  tree.dir("old; music");
  tree.file("plain.txt", "x");
  const CurrentDirectory inRoot(tree.root());
  const std::string root = tree.root().string();
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> table;   // below the root; "X=/keep" when left as it was
    std::vector<std::string> naming;  // a piece of each message, in order
  };
  std::vector<std::string> many;
  for (int i = 0; i < 24; ++i) many.push_back(root + "/a");
  std::vector<std::string> manyTable;
  for (char letter = 'C'; letter <= 'Y'; ++letter) manyTable.push_back(letter + std::string("=/a"));
  const Case cases[] = {
      {{root + "/a", root + "/b"}, {"C=/a", "D=/b"}, {}},
      {{"a", "b/"}, {"C=/a", "D=/b"}, {}},  // relative to the current directory
      {{"--display=terminal", "a", "--display=qt", "b"}, {"C=/a", "D=/b"}, {}},
      {{"--display=terminal"}, {"X=/keep"}, {}},  // no directory: the table stays
      {{}, {"X=/keep"}, {}},
      {{root + "/missing", "b"},
       {"D=/b"},  // a directory left out keeps its letter
       {"\"" + root + "/missing\" cannot be searched: it does not exist"}},
      {{"plain.txt", "missing"},
       {},
       {"\"plain.txt\" cannot be searched: it is not a directory",
        "\"missing\" cannot be searched: it does not exist"}},
      {{"--", "-dash"}, {"C=/-dash"}, {}},
      {{"old; music"}, {"C=/old; music"}, {}},  // any name a file manager may pass
      {many, manyTable, {"the drives C: to Y: are all taken"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.back());
    ASSERT_TRUE(os2::replaceDriveTable({"X=" + tree.dir("keep").string()}).empty());
    const std::vector<std::string> errors = os2::takeStartupArguments(c.arguments);
    EXPECT_EQ(os2::startupArguments(), c.arguments);
    EXPECT_EQ(tableBelow(tree.root()), c.table);
    ASSERT_EQ(errors.size(), c.naming.size());
    for (std::size_t i = 0; i < errors.size(); ++i)
      EXPECT_NE(errors[i].find(c.naming[i]), std::string::npos) << errors[i];
    EXPECT_EQ(os2::driveTableErrors(), errors);  // kept for the program to show
  }
}

TEST(DriveTableErrors, EachMessageSaysWhereItsEntryCameFrom) {
  TempTree tree;
  const char* saved = std::getenv("ZORVAK_DRIVES");
  const std::string previous = saved ? saved : "";
  ::setenv("ZORVAK_DRIVES", ("C=" + tree.dir("c").string() + ";D=/nonexistent/zorvak").c_str(), 1);
  const std::vector<std::string> errors = os2::reloadDriveTable();
  if (saved)
    ::setenv("ZORVAK_DRIVES", previous.c_str(), 1);
  else
    ::unsetenv("ZORVAK_DRIVES");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("ZORVAK_DRIVES: drive entry \"D=/nonexistent/zorvak\"", 0), 0u)
      << errors[0];
  EXPECT_EQ(os2::driveTableErrors(), errors);
  os2::noteDriveTableErrors({"one more"});
  EXPECT_EQ(os2::driveTableErrors().back(), "one more");
}

}  // namespace
