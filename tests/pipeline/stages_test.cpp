// Whole searches, stage after stage, on small trees.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "os2/dos/digestcache.h"
#include "os2/dos/drives.h"
#include "pipeline/recordtags.h"
#include "pipeline/sort/sortdigests.h"
#include "pipeline/stages.h"
#include "scan/progress.h"
#include "scan/work/workwrites.h"
#include "tests/pipeline/workdrives.h"

namespace {

using testwork::CacheHere;
using testwork::WorkDrives;
using testwork::workfiles;

class Searches : public WorkDrives {
 protected:
  std::vector<std::string> page(ULONG n) const {
    std::vector<std::string> out;
    for (const PackRec& r : readrecords("PACKED" + std::to_string(n) + ".LST"))
      out.emplace_back(r.fpath);
    return out;
  }
};

TEST_F(Searches, ByContentCopiesAreFoundPastALookAlikeBetweenThem) {
  // The scan lists X, then Y, then the copy of X (one drive each, drives go in order). All
  // three have the same size and the same CRC, so a CRC-only order keeps Y between the copies.
  const std::string x = testwork::withcrczero("contents of x");
  const std::string y = testwork::withcrczero("contents of y");
  adddrive('C');
  adddrive('D');
  adddrive('E');
  makefile('C', "X", x);
  makefile('D', "Y", y);
  makefile('E', "X2", x);
  makefile('E', "UNIQUE", "nothing like it");
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr), 0);
  auto found = page(1);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"C:\\X", "E:\\X2"}));
  EXPECT_EQ(fdupscnt, 1);
  EXPECT_EQ(loglines(), (std::vector<std::string>{
                            "Begin complete Snapshot of C:\n", "End complete Snapshot of C:\n",
                            "Begin complete Snapshot of D:\n", "End complete Snapshot of D:\n",
                            "Begin complete Snapshot of E:\n", "End complete Snapshot of E:\n",
                            "Sorting files...\n", "Sorting Done\n", "Begin Packing\n",
                            "End Packing\n", "Finding Duplicates By Content\n"}));
}

// Hears of the content sort and of packing's end, with the last log line at each, and whether
// the digests were still there at packing's end.
class HeardOrder : public SortedContentObserver {
 public:
  explicit HeardOrder(std::function<std::string()> lastLine) : lastLine_(std::move(lastLine)) {}
  void contentSorted(const SortDigests& digests) override {
    digests_ = &digests;
    heard.push_back("sorted after " + lastLine_());
  }
  void contentPacked() override {
    heard.push_back("packed after " + lastLine_() + " with " +
                    std::to_string(digests_ != nullptr ? digests_->size() : 0) + " digests");
  }
  std::vector<std::string> heard;

 private:
  std::function<std::string()> lastLine_;
  const SortDigests* digests_ = nullptr;
};

TEST_F(Searches, ByContentTheObserverHearsOfPackingsEndWhileTheDigestsAreThere) {
  adddrive('C');
  makefile('C', "A", "same bytes");
  makefile('C', "B", "same bytes");
  makefile('C', "C", "other bytes");
  HeardOrder observer([this] { return loglines().back(); });
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr, Grouping::pages, &observer), 0);
  EXPECT_EQ(observer.heard,
            (std::vector<std::string>{"sorted after Sorting Done\n",
                                      "packed after End Packing\n with 3 digests"}));
}

TEST_F(Searches, ByNameSameNamesInDifferentDirectories) {
  adddrive('C');
  makefile('C', "A/SAME.TXT", "1");
  makefile('C', "B/SAME.TXT", "22");
  makefile('C', "B/same.txt", "333");
  makefile('C', "OTHER.TXT");
  ASSERT_EQ(runsearchstages(SearchKind::name, nullptr), 0);
  const auto found = page(1);
  ASSERT_EQ(found.size(), 2u);
  for (const auto& p : found) EXPECT_EQ(p.substr(p.size() - 8), "SAME.TXT");
  EXPECT_NE(found[0], found[1]);
}

TEST_F(Searches, ByDateEveryFileOnce) {
  adddrive('C');
  for (int i = 0; i < 12; ++i)
    makefile('C', "D" + std::to_string(i % 3) + "/F" + std::to_string(i));
  ASSERT_EQ(runsearchstages(SearchKind::date, nullptr), 0);
  EXPECT_EQ(fdatedcnt, 1);
  EXPECT_EQ(page(1).size(), 12u);
}

// The same, for an observer that takes only what the sort read.
class HeardOrderOnly : public HeardOrder {
 public:
  using HeardOrder::HeardOrder;
  bool wantsPages() const override { return false; }
};

TEST_F(Searches, ByContentAnObserverThatWantsNoPagesEndsTheSearchAfterTheSort) {
  adddrive('C');
  makefile('C', "A", "same bytes");
  makefile('C', "B", "same bytes");
  makefile('C', "C", "other bytes");
  HeardOrderOnly observer([this] { return loglines().back(); });
  const CacheHere here(root_ / "cache");
  const SearchChoices on{.caching = DigestCaching::on};
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr, Grouping::pages, &observer, on), 0);
  EXPECT_EQ(observer.heard,
            (std::vector<std::string>{"sorted after Sorting Done\n",
                                      "packed after Sorting Done\n with 3 digests"}));
  EXPECT_EQ(loglines().back(), "Sorting Done\n");
  EXPECT_TRUE(workexists("ALLFILES.LST"));
  EXPECT_FALSE(workexists("PACKED.LST"));
  EXPECT_FALSE(workexists("PACKED1.LST"));
  // The digests the sort took are kept as after a whole search.
  EXPECT_EQ(os2::DigestCache(os2::digestCachePath()).loadedCount(), 3u);
}

// Takes, at the sort, what the digests tell of the opens of some files.
class OpenedHeard : public SortedContentObserver {
 public:
  OpenedHeard(bool asks, std::vector<std::string> paths) : asks_(asks), paths_(std::move(paths)) {}
  void contentSorted(const SortDigests& digests) override {
    for (const std::string& path : paths_) {
      OpenedFile file;
      if (digests.opened(path, file)) told.emplace_back(path, file);
    }
  }
  bool wantsOpenedFiles() const override { return asks_; }
  std::vector<std::pair<std::string, OpenedFile>> told;

 private:
  bool asks_;
  std::vector<std::string> paths_;
};

// The sort keeps, for an observer that asks, which file each open read (the identity a query
// of the file gives), on the sort of one table and on the merge of runs alike; for one that
// does not ask, nothing.
TEST_F(Searches, ByContentTheSortTellsWhichFileEachOpenReadOnlyWhenAsked) {
  adddrive('C');
  for (const std::size_t files : {std::size_t{3}, static_cast<std::size_t>(MERGESIZE) + 5}) {
    std::vector<std::string> paths;
    std::vector<std::filesystem::path> natives;
    for (std::size_t i = 0; i < files; ++i) {
      const std::string name = "N" + std::to_string(files) + "/F" + std::to_string(i);
      natives.push_back(makefile('C', name, std::string(i % 97, 'x') + std::to_string(i)));
      paths.push_back("C:\\N" + std::to_string(files) + "\\F" + std::to_string(i));
    }
    // A few of them, spread over the list.
    std::vector<std::size_t> picked = {0, files / 2, files - 1};
    std::vector<std::string> asked;
    for (const std::size_t i : picked) asked.push_back(paths[i]);
    OpenedHeard asking(true, asked), quiet(false, asked);
    ASSERT_EQ(runsearchstages(SearchKind::content, nullptr, Grouping::pages, &quiet), 0);
    EXPECT_TRUE(quiet.told.empty()) << files;
    ASSERT_EQ(runsearchstages(SearchKind::content, nullptr, Grouping::pages, &asking), 0);
    ASSERT_EQ(asking.told.size(), picked.size()) << files;
    for (std::size_t k = 0; k < picked.size(); ++k) {
      const auto& [path, file] = asking.told[k];
      struct stat st {};
      ASSERT_EQ(::lstat(natives[picked[k]].c_str(), &st), 0);
      EXPECT_EQ(file.device, static_cast<unsigned long long>(st.st_dev)) << path;
      EXPECT_EQ(file.inode, static_cast<unsigned long long>(st.st_ino)) << path;
      EXPECT_EQ(file.writeNs, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) << path;
      EXPECT_FALSE(file.changed) << path;
    }
    std::filesystem::remove_all(drivepath('C', "N" + std::to_string(files)));
  }
}

TEST_F(Searches, ByContentTheDigestCacheChangesNoWorkFile) {
  adddrive('C');
  adddrive('D');
  makefile('C', "A/COPY1", "a pair of copies");
  makefile('D', "COPY2", "a pair of copies");
  makefile('C', "A/LOOK1", testwork::withcrczero("look-alike one"));
  makefile('D', "B/LOOK2", testwork::withcrczero("look-alike two"));
  makefile('C', "EMPTY1");
  makefile('D', "EMPTY2");
  for (int i = 0; i < 40; ++i)
    makefile(i % 2 ? 'C' : 'D', "MANY/F" + std::to_string(i), std::string(i * 37, 'x'));
  const CacheHere here(root_ / "cache");

  const SearchChoices off{.caching = DigestCaching::off}, on{.caching = DigestCaching::on};
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr, Grouping::pages, nullptr, off), 0);
  const auto without = workfiles(work_);
  // Fills the cache.
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr, Grouping::pages, nullptr, on), 0);
  const auto filling = workfiles(work_);
  const std::size_t kept = os2::DigestCache(os2::digestCachePath()).loadedCount();
  // Takes every digest from it.
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr, Grouping::pages, nullptr, on), 0);
  const auto usingCache = workfiles(work_);
  const std::size_t keptagain = os2::DigestCache(os2::digestCachePath()).loadedCount();

  EXPECT_EQ(kept, 46u);
  EXPECT_EQ(keptagain, 46u);
  EXPECT_EQ(filling, without);
  EXPECT_EQ(usingCache, without);
  EXPECT_GE(readrecords("PACKED1.LST").size(), 4u);
}

// One search's choice of the cache is its own: the next search, choosing nothing, follows the
// platform's setting (off here) and neither reads nor writes the cache.
TEST_F(Searches, ADigestCacheChosenForOneSearchIsNotUsedByTheNext) {
  ::unsetenv("ZORVAK_DIGEST_CACHE");
  adddrive('C');
  makefile('C', "A/COPY1", "a pair of copies");
  makefile('C', "B/COPY2", "a pair of copies");
  const CacheHere here(root_ / "cache");
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr, Grouping::pages, nullptr,
                            {.caching = DigestCaching::on}),
            0);
  ASSERT_TRUE(std::filesystem::exists(os2::digestCachePath()));
  std::filesystem::remove(os2::digestCachePath());
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(os2::digestCachePath()));
  EXPECT_EQ(readrecords("PACKED1.LST").size(), 2u);
}

// A clock that moves a second each time it is read: every stage is a long one.
std::atomic<long long> slowseconds{0};
std::chrono::steady_clock::time_point slowClock() {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(slowseconds.fetch_add(1)));
}

// A content search whose reading and packing run long tells how far they have come, in lines
// among the usual ones; the usual lines stay as they are, and a short search adds none.
TEST_F(Searches, ALongContentSearchShowsItsProgressWhileItReadsAndPacks) {
  adddrive('C');
  for (int i = 0; i < 30; ++i) makefile('C', "F" + std::to_string(i), std::string(100 + i, 'x'));
  const std::vector<std::string> usual{"Begin complete Snapshot of C:\n",
                                       "End complete Snapshot of C:\n",
                                       "Sorting files...\n",
                                       "Sorting Done\n",
                                       "Begin Packing\n",
                                       "End Packing\n",
                                       "Finding Duplicates By Content\n"};
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr), 0);
  EXPECT_EQ(loglines(), usual);  // the real clock: a short search

  setProgressClock(slowClock);
  clearlog();
  const LONG result = runsearchstages(SearchKind::content, nullptr);
  setProgressClock(nullptr);
  ASSERT_EQ(result, 0);
  const std::string totals = " of 30 files, ";
  std::vector<std::string> others;
  std::map<std::string, int> progressafter;  // progress lines after each usual line
  for (const std::string& line : loglines()) {
    if (line.rfind("  ", 0) == 0) {
      EXPECT_NE(line.find(totals), std::string::npos) << line;
      EXPECT_TRUE(line.ends_with(" files, 0.0 of 0.0 GB read\n")) << line;
      ASSERT_FALSE(others.empty()) << line;
      ++progressafter[others.back()];
    } else {
      others.push_back(line);
    }
  }
  EXPECT_EQ(others, usual);
  EXPECT_GT(progressafter["Sorting files...\n"], 0);
  EXPECT_GT(progressafter["Begin Packing\n"], 0);
  EXPECT_EQ(progressafter.size(), 2u);
}

TEST_F(Searches, NoDriveSelectedStillRunsEveryStage) {
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr), 0);
  EXPECT_EQ(readwork("PACKED1.LST"), "");
  EXPECT_EQ(fdupscnt, 1);
  EXPECT_EQ(loglines(),
            (std::vector<std::string>{"Sorting files...\n", "Sorting Done\n", "Begin Packing\n",
                                      "End Packing\n", "Finding Duplicates By Content\n"}));
}

}  // namespace

namespace {

// Drive D: is a directory inside drive C:, so every file below it is listed twice.
class OverlappingDrives : public testwork::WorkDrives {
 protected:
  void SetUp() override {
    WorkDrives::SetUp();
    adddrive('C');
    adddrive('D');
    const auto errors =
        os2::replaceDriveTable({"W=" + work_.string(), "C=" + drivepath('C', "").string(),
                                "D=" + makedir('C', "inner").string()});
    ASSERT_TRUE(errors.empty()) << errors.front();
  }
};

class OverlappingDrivesEverySearch : public OverlappingDrives,
                                     public ::testing::WithParamInterface<SearchKind> {};

TEST_P(OverlappingDrivesEverySearch, OneFileSeenTwiceIsNoDuplicateOfItself) {
  makefile('C', "inner/ONLY.TXT", "the only copy");
  makefile('C', "inner/COPY1.TXT", "a real pair");
  makefile('C', "COPY2.TXT", "a real pair");
  ASSERT_EQ(runsearchstages(GetParam(), nullptr), 0);
  const auto found = readrecords("PACKED1.LST");
  for (const PackRec& r : found)
    EXPECT_EQ(std::string(r.fpath).find("ONLY.TXT"), std::string::npos) << r.fpath;
  // The real pair is still found by content.
  if (GetParam() == SearchKind::content) {
    EXPECT_GE(found.size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Searches, OverlappingDrivesEverySearch,
                         ::testing::Values(SearchKind::name, SearchKind::content),
                         [](const auto& info) { return testwork::searchname(info.param); });

}  // namespace

namespace {

// Drives C: and D: are one and the same directory, so every file is listed under both.
class SameDirectoryTwice : public Searches {
 protected:
  void SetUp() override {
    Searches::SetUp();
    adddrive('C');
    adddrive('D');
    const auto errors =
        os2::replaceDriveTable({"W=" + work_.string(), "C=" + drivepath('C', "").string(),
                                "D=" + drivepath('C', "").string()});
    ASSERT_TRUE(errors.empty()) << errors.front();
  }
};

// Sorted by content the four paths of two copies need not stand as neighbours, so only a
// check of which file each path names keeps a file from being its own copy.
TEST_F(SameDirectoryTwice, EachFileIsShownOnceAndALoneFileNotAtAll) {
  makefile('C', "X1", "the same bytes");
  makefile('C', "X2", "the same bytes");
  makefile('C', "ONLY", "a file with no copy");
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr), 0);
  const auto found = page(1);
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
  std::vector<std::string> names;
  for (const auto& path : found) names.push_back(path.substr(3));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"X1", "X2"}));

  ASSERT_EQ(runsearchstages(SearchKind::name, nullptr), 0);
  EXPECT_EQ(page(1), std::vector<std::string>{});
}

// The pages of every search: the grouping given the packing's tags looks up only what they
// show it must, and writes what a grouping that looks up every record writes.
class TaggedGrouping : public Searches, public ::testing::WithParamInterface<SearchKind> {
 protected:
  std::map<std::string, std::string> pages() const {
    std::map<std::string, std::string> found;
    for (LONG n = 1; n <= fdupscnt; ++n) {
      const std::string name = "PACKED" + std::to_string(n) + ".LST";
      found[name] = readwork(name);
    }
    return found;
  }
};

TEST_P(TaggedGrouping, WritesThePagesOfAGroupingThatLooksUpEveryRecord) {
  const SearchKind kind = GetParam();
  adddrive('C');
  // Over three spans: copies under one name in many directories, hard links of them under
  // the same and under other names, files alone.
  makedir('C', "D39");
  for (int i = 0; i < 2600; ++i) {
    const std::string dir = "D" + std::to_string(i % 40) + "/";
    const auto made =
        makefile('C', dir + "F" + std::to_string(i % 900), "contents " + std::to_string(i % 700));
    if (i % 9 == 0)
      std::filesystem::create_hard_link(made, drivepath('C', dir + "LINK" + std::to_string(i)));
    if (i % 13 == 0)
      std::filesystem::create_hard_link(made, drivepath('C', "D39/F" + std::to_string(i) + "X"));
  }
  delprev();
  snapalldirs();
  SortDigests digests;
  RecordTags tags;
  if (kind == SearchKind::name) {
    sortsnapdupname();
    packdupsname(&tags);
  } else {
    sortsnapdupcont(&digests);
    packdupscont(&digests, &tags);
  }
  ASSERT_GT(tags.size(), 2000u);
  ASSERT_EQ(splitpages(kind, nullptr, nullptr), 0);
  const auto everyrecord = pages();
  ASSERT_GE(everyrecord.size(), 3u);
  ASSERT_EQ(splitpages(kind, nullptr, &tags), 0);
  EXPECT_TRUE(pages() == everyrecord);

  // Tags that all meet: every record is looked up.
  RecordTags same;
  for (std::size_t i = 0; i < tags.size(); ++i) same.add(7);
  ASSERT_EQ(splitpages(kind, nullptr, &same), 0);
  EXPECT_TRUE(pages() == everyrecord);
  // A span with a record packing could not look up is looked up whole, whatever the others'
  // tags claim.
  RecordTags claims;
  for (std::size_t i = 0; i < tags.size(); ++i)
    claims.add(i % 100 == 50 ? RecordTags::kUnknown : 1000 + i);
  ASSERT_EQ(splitpages(kind, nullptr, &claims), 0);
  EXPECT_TRUE(pages() == everyrecord);
}

INSTANTIATE_TEST_SUITE_P(Searches, TaggedGrouping,
                         ::testing::Values(SearchKind::name, SearchKind::content),
                         [](const auto& info) { return testwork::searchname(info.param); });

// Each search's notices go where that search was told; the next search, told nothing, gives
// them on standard output and never to the stream of the one before.
TEST_F(Searches, PackingsNoticesGoWhereTheSearchWasTold) {
  adddrive('C');
  makefile('C', "EA DATA. SF", "ea");
  makefile('C', "KEEP.TXT", "keep");
  std::FILE* notices = std::tmpfile();
  ASSERT_NE(notices, nullptr);
  ASSERT_EQ(
      runsearchstages(SearchKind::name, nullptr, Grouping::pages, nullptr, {.notices = notices}),
      0);
  ASSERT_EQ(runsearchstages(SearchKind::date, nullptr), 0);
  std::rewind(notices);
  char text[200] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, notices);
  std::fclose(notices);
  EXPECT_EQ(std::string(text, got), "Skipping EA DATA. SF or WP ROOT. SF; NOT AN ERROR\n");
}

TEST_F(Searches, HardLinksAreOneFile) {
  adddrive('C');
  const auto first = makefile('C', "A/DATA.BIN", "linked bytes");
  std::filesystem::create_directories(drivepath('C', "B"));
  std::filesystem::create_hard_link(first, drivepath('C', "B/DATA.BIN"));
  std::filesystem::create_hard_link(first, drivepath('C', "B/OTHER.BIN"));
  makefile('C', "C/COPY.BIN", "linked bytes");
  ASSERT_EQ(runsearchstages(SearchKind::content, nullptr), 0);
  auto found = page(1);
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
  EXPECT_NE(std::find(found.begin(), found.end(), "C:\\C\\COPY.BIN"), found.end());
  // By name, the two DATA.BIN are links of one file: no group.
  ASSERT_EQ(runsearchstages(SearchKind::name, nullptr), 0);
  EXPECT_EQ(page(1), std::vector<std::string>{});
}

}  // namespace

namespace {

// A work file that cannot be written ends the search there and says which file and why.
struct ObstacleCase {
  const char* name;
  std::function<void(testwork::WorkDrives&)> place;  // puts the obstacle in the work directory
  std::function<void(testwork::WorkDrives&)> tree;   // the drive's files
  const char* file;                                  // the work file the log line names
  const char* reason;
};

class StoppedSearches : public Searches,
                        public ::testing::WithParamInterface<std::tuple<ObstacleCase, SearchKind>> {
 public:
  void readonlyleftover(const char* name) {
    writework(name, "left by an earlier search");
    ::chmod(workfile(name).c_str(), 0444);
  }
  void directoryleftover(const char* name) { std::filesystem::create_directories(workfile(name)); }
  void fewfiles() {
    makefile('C', "A/SAME.TXT", "1");
    makefile('C', "B/SAME.TXT", "2");
  }
  void manyfiles(int count) {
    for (int i = 0; i < count; ++i) makefile('C', "F/N" + std::to_string(i), "");
  }
  // Enough directories with long names that the walk's table flushes to TALLDIRS.LST.
  void widetree() {
    for (int i = 0; i < 320; ++i) makedir('C', "D" + std::to_string(i) + std::string(50, 'x'));
  }
};

TEST_P(StoppedSearches, NameTheFileAndShowNoResults) {
  const auto& [c, kind] = GetParam();
  adddrive('C');
  c.tree(*this);
  c.place(*this);
  const WorkWriteWatch watch;
  EXPECT_EQ(runsearchstages(kind, nullptr), 1);
  EXPECT_TRUE(watch.failed());
  const auto lines = loglines();
  ASSERT_FALSE(lines.empty());
  // The file as the user knows it, by its native path; no platform path reaches the user.
  const std::string want = "Search stopped: cannot write " +
                           std::filesystem::canonical(work_).string() + "/" + c.file + " (" +
                           c.reason + ")\n";
  EXPECT_EQ(lines.back(), want);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1);
  EXPECT_TRUE(std::filesystem::exists(workfile(c.file)));  // refused, never removed
}

INSTANTIATE_TEST_SUITE_P(
    Searches, StoppedSearches,
    ::testing::Combine(
        ::testing::Values(
            ObstacleCase{
                "ReadOnlyFileList",
                [](auto& t) { static_cast<StoppedSearches&>(t).readonlyleftover("ALLFILES.LST"); },
                [](auto& t) { static_cast<StoppedSearches&>(t).fewfiles(); }, "ALLFILES.LST",
                "read-only"},
            ObstacleCase{
                "ReadOnlyPackedList",
                [](auto& t) { static_cast<StoppedSearches&>(t).readonlyleftover("PACKED.LST"); },
                [](auto& t) { static_cast<StoppedSearches&>(t).fewfiles(); }, "PACKED.LST",
                "read-only"},
            ObstacleCase{
                "DirectoryForAPage",
                [](auto& t) { static_cast<StoppedSearches&>(t).directoryleftover("PACKED1.LST"); },
                [](auto& t) { static_cast<StoppedSearches&>(t).fewfiles(); }, "PACKED1.LST",
                "not a regular file"},
            ObstacleCase{
                "ReadOnlyMergeRun",
                [](auto& t) { static_cast<StoppedSearches&>(t).readonlyleftover("TMRG0"); },
                [](auto& t) { static_cast<StoppedSearches&>(t).manyfiles(10001); }, "TMRG0",
                "read-only"},
            ObstacleCase{
                "DirectoryForTheWalksSpill",
                [](auto& t) { static_cast<StoppedSearches&>(t).directoryleftover("TALLDIRS.LST"); },
                [](auto& t) { static_cast<StoppedSearches&>(t).widetree(); }, "TALLDIRS.LST",
                "not a regular file"}),
        ::testing::Values(SearchKind::name, SearchKind::content, SearchKind::date)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             testwork::searchname(std::get<1>(info.param));
    });

// A full file system under the work directory (a small tmpfs; needs root).
TEST_F(Searches, AFullWorkFileSystemStopsTheSearch) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  if (::mount("tmpfs", work_.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount here";
  adddrive('C');
  for (int i = 0; i < 400; ++i)
    makefile('C', "DIRECTORY/" + std::string(60, 'n') + std::to_string(i));
  const LONG rc = runsearchstages(SearchKind::name, nullptr);
  const auto lines = loglines();
  ::umount2(work_.c_str(), MNT_DETACH);
  EXPECT_EQ(rc, 1);
  ASSERT_FALSE(lines.empty());
  const std::string stopped =
      "Search stopped: cannot write " + std::filesystem::canonical(work_).string() + "/";
  EXPECT_EQ(lines.back().rfind(stopped, 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find(" (disk full)\n"), std::string::npos) << lines.back();
}

}  // namespace
