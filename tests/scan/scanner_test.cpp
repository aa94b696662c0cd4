// The drive scanner: ALLDIRS.LST and ALLFILES.LST, the per-drive gathering and the log lines.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "scan/scanner.h"
#include "settings/settings.h"
#include "tests/pipeline/workdrives.h"

namespace {

using testwork::WorkDrives;
namespace fs = std::filesystem;

// A plain breadth-first listing of one drive, straight from the file system: the directories
// level by level in the order the directory returns them, hidden ones (and what is below
// them) left out, then each directory's files in the same way, hidden files included.
struct Listing {
  std::string dirs;
  std::string files;
};

Listing plainlisting(const fs::path& root, const std::string& drivetext) {
  Listing out;
  std::deque<std::pair<fs::path, std::string>> queue{{root, drivetext}};
  std::vector<std::pair<fs::path, std::string>> order;
  while (!queue.empty()) {
    auto [native, platform] = queue.front();
    queue.pop_front();
    order.emplace_back(native, platform);
    for (const auto& entry : fs::directory_iterator(native)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_symlink() || !entry.is_directory() || name[0] == '.') continue;
      queue.emplace_back(entry.path(), platform + "\\" + name);
    }
  }
  for (const auto& [native, platform] : order) {
    out.dirs += platform + "\n";
    for (const auto& entry : fs::directory_iterator(native)) {
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      out.files += platform + "\\" + entry.path().filename().string() + "\n";
    }
  }
  return out;
}

// The walk's directory table by its literal steps, on the plain listing: paths queued back to
// back, the entries before the read position appended to TALLDIRS.LST whenever the end passes
// 14,700 bytes before a name is queued. Gives TALLDIRS.LST and ALLDIRS.LST of one drive.
struct LiteralWalk {
  std::string talldirs;
  std::string alldirs;
  bool flushed = false;
};

LiteralWalk literalwalk(const fs::path& root, const std::string& drivetext) {
  LiteralWalk out;
  std::vector<std::pair<std::string, fs::path>> table;  // entries in table order
  std::size_t taken = 0;                                // entries before the read position
  std::size_t tablebytes = 0;
  auto queue = [&](const fs::path& native, const std::string& platform) {
    if (tablebytes > 14700) {
      out.flushed = true;
      for (std::size_t i = 0; i < taken; ++i) {
        out.talldirs += table[i].first + "\n";
        tablebytes -= table[i].first.size() + 1;
      }
      table.erase(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(taken));
      taken = 0;
    }
    table.emplace_back(platform, native);
    tablebytes += platform.size() + 1;
  };
  auto list = [&](const fs::path& native, const std::string& platform) {
    for (const auto& entry : fs::directory_iterator(native)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_symlink() || !entry.is_directory() || name[0] == '.') continue;
      queue(entry.path(), platform + "\\" + name);
    }
  };
  table.emplace_back(drivetext, root);
  tablebytes = drivetext.size() + 1;
  taken = 1;
  list(root, drivetext);
  while (taken < table.size()) {
    const auto [platform, native] = table[taken];
    ++taken;
    list(native, platform);
  }
  out.alldirs = out.talldirs;
  for (const auto& [platform, native] : table) out.alldirs += platform + "\n";
  return out;
}

class Scanner : public WorkDrives {};

TEST_F(Scanner, NoDriveSelectedLeavesNoListsAndNoLog) {
  writework("ALLDIRS.LST", "old\n");
  writework("ALLFILES.LST", "old\n");
  EXPECT_EQ(snapalldirs(), 0);
  EXPECT_TRUE(loglines().empty());
  EXPECT_FALSE(workexists("ALLDIRS.LST"));
  EXPECT_FALSE(workexists("ALLFILES.LST"));
}

TEST_F(Scanner, EmptyRootGivesTheBareDriveText) {
  adddrive('C');
  ASSERT_EQ(snapalldirs(), 0);
  EXPECT_EQ(readwork("ALLDIRS.LST"), "C:\n");
  EXPECT_EQ(readwork("ALLFILES.LST"), "");
  EXPECT_EQ(loglines(), (std::vector<std::string>{"Begin complete Snapshot of C:\n",
                                                  "End complete Snapshot of C:\n"}));
}

TEST_F(Scanner, RootFilesAndSubdirectories) {
  adddrive('C');
  makefile('C', "CONFIG.SYS", "x");
  makefile('C', "OS2/DLL/PMWIN.DLL");
  makefile('C', "OS2/readme.txt");
  ASSERT_EQ(snapalldirs(), 0);
  EXPECT_EQ(readwork("ALLDIRS.LST"), "C:\nC:\\OS2\nC:\\OS2\\DLL\n");
  EXPECT_EQ(readwork("ALLFILES.LST"),
            "C:\\CONFIG.SYS\nC:\\OS2\\readme.txt\nC:\\OS2\\DLL\\PMWIN.DLL\n");
}

TEST_F(Scanner, HiddenDirectoriesAreNotWalkedButHiddenFilesAreListed) {
  adddrive('C');
  makefile('C', ".hidden/inside.txt");
  makefile('C', ".profile");
  makefile('C', "SHOWN/.secret");
  makefile('C', "SHOWN/.deeper/x");
  ASSERT_EQ(snapalldirs(), 0);
  EXPECT_EQ(readwork("ALLDIRS.LST"), "C:\nC:\\SHOWN\n");
  EXPECT_EQ(readwork("ALLFILES.LST"), "C:\\.profile\nC:\\SHOWN\\.secret\n");
  // The log says that two hidden directories were left out, and nothing about their contents.
  EXPECT_EQ(loglines(), (std::vector<std::string>{"Begin complete Snapshot of C:\n",
                                                  "End complete Snapshot of C:\n",
                                                  "2 entries of C: left out (hidden)\n"}));
}

TEST(LeftOutLine, CountsEachReasonInOneLineThatFitsTheLogPane) {
  const std::string unusable =
      "links, special files, other file systems, unusable names, paths over 259 characters, "
      "no permission)\n";
  const struct {
    ULONG hidden, unusable;
    std::string line;
  } cases[] = {
      {0, 0, ""},
      {1, 0, "1 entry of C: left out (hidden)\n"},
      {7, 0, "7 entries of C: left out (hidden)\n"},
      {0, 1, "1 entry of C: left out or unreadable (" + unusable},
      {0, 2, "2 entries of C: left out or unreadable (" + unusable},
      {3, 2, "5 entries of C: left out or unreadable (3 hidden; " + unusable},
      {1, 1, "2 entries of C: left out or unreadable (1 hidden; " + unusable},
  };
  for (const auto& c : cases)
    EXPECT_EQ(leftOutLine("C:", c.hidden, c.unusable), c.line) << c.hidden << " " << c.unusable;
  EXPECT_LT(leftOutLine("Y:", 4000000000u, 4000000000u).size(), 199u);
}

TEST_F(Scanner, DrivesInAscendingOrderAndWorkListsGathered) {
  adddrive('E');
  adddrive('C');
  makefile('E', "e.txt");
  makefile('C', "c.txt");
  ASSERT_EQ(snapalldirs(), 0);
  EXPECT_EQ(readwork("ALLDIRS.LST"), "C:\nE:\n");
  EXPECT_EQ(readwork("ALLFILES.LST"), "C:\\c.txt\nE:\\e.txt\n");
  EXPECT_EQ(readwork("TSNPDIRS.LST"), readwork("ALLDIRS.LST"));
  EXPECT_EQ(readwork("TSNPFILE.LST"), readwork("ALLFILES.LST"));
  EXPECT_EQ(loglines(), (std::vector<std::string>{
                            "Begin complete Snapshot of C:\n", "End complete Snapshot of C:\n",
                            "Begin complete Snapshot of E:\n", "End complete Snapshot of E:\n"}));
}

TEST_F(Scanner, LeftOutEntriesAreToldPerDrive) {
  adddrive('C');
  adddrive('D');
  makefile('C', "real.txt");
  ASSERT_EQ(symlink("real.txt", drivepath('C', "link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(drivepath('C', "pipe").c_str(), 0600), 0);
  makefile('D', "plain.txt");
  ASSERT_EQ(snapalldirs(), 0);
  const auto lines = loglines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "End complete Snapshot of C:\n");
  EXPECT_EQ(lines[2],
            "2 entries of C: left out or unreadable (links, special files, other file systems, "
            "unusable names, paths over 259 characters, no permission)\n");
  EXPECT_LT(lines[2].size(), 199u);
  EXPECT_EQ(lines[3], "Begin complete Snapshot of D:\n");
  EXPECT_EQ(lines[4], "End complete Snapshot of D:\n");
  EXPECT_EQ(readwork("ALLFILES.LST"), "C:\\real.txt\nD:\\plain.txt\n");
}

TEST_F(Scanner, WorkFilesInAScannedDirectoryAreListed) {
  // The work directory is drive C:'s root: the lists of the running scan appear in it.
  adddrive('C');
  std::snprintf(ptemp, sizeof ptemp, "C:\\");
  ASSERT_EQ(snapalldirs(), 0);
  std::ifstream in(drivepath('C', "ALLFILES.LST"), std::ios::binary);
  const std::string files((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(files.find("C:\\ALLDIRS.LST\n"), std::string::npos) << files;
  EXPECT_NE(files.find("C:\\ALLFILES.LST\n"), std::string::npos) << files;
}

// Trees whose queue passes the flush threshold, and one whose waiting directories alone
// pass the table's size, are listed exactly like the plain breadth-first listing.
struct TreeShape {
  const char* label;
  int branches;   // directories in the root
  int depth;      // levels of single subdirectories below each of them
  int namelen;    // characters of every directory name
  bool flushes;   // TALLDIRS.LST is expected
  bool overfull;  // the waiting paths alone pass the table's size
};

class ScannerTrees : public Scanner, public ::testing::WithParamInterface<TreeShape> {};

TEST_P(ScannerTrees, SameListsAsAPlainBreadthFirstWalk) {
  const TreeShape shape = GetParam();
  const fs::path root = adddrive('C');
  for (int b = 0; b < shape.branches; ++b) {
    std::string rel;
    for (int d = 0; d <= shape.depth; ++d) {
      std::string name = std::to_string(b) + "_" + std::to_string(d) + "_";
      name += std::string(static_cast<std::size_t>(shape.namelen) - name.size(), 'n');
      rel += (rel.empty() ? "" : "/") + name;
      if (3 + rel.size() > 250) break;
      makedir('C', rel);
      makefile('C', rel + "/f" + std::to_string(d));
    }
  }
  makefile('C', "rootfile");
  ASSERT_EQ(snapalldirs(), 0);
  const Listing want = plainlisting(root, "C:");
  EXPECT_EQ(readwork("ALLDIRS.LST"), want.dirs);
  EXPECT_EQ(readwork("ALLFILES.LST"), want.files);
  EXPECT_EQ(workexists("TALLDIRS.LST"), shape.flushes);
  EXPECT_FALSE(workexists("TWAITDIR.LST"));
  if (!shape.overfull) {
    // Where the table never overflows, the flushes themselves are those of the literal steps.
    const LiteralWalk literal = literalwalk(root, "C:");
    EXPECT_EQ(literal.flushed, shape.flushes);
    EXPECT_EQ(readwork("TALLDIRS.LST"), literal.talldirs);
    EXPECT_EQ(readwork("ALLDIRS.LST"), literal.alldirs);
  }
  EXPECT_GT(want.dirs.size(), shape.flushes ? 14700u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ScannerTrees,
    ::testing::Values(TreeShape{"small", 5, 2, 8, false, false},
                      // 20 chains of ten 20-character names: 23,000 bytes of paths, yet never
                      // more than 20 waiting.
                      TreeShape{"flushing", 20, 9, 20, true, false},
                      // 120 directories of 150 characters wait at once: 18,000 bytes.
                      TreeShape{"overfull", 120, 1, 150, true, true},
                      // 2,700 directories, their files listed in several batches; the deepest
                      // 300 wait at once with 22,000 bytes.
                      TreeShape{"wide", 300, 8, 8, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
