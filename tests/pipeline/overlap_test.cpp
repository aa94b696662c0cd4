// The search by content with its sort begun on the part of ALLFILES.LST the scan has written,
// against the stages one after the other: the same work files and log, and a failure while
// both run stops the search as it stops the other.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os2/dos/digestcache.h"
#include "os2/dos/drives.h"
#include "pipeline/sort/keysahead.h"
#include "pipeline/stages.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "tests/pipeline/workdrives.h"

namespace {

struct TreeCase {
  const char* name;
  int bigdirectory;  // files in the one directory of many entries
  int directories;   // other directories, of 40 files each
  DigestCaching caching;
};

class Overlapped : public testwork::WorkDrives, public ::testing::WithParamInterface<TreeCase> {
 protected:
  // A directory of many entries beside smaller ones, a copy of some file in every fifth, and
  // look-alikes of one CRC.
  void maketree(const TreeCase& c) {
    adddrive('C');
    for (int i = 0; i < c.bigdirectory; ++i)
      makefile('C', "BIG/" + std::string(40, 'n') + std::to_string(i),
               "big " + std::to_string(i % 97));
    for (int d = 0; d < c.directories; ++d)
      for (int i = 0; i < 40; ++i)
        makefile('C', "D" + std::to_string(d) + "/F" + std::to_string(i),
                 i == 0 && d % 5 == 0
                     ? std::string("the copied bytes")
                     : testwork::withcrczero("file " + std::to_string(d * 40 + i)));
  }
  struct Run {
    LONG result = 0;
    std::map<std::string, std::string> files;
    std::vector<std::string> log;
  };
  Run search(const SearchChoices& choices) {
    clearlog();
    Run run;
    run.result = runsearchstages(SearchKind::content, nullptr, Grouping::pages, nullptr, choices);
    run.files = testwork::workfiles(work_);
    run.log = loglines();
    return run;
  }
};

// The scan is held at every length it publishes until the sort has read the keys of every
// line before it, so the sort surely began while the scan listed.
TEST_P(Overlapped, TheSortBegunWhileTheScanListsLeavesTheFilesOfTheStagesInTurn) {
  const TreeCase c = GetParam();
  maketree(c);
  const testwork::CacheHere cache(root_ / "cache");
  const SearchChoices inturn{.caching = c.caching, .overlapping = false};
  if (c.caching == DigestCaching::on) search(inturn);  // fills the cache
  const Run sequential = search(inturn);
  ASSERT_EQ(sequential.result, 0);

  int publishes = 0;
  SearchChoices overlapping{.caching = c.caching};
  overlapping.listpublished = [&](ContentKeysAhead& ahead, std::uint64_t bytes) {
    ++publishes;
    EXPECT_TRUE(ahead.keyedthrough(bytes)) << bytes;
  };
  const Run overlapped = search(overlapping);
  EXPECT_GE(publishes, 2);
  EXPECT_EQ(overlapped.result, 0);
  EXPECT_EQ(overlapped.log, sequential.log);
  EXPECT_EQ(overlapped.files.size(), sequential.files.size());
  for (const auto& [name, bytes] : sequential.files)
    EXPECT_EQ(overlapped.files.at(name), bytes) << name;
  if (c.caching == DigestCaching::on) {
    // The cache keeps what the search without the overlap kept.
    EXPECT_EQ(os2::DigestCache(os2::digestCachePath()).loadedCount(),
              static_cast<std::size_t>(c.bigdirectory + 40 * c.directories));
  }
}

INSTANTIATE_TEST_SUITE_P(Searches, Overlapped,
                         ::testing::Values(TreeCase{"InMemory", 2000, 40, DigestCaching::off},
                                           TreeCase{"InMemoryWithTheCache", 2000, 40,
                                                    DigestCaching::on},
                                           TreeCase{"Merged", 6000, 110, DigestCaching::off}),
                         [](const auto& info) { return std::string(info.param.name); });

class OverlappedStops : public Overlapped {};

// A failed write heard while the sort reads ahead stops the search where the scan ends, as
// without the overlap: no sort, no digest cache saved.
TEST_F(OverlappedStops, AFailureWhileTheSortReadsAheadStopsTheSearchAtTheScan) {
  maketree({"", 2000, 20, DigestCaching::on});
  const testwork::CacheHere cache(root_ / "cache");
  SearchChoices choices{.caching = DigestCaching::on};
  bool reported = false;
  choices.listpublished = [&](ContentKeysAhead& ahead, std::uint64_t bytes) {
    ASSERT_TRUE(ahead.keyedthrough(bytes));
    if (!reported) noteworkfilefailure(kWfAllfiles, ENOSPC);
    reported = true;
  };
  const Run run = search(choices);
  EXPECT_TRUE(reported);
  EXPECT_EQ(run.result, 1);
  const std::string stopped =
      "Search stopped: cannot write " + work_.string() + "/ALLFILES.LST (disk full)\n";
  EXPECT_EQ(run.log, (std::vector<std::string>{"Begin complete Snapshot of C:\n",
                                               "End complete Snapshot of C:\n", stopped}));
  EXPECT_FALSE(std::filesystem::exists(os2::digestCachePath()));
}

// A work file the scan cannot write after the part the sort began on: both ways the same
// stop, the same log and the same work files.
TEST_F(OverlappedStops, AFileTheScanCannotWriteStopsBothWaysAlike) {
  maketree({"", 2000, 20, DigestCaching::on});
  const testwork::CacheHere cache(root_ / "cache");
  std::filesystem::create_directories(workfile("TSNPFILE.LST"));
  const Run sequential = search({.caching = DigestCaching::on, .overlapping = false});
  int publishes = 0;
  SearchChoices choices{.caching = DigestCaching::on};
  choices.listpublished = [&](ContentKeysAhead& ahead, std::uint64_t bytes) {
    ++publishes;
    EXPECT_TRUE(ahead.keyedthrough(bytes));
  };
  const Run overlapped = search(choices);
  EXPECT_GE(publishes, 1);
  EXPECT_EQ(sequential.result, 1);
  EXPECT_EQ(overlapped.result, 1);
  ASSERT_FALSE(overlapped.log.empty());
  EXPECT_NE(overlapped.log.back().find("TSNPFILE.LST (not a regular file)"), std::string::npos)
      << overlapped.log.back();
  EXPECT_EQ(overlapped.log, sequential.log);
  EXPECT_EQ(overlapped.files, sequential.files);
  EXPECT_FALSE(std::filesystem::exists(os2::digestCachePath()));
}

// The work directory on the searched drive: its files change while the scan writes them, so
// the sort begins on no line of it before the scan has ended.
TEST_F(OverlappedStops, NoLineOfTheWorkDirectoryIsPublished) {
  maketree({"", 2000, 20, DigestCaching::off});
  // The work directory below the tree's first level, which the walk takes before it.
  const std::filesystem::path inside = makedir('C', "ZZ/WORK");
  ASSERT_TRUE(
      os2::replaceDriveTable({"W=" + inside.string(), "C=" + drivepath('C', "").string()}).empty());
  work_ = inside;
  std::vector<std::string> published;
  SearchChoices choices{.caching = DigestCaching::off};
  choices.listpublished = [&](ContentKeysAhead& ahead, std::uint64_t bytes) {
    EXPECT_TRUE(ahead.keyedthrough(bytes));
    std::ifstream in(workfile("ALLFILES.LST"), std::ios::binary);
    std::string part(static_cast<std::size_t>(bytes), '\0');
    in.read(part.data(), static_cast<std::streamsize>(part.size()));
    published.push_back(part);
  };
  ASSERT_EQ(search(choices).result, 0);
  ASSERT_FALSE(published.empty());
  for (const std::string& part : published) {
    EXPECT_EQ(part.back(), '\n');
    EXPECT_EQ(part.find("C:\\ZZ\\WORK\\"), std::string::npos);
    EXPECT_NE(part.find("C:\\BIG\\"), std::string::npos);
  }
  EXPECT_NE(readwork("ALLFILES.LST").find("C:\\ZZ\\WORK\\ALLDIRS.LST\n"), std::string::npos);
}

}  // namespace
