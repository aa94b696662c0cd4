// Grouping PACKED.LST into result pages, on PACKED.LST fixtures built record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os2/dos/drives.h"
#include "os2/dos/identity.h"
#include "pipeline/group.h"
#include "pipeline/recordtags.h"
#include "pipeline/sort/sort.h"
#include "tests/pipeline/workdrives.h"

namespace {

using testwork::record;
using testwork::WorkDrives;

class Grouping : public WorkDrives {
 protected:
  std::vector<std::string> paths(std::string_view page) const {
    std::vector<std::string> out;
    for (const PackRec& r : readrecords(page)) out.emplace_back(r.fpath);
    return out;
  }
  static std::string pagename(ULONG n) { return "PACKED" + std::to_string(n) + ".LST"; }
};

// Names C:\Dk\<name> for the given names, in order: every record in a directory of its own.
std::vector<PackRec> bynames(const std::vector<std::string>& names) {
  std::vector<PackRec> records;
  for (std::size_t i = 0; i < names.size(); ++i) {
    records.push_back(record("C:\\D" + std::to_string(i) + "\\" + names[i]));
  }
  return records;
}

std::vector<std::string> pathsof(const std::vector<PackRec>& records) {
  std::vector<std::string> out;
  for (const PackRec& r : records) out.emplace_back(r.fpath);
  return out;
}

class GroupingEverySearch : public Grouping, public ::testing::WithParamInterface<SearchKind> {};

TEST_P(GroupingEverySearch, EmptyInputGivesOneEmptyPage) {
  writepacked({});
  ASSERT_EQ(splitpages(GetParam(), nullptr), 0);
  EXPECT_TRUE(workexists("PACKED1.LST"));
  EXPECT_EQ(readwork("PACKED1.LST"), "");
  EXPECT_FALSE(workexists("PACKED2.LST"));
  EXPECT_EQ(GetParam() == SearchKind::date ? fdatedcnt : fdupscnt, 1);
}

INSTANTIATE_TEST_SUITE_P(Searches, GroupingEverySearch,
                         ::testing::Values(SearchKind::name, SearchKind::content, SearchKind::date),
                         [](const auto& info) { return testwork::searchname(info.param); });

TEST_F(Grouping, MissingPackedListKeepsThePageCount) {
  fdupscnt = 7;
  EXPECT_EQ(splitdupname(), 1);
  EXPECT_EQ(fdupscnt, 7);
  EXPECT_FALSE(workexists("PACKED1.LST"));
  EXPECT_EQ(loglines(), std::vector<std::string>{"Finding Duplicates By Name\n"});
}

// Also where the spans after the page are being worked on as it fails, and where the page
// is the first of a batch read ahead.
TEST_F(Grouping, PageThatCannotBeCreatedKeepsThePageCount) {
  struct Case {
    std::size_t records;
    ULONG blocked;
  };
  for (const Case c : {Case{1500, 2}, Case{40000, 5}, Case{40000, 33}}) {
    SCOPED_TRACE(c.blocked);
    std::vector<PackRec> records;
    for (std::size_t i = 0; i < c.records; ++i)
      records.push_back(record("C:\\D" + std::to_string(i) + "\\SAME"));
    writepacked(records);
    std::filesystem::create_directory(workfile(pagename(c.blocked)));  // in the way
    fdupscnt = 5;
    EXPECT_EQ(splitdupname(), 1);
    EXPECT_EQ(fdupscnt, 5);
    EXPECT_EQ(readrecords(pagename(c.blocked - 1)).size(), kPageSpan);  // the page before stays
    EXPECT_FALSE(workexists(pagename(c.blocked + 1)));
    std::filesystem::remove(workfile(pagename(c.blocked)));
  }
}

TEST_F(Grouping, LogLineOfEachSearch) {
  writepacked({});
  splitdupname();
  splitdupcont();
  splitdated();
  EXPECT_EQ(loglines(), (std::vector<std::string>{"Finding Duplicates By Name\n",
                                                  "Finding Duplicates By Content\n"}));
}

struct SpanCase {
  std::size_t records;
  LONG pages;
  std::size_t lastpagebydate;
};

class PageSpans : public Grouping, public ::testing::WithParamInterface<SpanCase> {};

// Every record has the same name, so by name a span keeps all of its records when it has at
// least two; by date every record stands on exactly one page.
TEST_P(PageSpans, SpansOfAThousandRecordsAndTheLastPage) {
  const SpanCase c = GetParam();
  std::vector<PackRec> records;
  for (std::size_t i = 0; i < c.records; ++i) {
    records.push_back(record("C:\\D" + std::to_string(i) + "\\SAME.TXT"));
  }
  writepacked(records);

  ASSERT_EQ(splitdated(), 0);
  EXPECT_EQ(fdatedcnt, c.pages);
  std::vector<PackRec> all;
  for (LONG n = 1; n <= c.pages; ++n) {
    const auto page = readrecords(pagename(n));
    EXPECT_EQ(page.size(), n < c.pages ? kPageSpan : c.lastpagebydate) << "page " << n;
    all.insert(all.end(), page.begin(), page.end());
  }
  EXPECT_EQ(pathsof(all), pathsof(records));

  ASSERT_EQ(splitdupname(), 0);
  EXPECT_EQ(fdupscnt, c.pages);
  const std::size_t lastbyname = c.lastpagebydate >= 2 ? c.lastpagebydate : 0;
  EXPECT_EQ(readrecords(pagename(c.pages)).size(), lastbyname);
}

INSTANTIATE_TEST_SUITE_P(Spans, PageSpans,
                         ::testing::Values(SpanCase{999, 1, 999}, SpanCase{1000, 2, 0},
                                           SpanCase{1001, 2, 1}, SpanCase{2002, 3, 2}));

TEST_F(Grouping, RunsAreWrittenOnceEachAndSinglesAreLeftOut) {
  // A A B C C C D E E: groups A, C, E; B and D stand alone.
  const auto records = bynames({"A", "A", "B", "C", "C", "C", "D", "E", "E"});
  writepacked(records);
  ASSERT_EQ(splitdupname(), 0);
  const std::vector<std::string> want{"C:\\D0\\A", "C:\\D1\\A", "C:\\D3\\C", "C:\\D4\\C",
                                      "C:\\D5\\C", "C:\\D7\\E", "C:\\D8\\E"};
  EXPECT_EQ(paths("PACKED1.LST"), want);
  EXPECT_EQ(fdupscnt, 1);
}

TEST_F(Grouping, RecordsAreExactCopies) {
  auto records = bynames({"X.DAT", "X.DAT"});
  records[0].fattr = 0x21;
  records[0].fyear = 19;
  records[1].chksum = 0xBEEF;
  std::memset(records[1].fpath + 20, 'z', 10);  // bytes after the terminator carry over too
  writepacked(records);
  ASSERT_EQ(splitdupname(), 0);
  EXPECT_EQ(readwork("PACKED1.LST"), readwork("PACKED.LST"));
}

TEST_F(Grouping, ByNameLetterCaseCounts) {
  writepacked({record("C:\\ONE\\README.TXT"), record("C:\\TWO\\readme.txt"),
               record("C:\\ONE\\A.TXT"), record("D:\\A.TXT"), record("NOBACKSLASH"),
               record("NOBACKSLASH")});
  ASSERT_EQ(splitdupname(), 0);
  EXPECT_EQ(paths("PACKED1.LST"), (std::vector<std::string>{"C:\\ONE\\A.TXT", "D:\\A.TXT",
                                                            "NOBACKSLASH", "NOBACKSLASH"}));
}

TEST_F(Grouping, ByNameTheSortsTablesAreLeftAsTheSortLeftThem) {
  std::strcpy(sortdupname[0], "KEY OF THE SORT");
  writepacked(bynames({"A.TXT", "A.TXT", "B.TXT"}));
  ASSERT_EQ(splitdupname(), 0);
  EXPECT_STREQ(sortdupname[0], "KEY OF THE SORT");
  EXPECT_EQ(paths("PACKED1.LST"), (std::vector<std::string>{"C:\\D0\\A.TXT", "C:\\D1\\A.TXT"}));
}

TEST_F(Grouping, RunAcrossAPageBoundaryIsSplit) {
  // Records 1..997 all differ; 998..1000 share a name with 1001..1002 and 1003 stands alone.
  struct Case {
    std::size_t before;  // members of the run on page 1
    std::size_t after;   // members on page 2
  };
  for (const Case c : {Case{3, 2}, Case{1, 2}, Case{2, 1}, Case{1, 1}}) {
    std::vector<std::string> names;
    for (std::size_t i = 0; names.size() < kPageSpan - c.before; ++i)
      names.push_back("U" + std::to_string(i));
    for (std::size_t i = 0; i < c.before + c.after; ++i) names.push_back("RUN");
    names.push_back("LAST");
    writepacked(bynames(names));
    ASSERT_EQ(splitdupname(), 0);
    EXPECT_EQ(readrecords("PACKED1.LST").size(), c.before >= 2 ? c.before : 0) << c.before;
    EXPECT_EQ(readrecords("PACKED2.LST").size(), c.after >= 2 ? c.after : 0) << c.after;
    EXPECT_EQ(fdupscnt, 2);
  }
}

TEST_F(Grouping, ByContentCrcAndSizeMustBothAgree) {
  // Records whose files do not exist: the keys differ, so no file is ever read.
  writepacked({record("C:\\A", 10, 1), record("C:\\B", 11, 1), record("C:\\C", 11, 2)});
  ASSERT_EQ(splitdupcont(), 0);
  EXPECT_EQ(readwork("PACKED1.LST"), "");
}

class ContentGrouping : public Grouping {
 protected:
  void SetUp() override {
    Grouping::SetUp();
    adddrive('C');
  }
  PackRec filerecord(std::string_view name, std::string_view content, ULONG crc) {
    makefile('C', name, content);
    return record("C:\\" + std::string(name), static_cast<ULONG>(content.size()), crc);
  }
};

TEST_F(ContentGrouping, SameCrcAndSizeButOtherBytesAreNotCopies) {
  const std::string x = testwork::withcrczero("first file");
  const std::string y = testwork::withcrczero("other file");  // same length, same CRC 0
  ASSERT_EQ(x.size(), y.size());
  writepacked({filerecord("X", x, 0), filerecord("Y", y, 0)});
  ASSERT_EQ(splitdupcont(), 0);
  EXPECT_EQ(readwork("PACKED1.LST"), "");
}

TEST_F(ContentGrouping, ByteIdenticalNeighboursAreGrouped) {
  const std::string x = testwork::withcrczero("first file");
  const std::string y = testwork::withcrczero("other file");
  writepacked({filerecord("X1", x, 0), filerecord("X2", x, 0), filerecord("Y1", y, 0),
               filerecord("Y2", y, 0), filerecord("E1", "", 0), filerecord("E2", "", 0)});
  ASSERT_EQ(splitdupcont(), 0);
  EXPECT_EQ(paths("PACKED1.LST"),
            (std::vector<std::string>{"C:\\X1", "C:\\X2", "C:\\Y1", "C:\\Y2", "C:\\E1", "C:\\E2"}));
}

// Beside each page its group-start file: a byte per record of the page, 1 where a group
// begins. By content two groups of other bytes under one CRC and size stand back to back, and
// only this file tells where the second begins.
TEST_F(ContentGrouping, EachPageTellsWhereItsGroupsBeginInAFileBesideIt) {
  const std::string x = testwork::withcrczero("first file");
  const std::string y = testwork::withcrczero("other file");
  writepacked({filerecord("X1", x, 0), filerecord("X2", x, 0), filerecord("Y1", y, 0),
               filerecord("Y2", y, 0), filerecord("Y3", y, 0), filerecord("LONE", "lone", 5),
               filerecord("E1", "", 0), filerecord("E2", "", 0)});
  ASSERT_EQ(splitdupcont(), 0);
  EXPECT_EQ(readwork("GROUPS1.LST"), std::string("\1\0\1\0\0\1\0", 7));
  EXPECT_FALSE(workexists("GROUPS2.LST"));

  writepacked(bynames({"A", "A", "B", "C", "C", "C"}));
  ASSERT_EQ(splitdupname(), 0);
  EXPECT_EQ(readwork("GROUPS1.LST"), std::string("\1\0\1\0\0", 5));

  // An empty page has an empty file; the listing by date, which has no groups, writes none.
  writepacked({});
  ASSERT_EQ(splitdupname(), 0);
  EXPECT_TRUE(workexists("GROUPS1.LST"));
  EXPECT_EQ(readwork("GROUPS1.LST"), "");
  std::filesystem::remove(workfile("GROUPS1.LST"));
  writepacked(bynames({"A", "A"}));
  ASSERT_EQ(splitdated(), 0);
  EXPECT_FALSE(workexists("GROUPS1.LST"));
}

TEST_F(ContentGrouping, AFileThatCannotBeReadIsAlikeToNothing) {
  // Two vanished files carry crc 0 and fsize 0 alike; a vanished file next to a present one
  // with its crc and fsize.
  const std::string x = "same bytes";
  writepacked({record("C:\\GONE1", 0, 0), record("C:\\GONE2", 0, 0), filerecord("P", x, 7),
               record("C:\\VANISHED", static_cast<ULONG>(x.size()), 7)});
  ASSERT_EQ(splitdupcont(), 0);
  EXPECT_EQ(readwork("PACKED1.LST"), "");
}

TEST_F(ContentGrouping, SaturatedSizesAreComparedByTheRealSizes) {
  constexpr std::uintmax_t four = 4ull << 30;
  for (const auto& [name, size] : {std::pair{"BIG1", four + 1}, std::pair{"BIG2", four + 2}}) {
    makefile('C', name);
    std::filesystem::resize_file(drivepath('C', name), size);  // sparse
  }
  writepacked({record("C:\\BIG1", 0xFFFFFFFFu, 0), record("C:\\BIG2", 0xFFFFFFFFu, 0)});
  ASSERT_EQ(splitdupcont(), 0);
  EXPECT_EQ(readwork("PACKED1.LST"), "");
}

TEST_F(ContentGrouping, ManyCandidatePairsGiveTheSameResultAsOneAtATime) {
  // Alternating copies and look-alikes, so pairs are compared on several threads at once.
  const std::string x = testwork::withcrczero(std::string(300000, 'x'));
  std::string y = x;
  y[123456] = 'y';
  y = testwork::withcrczero(y.substr(0, y.size() - 2));
  ASSERT_EQ(x.size(), y.size());
  std::vector<PackRec> records;
  std::vector<bool> expectalike{false};
  for (int i = 0; i < 40; ++i) {
    const bool copy = i % 3 != 2;
    records.push_back(filerecord("F" + std::to_string(i), copy ? x : y, 0));
    if (i > 0) {
      const bool previouscopy = (i - 1) % 3 != 2;
      expectalike.push_back(copy == previouscopy);
    }
  }
  writepacked(records);
  ASSERT_EQ(splitdupcont(), 0);
  // The held-record rule applied by hand to the alike flags.
  std::vector<std::string> want;
  bool pending = true;
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (expectalike[i]) {
      if (pending) want.emplace_back(records[i - 1].fpath);
      want.emplace_back(records[i].fpath);
      pending = false;
    } else {
      pending = true;
    }
  }
  EXPECT_EQ(paths("PACKED1.LST"), want);
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(samecontents(records[i - 1], records[i]), expectalike[i]) << i;
  }
}

// Each pair alone: the grouping groups it exactly when the stream comparison calls it alike,
// for links, files behind a linked directory and a difference past the first read block.
TEST_F(ContentGrouping, EveryPairIsDecidedAsTheStreamComparisonDecidesIt) {
  const std::string x = testwork::withcrczero(std::string(600000, 'x'));
  std::string late = x;
  late[500000] = 'z';
  late = testwork::withcrczero(late.substr(0, late.size() - 2));
  ASSERT_EQ(late.size(), x.size());
  const PackRec original = filerecord("ORIG", x, 0);
  std::filesystem::create_symlink(drivepath('C', "ORIG"), drivepath('C', "LINK"));
  std::filesystem::create_directory(drivepath('C', "DIR"));
  makefile('C', "DIR/INNER", x);
  std::filesystem::create_directory_symlink(drivepath('C', "DIR"), drivepath('C', "DIRLINK"));
  const ULONG size = static_cast<ULONG>(x.size());
  struct Case {
    const char* what;
    PackRec other;
    bool alike;
  };
  const Case cases[] = {
      {"copy", filerecord("COPY", x, 0), true},
      {"differs late", filerecord("LATE", late, 0), false},
      {"link", record("C:\\LINK", size, 0), false},
      {"behind a linked directory", record("C:\\DIRLINK\\INNER", size, 0), false},
      {"in a directory", record("C:\\DIR\\INNER", size, 0), true},
  };
  for (const Case& c : cases) {
    writepacked({original, c.other});
    ASSERT_EQ(splitdupcont(), 0) << c.what;
    EXPECT_EQ(samecontents(original, c.other), c.alike) << c.what;
    EXPECT_EQ(!readwork("PACKED1.LST").empty(), c.alike) << c.what;
  }
}

// The grouping told plainly, one span at a time and one record after another: every record
// naming the file of an earlier record of its span goes, then each remaining neighbour pair
// is judged on its own, by the name key and the native paths or by samecontents.
std::vector<std::string> plainPages(SearchKind kind, const std::vector<PackRec>& records) {
  std::vector<std::string> pages;
  for (std::size_t start = 0;; start += kPageSpan) {
    const std::size_t end = std::min(records.size(), start + kPageSpan);
    std::vector<PackRec> kept;
    std::set<std::pair<unsigned long long, unsigned long long>> seen;
    for (std::size_t i = start; i < end; ++i) {
      os2::FileIdentity identity;
      if (os2::DosQueryFileIdentity(records[i].fpath, identity) == NO_ERROR &&
          !seen.insert({identity.device, identity.inode}).second)
        continue;
      kept.push_back(records[i]);
    }
    const auto alike = [&](const PackRec& a, const PackRec& b) {
      if (kind == SearchKind::content) return samecontents(a, b);
      const std::string_view keya = nameKeyOf(std::string_view(a.fpath, sizeof a.fpath));
      const std::string_view keyb = nameKeyOf(std::string_view(b.fpath, sizeof b.fpath));
      if (keya != keyb) return false;
      const std::optional<std::string> nativea = os2::nativeOfPlatform(a.fpath);
      const std::optional<std::string> nativeb = os2::nativeOfPlatform(b.fpath);
      return !(nativea && nativeb && *nativea == *nativeb);
    };
    std::string page;
    bool pending = true;
    for (std::size_t i = 1; i < kept.size(); ++i) {
      if (!alike(kept[i - 1], kept[i])) {
        pending = true;
        continue;
      }
      if (pending) page.append(reinterpret_cast<const char*>(&kept[i - 1]), kPackRecSize);
      page.append(reinterpret_cast<const char*>(&kept[i]), kPackRecSize);
      pending = false;
    }
    pages.push_back(page);
    if (end - start < kPageSpan) return pages;
  }
}

// Drive D: is the directory OVER of drive C:, so a file below it has a path on each drive.
class PlainGrouping : public ContentGrouping, public ::testing::WithParamInterface<std::size_t> {
 protected:
  void SetUp() override {
    ContentGrouping::SetUp();
    const auto errors =
        os2::replaceDriveTable({"W=" + work_.string(), "C=" + drivepath('C', "").string(),
                                "D=" + makedir('C', "OVER").string()});
    ASSERT_TRUE(errors.empty()) << errors.front();
  }

  // Twelve records of one name and one crc and fsize, made at `at` of `records`: copies and
  // a look-alike, a hard link and a second drive's path of files before them, vanished paths
  // (one given twice, once with a doubled backslash) and a directory where a file should be.
  void putCluster(std::vector<PackRec>& records, std::size_t at) {
    const std::string dir = "OVER/K" + std::to_string(at) + "/";
    const std::string platform = "C:\\OVER\\K" + std::to_string(at) + "\\";
    const std::string bytes = "contents of the cluster at " + std::to_string(at);
    std::string lookalike = bytes;
    lookalike.back() = '?';
    const auto first = makefile('C', dir + "A/SAME", bytes);
    const auto copy = makefile('C', dir + "B/SAME", bytes);
    makefile('C', dir + "C/SAME", lookalike);
    makefile('C', dir + "E/SAME", bytes);
    makefile('C', dir + "F/SAME", bytes);
    makedir('C', dir + "L");
    makedir('C', dir + "M");
    std::filesystem::create_hard_link(first, drivepath('C', dir + "L/SAME"));
    std::filesystem::create_hard_link(copy, drivepath('C', dir + "M/SAME"));
    makedir('C', dir + "DIR/SAME");
    const std::string paths[] = {
        platform + "A\\SAME",
        platform + "L\\SAME",
        platform + "B\\SAME",
        platform + "C\\SAME",
        "D:\\K" + std::to_string(at) + "\\B\\SAME",
        platform + "GONE\\SAME",
        platform + "GONE\\SAME",
        platform + "GONE\\\\SAME",
        platform + "DIR\\SAME",
        platform + "E\\SAME",
        platform + "M\\SAME",
        platform + "F\\SAME",
    };
    const auto crc = static_cast<ULONG>(0x10000 + at);
    for (std::size_t i = 0; i < std::size(paths); ++i)
      records.at(at + i) = testwork::record(paths[i], static_cast<ULONG>(bytes.size()), crc);
  }
};

// Records of files that are not there, each of its own name, size and crc, except that the
// last record of every span and the first of the next share a name; clusters of the alike
// and the same file at the first span's start, across span edges, across the end of the 32nd
// span, where a batch of spans read ahead ends, and at the end.
TEST_P(PlainGrouping, PagesAreThoseOfThePlainGrouping) {
  const std::size_t count = GetParam();
  std::vector<PackRec> records;
  for (std::size_t i = 0; i < count; ++i) {
    const bool edge = i % kPageSpan == kPageSpan - 1 || (i % kPageSpan == 0 && i > 0);
    const std::string name =
        edge ? "EDGE" + std::to_string((i + 1) / kPageSpan) : "U" + std::to_string(i);
    records.push_back(testwork::record("C:\\FILLER\\" + name, static_cast<ULONG>(100000 + i),
                                       static_cast<ULONG>(i)));
  }
  std::set<std::size_t> clusters{0, kPageSpan - 5, 2 * kPageSpan - 12, 32 * kPageSpan - 6};
  clusters.insert(count >= 12 ? count - 12 : 0);
  std::size_t free = 0;  // clusters do not overlap
  for (const std::size_t at : clusters) {
    if (at < free || at + 12 > count) continue;
    putCluster(records, at);
    free = at + 12;
  }
  // A span whose only alike names stand where the only ones of the span before stood, one
  // record on, and within a span two pairs of alike names far apart, the second of one path
  // twice: the paths of one pair are never taken for those of another.
  if (count >= 5 * kPageSpan) {
    records[3 * kPageSpan + 500] = testwork::record("C:\\P\\Q");
    records[3 * kPageSpan + 501] = testwork::record("C:\\R\\Q");
    records[3 * kPageSpan + 600] = testwork::record("C:\\V\\Q2");
    records[3 * kPageSpan + 601] = testwork::record("C:\\W\\Q2");
    records[3 * kPageSpan + 700] = testwork::record("C:\\X\\Q3");
    records[3 * kPageSpan + 701] = testwork::record("C:\\X\\Q3");
    records[4 * kPageSpan + 501] = testwork::record("C:\\T\\Q");
    records[4 * kPageSpan + 502] = testwork::record("C:\\T\\Q");
  }
  writepacked(records);

  // Tags as packing gives them: the file's, else unknown; and the same with every record
  // that names no file given a tag of its own, which it also rightly claims.
  RecordTags packing, claiming;
  for (std::size_t i = 0; i < records.size(); ++i) {
    os2::FileIdentity identity;
    const bool found = os2::DosQueryFileIdentity(records[i].fpath, identity) == NO_ERROR;
    packing.add(found ? RecordTags::tagOf(identity) : RecordTags::kUnknown);
    claiming.add(found ? RecordTags::tagOf(identity) : 1000 + i);
  }

  std::vector<std::string> bycontent;
  for (const SearchKind kind : {SearchKind::name, SearchKind::content}) {
    const std::vector<std::string> want = plainPages(kind, records);
    if (kind == SearchKind::content) bycontent = want;
    const RecordTags* const taggings[] = {nullptr, &packing, &claiming};
    for (const RecordTags* tags : taggings) {
      SCOPED_TRACE(testwork::searchname(kind) + (tags == nullptr    ? " untagged"
                                                 : tags == &packing ? " packing's tags"
                                                                    : " claimed tags"));
      ASSERT_EQ(splitpages(kind, nullptr, tags), 0);
      ASSERT_EQ(fdupscnt, static_cast<LONG>(want.size()));
      for (std::size_t n = 1; n <= want.size(); ++n)
        EXPECT_TRUE(readwork(pagename(static_cast<ULONG>(n))) == want[n - 1]) << "page " << n;
    }
  }
  // The fixture shows what it is meant to: by content the first page holds the copies of the
  // first cluster, less the link that would have joined two of them, and those of the
  // cluster cut by the first span's end, less the paths of the copy met again.
  if (count >= 2 * kPageSpan) {
    std::vector<std::string> firstpage;
    const std::string& page = bycontent.front();
    for (std::size_t at = 0; at < page.size(); at += kPackRecSize)
      firstpage.emplace_back(page.c_str() + at);
    EXPECT_EQ(firstpage,
              (std::vector<std::string>{"C:\\OVER\\K0\\A\\SAME", "C:\\OVER\\K0\\B\\SAME",
                                        "C:\\OVER\\K0\\E\\SAME", "C:\\OVER\\K0\\F\\SAME",
                                        "C:\\OVER\\K995\\A\\SAME", "C:\\OVER\\K995\\B\\SAME"}));
  }
}

// A short last span, a last span that is empty because the records end a span, and the same
// at the end of a batch of spans and past it.
INSTANTIATE_TEST_SUITE_P(Counts, PlainGrouping,
                         ::testing::Values(11, 999, 1000, 2013, 32 * kPageSpan,
                                           32 * kPageSpan + 1001));

class Recorder : public GroupingObserver {
 public:
  void pagebegun(ULONG page) override { events.push_back("page " + std::to_string(page)); }
  void recordwritten(ULONG page, const PackRec& r, bool startsgroup) override {
    events.push_back(std::to_string(page) + (startsgroup ? " new " : " same ") + r.fpath);
  }
  std::vector<std::string> events;
};

TEST_F(Grouping, ObserverSeesPagesAndGroupStarts) {
  writepacked(bynames({"A", "A", "B", "B", "B"}));
  Recorder recorder;
  ASSERT_EQ(splitpages(SearchKind::name, &recorder), 0);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"page 1", "1 new C:\\D0\\A", "1 same C:\\D1\\A",
                                      "1 new C:\\D2\\B", "1 same C:\\D3\\B", "1 same C:\\D4\\B"}));
}

// What the observer hears, told from each page as it is written, is what stands in the page
// files and their group-start files, page by page and in order, across batches of spans read
// ahead; a page that cannot be created is not told, nor any after it.
TEST_F(Grouping, ObserverHearsThePagesAsWrittenAndNoneThatCouldNotBeCreated) {
  std::vector<PackRec> records;
  for (std::size_t i = 0; i < 40000; ++i)
    records.push_back(record("C:\\D" + std::to_string(i / 3) + "\\N" + std::to_string(i / 2)));
  writepacked(records);
  for (const ULONG blocked : {0u, 5u, 17u, 33u}) {
    SCOPED_TRACE(blocked);
    if (blocked != 0) std::filesystem::create_directory(workfile(pagename(blocked)));
    Recorder recorder;
    EXPECT_EQ(splitpages(SearchKind::name, &recorder), blocked == 0 ? 0 : 1);
    std::vector<std::string> want;
    const ULONG pages = blocked == 0 ? 41 : blocked - 1;
    for (ULONG n = 1; n <= pages; ++n) {
      want.push_back("page " + std::to_string(n));
      const std::vector<PackRec> page = readrecords(pagename(n));
      const std::string starts = readwork("GROUPS" + std::to_string(n) + ".LST");
      ASSERT_EQ(starts.size(), page.size());
      for (std::size_t i = 0; i < page.size(); ++i)
        want.push_back(std::to_string(n) + (starts[i] != 0 ? " new " : " same ") + page[i].fpath);
    }
    EXPECT_EQ(recorder.events, want);
    EXPECT_GT(want.size(), 2 * pages);  // the pages hold groups
    if (blocked != 0) std::filesystem::remove(workfile(pagename(blocked)));
    for (ULONG n = 1; n <= 41; ++n) {
      std::filesystem::remove(workfile(pagename(n)));
      std::filesystem::remove(workfile("GROUPS" + std::to_string(n) + ".LST"));
    }
  }
}

// A long run of one crc and fsize, compared a window of files at a time, each file read once
// beside both of its neighbours: the pages and the whole-span groups are those of the plain
// grouping, pair by pair. In the run: copies, a copy that differs at its last byte and one at
// its first, files that vanished or grew after packing (read in several blocks, two of them
// grown alike), and runs of other bytes under the same crc and fsize.
TEST_F(ContentGrouping, ALongRunIsDecidedAsPairByPair) {
  const std::string a(3000, 'a');
  std::string lastbyte = a, firstbyte = a;
  lastbyte.back() = 'z';
  firstbyte.front() = 'z';
  const std::string grown = a + std::string(20000, 'g');  // past the blocks of 3000 bytes
  const std::string b(3000, 'b');
  std::vector<std::pair<std::string, std::string>> files;  // name, contents ("" vanished)
  for (int i = 0; i < 45; ++i) {
    std::string contents = a;
    if (i == 5) contents = lastbyte;
    if (i == 9 || i == 10 || i == 30) contents.clear();
    if (i == 12 || i == 13 || i == 40) contents = grown;
    if (i == 17 || i == 18 || i == 19) contents = b;
    if (i == 25 || i == 44) contents = firstbyte;
    files.emplace_back("R" + std::to_string(i), contents);
  }
  std::vector<PackRec> records;
  for (const auto& [name, contents] : files) {
    if (!contents.empty()) makefile('C', name, contents);
    records.push_back(record("C:\\" + name, 3000, 7));  // as packing saw them all
  }
  writepacked(records);
  const std::vector<std::string> want = plainPages(SearchKind::content, records);
  ASSERT_EQ(splitdupcont(), 0);
  ASSERT_EQ(want.size(), 1u);
  EXPECT_TRUE(readwork("PACKED1.LST") == want.front());
  std::vector<std::string> kept;
  for (std::size_t at = 0; at < want.front().size(); at += kPackRecSize)
    kept.emplace_back(want.front().c_str() + at);
  EXPECT_EQ(kept.size(), 37u);  // nine groups: the fixture shows what it means to
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "C:\\R12"), 1);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "C:\\R5"), 0);

  Recorder whole;
  ASSERT_EQ(groupwhole(SearchKind::content, &whole), 0);
  std::vector<std::string> told;
  for (const std::string& event : whole.events)
    if (event != "page 1") told.push_back(event.substr(event.rfind(' ') + 1));
  EXPECT_EQ(told, kept);
}

}  // namespace
