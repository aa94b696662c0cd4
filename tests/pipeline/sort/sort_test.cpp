// The file-list sort: its orders and tie rules, its run files and merge, long lines, failures,
// the digests kept for packing, and byte-for-byte agreement with a plain rendering of its
// steps on generated lists.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/sort/keysahead.h"
#include "pipeline/sort/sort.h"
#include "pipeline/sort/sortdigests.h"
#include "pipeline/sort/sortmerge.h"
#include "log/stripcr.h"
#include "scan/filefacts.h"
#include "scan/work/writtenmark.h"
#include "tests/pipeline/sort/sort_fixture.h"
#include "tests/pipeline/sort/sortreference.h"

namespace fs = std::filesystem;
using sortreference::Key;
using namespace sorttest;

namespace {

const char* keyname(Key key) {
  switch (key) {
    case Key::name: return "name";
    case Key::date: return "date";
    case Key::content: return "content";
  }
  return "?";
}

void runstage(Key key) {
  switch (key) {
    case Key::name: sortsnapdupname(); break;
    case Key::date: sortsnapdate(); break;
    case Key::content: sortsnapdupcont(); break;
  }
}

std::string joinlines(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& p : paths) list += p + "\n";
  return list;
}

// Every line of `a` once in `b` and nothing else (line feeds included).
bool samelines(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// A spelling of the same file that makes another line: drive letter case and a doubled
// backslash, which the platform paths collapse.
std::string spelling(const std::string& path, unsigned variant) {
  std::string s = path;
  if (variant & 1) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  if (variant & 2) s.insert(s.rfind('\\'), "\\");
  return s;
}

// A generated ALLFILES.LST of `n` lines with many equal keys, a few lines longer than a table
// entry, CR LF line ends, paths without a backslash and, for odd n, a last line without a
// line feed.
std::string makelist(Key key, int n, unsigned seed) {
  std::mt19937 random(seed);
  static const char* names[] = {"A.TXT",
                                "a.txt",
                                "B.TXT",
                                "b.txt",
                                "AB",
                                "ABC",
                                "README.TXT",
                                "readme.txt",
                                "x",
                                "X",
                                "\xC3\xA9t\xC3\xA9.doc",
                                "\xFF\xFE",
                                "z z",
                                "~1"};
  const auto& files = SortFixture::datafiles();
  std::string list;
  for (int i = 0; i < n; ++i) {
    std::string line;
    const unsigned pick = random() % 1000;
    if (key == Key::name) {
      const std::string dir =
          "C:\\D" + std::to_string(random() % 3000) + (random() % 4 == 0 ? "\\SUB" : "");
      const unsigned which = random() % 40;
      const std::string name =
          which < std::size(names) ? names[which] : "N" + std::to_string(random() % 400);
      if (pick < 3)
        line = "NOSLASH" + std::to_string(random() % 4);
      else if (pick < 5)
        line = "C:\\" + std::string(300, 'L') + "\\" + name;
      else
        line = dir + "\\" + name;
    } else {
      if (pick < 20)
        line = SortFixture::missingfile(static_cast<int>(random() % 5));
      else if (pick < 22)
        line = "D:\\T\\" + std::string(280, 'L');
      else
        line = spelling(files[random() % files.size()], random() % 4);
    }
    list += line;
    if (i + 1 == n && n % 2 == 1) break;
    list += random() % 300 == 0 ? "\r\n" : "\n";
  }
  return list;
}

struct ReferenceCase {
  Key key;
  int lines;
};

class SortMatchesReference : public SortFixture,
                             public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(SortMatchesReference, LeavesTheSameWorkFilesByteForByte) {
  const ReferenceCase c = GetParam();
  const std::string list = makelist(c.key, c.lines, 1234u + static_cast<unsigned>(c.lines));

  const fs::path fast = usework("FAST");
  writefile(fast / "ALLFILES.LST", list);
  runstage(c.key);
  const fs::path ref = usework("REF");
  writefile(ref / "ALLFILES.LST", list);
  sortreference::sortstage(c.key);

  EXPECT_EQ(comparefolders(fast, ref), "");
  std::string terminated = list;
  if (!terminated.empty() && terminated.back() != '\n') terminated += '\n';
  EXPECT_TRUE(samelines(splitlines(readfile(fast / "ALLFILES.LST")), splitlines(terminated)));
}

std::vector<ReferenceCase> referencecases() {
  std::vector<ReferenceCase> cases;
  for (Key key : {Key::name, Key::date, Key::content})
    for (int lines : {0, 1, 2, 3, 35, 36, 324, 9999, 10000, 10001, 20001, 50000})
      cases.push_back({key, lines});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(GeneratedLists, SortMatchesReference,
                         ::testing::ValuesIn(referencecases()), [](const auto& info) {
                           return std::string(keyname(info.param.key)) + "_" +
                                  std::to_string(info.param.lines);
                         });

class SortTest : public SortFixture {};

TEST_F(SortTest, NamesOrderByUnsignedBytesWithoutCaseFolding) {
  const fs::path work = usework("FAST");
  writefile(work / "ALLFILES.LST",
            joinlines({"C:\\X\\b.txt", "C:\\Y\\a.txt", "C:\\Z\\A.TXT", "C:\\W\\B.TXT", "C:\\Q\\ABC",
                       "C:\\Q\\AB", "NOSLASH", "C:\\Q\\\xC3\xA9", "C:\\Q\\Z"}));
  sortsnapdupname();
  EXPECT_EQ(readfile(work / "ALLFILES.LST"),
            joinlines({"C:\\Z\\A.TXT", "C:\\Q\\AB", "C:\\Q\\ABC", "C:\\W\\B.TXT", "NOSLASH",
                       "C:\\Q\\Z", "C:\\Y\\a.txt", "C:\\X\\b.txt", "C:\\Q\\\xC3\xA9"}));
}

TEST_F(SortTest, EqualKeysKeepTheirOrderByNameAndReverseByContent) {
  const fs::path work = usework("FAST");
  const fs::path data = root() / "DATA";
  fs::create_directories(data);
  for (const char* n : {"a", "b", "c"}) writefile(data / n, "same bytes");
  const std::string list = joinlines({"C:\\DATA\\a", "C:\\DATA\\b", "C:\\DATA\\c"});

  writefile(work / "ALLFILES.LST", list);
  sortsnapdupcont();
  EXPECT_EQ(readfile(work / "ALLFILES.LST"),
            joinlines({"C:\\DATA\\c", "C:\\DATA\\b", "C:\\DATA\\a"}));

  writefile(work / "ALLFILES.LST", joinlines({"C:\\1\\a", "C:\\2\\a", "C:\\3\\a"}));
  sortsnapdupname();
  EXPECT_EQ(readfile(work / "ALLFILES.LST"), joinlines({"C:\\1\\a", "C:\\2\\a", "C:\\3\\a"}));
}

TEST_F(SortTest, ContentKeyKeepsCopiesTogetherWhenOtherFilesShareTheirCrc) {
  // P and R are copies; Q has P's CRC at another size, S P's CRC and size with other bytes.
  // By CRC alone Q and S could stand between P and R, and the grouping compares neighbours.
  const fs::path work = usework("FAST");
  const fs::path data = root() / "DATA";
  fs::create_directories(data);
  const std::string p = "the bytes of P";
  std::string q, s;
  for (unsigned k = 0; k < 65536 && (q.empty() || s.empty()); ++k) {
    const std::string tail{static_cast<char>(k >> 8), static_cast<char>(k & 0xFF)};
    if (q.empty() && crc16("longer other file" + tail) == crc16(p)) q = "longer other file" + tail;
    if (s.empty() && crc16("the bytes X" + tail + "P") == crc16(p) &&
        ("the bytes X" + tail + "P") != p)
      s = "the bytes X" + tail + "P";
  }
  ASSERT_FALSE(q.empty());
  ASSERT_FALSE(s.empty());
  ASSERT_EQ(s.size(), p.size());
  writefile(data / "P", p);
  writefile(data / "Q", q);
  writefile(data / "R", p);
  writefile(data / "S", s);
  writefile(work / "ALLFILES.LST",
            joinlines({"C:\\DATA\\P", "C:\\DATA\\Q", "C:\\DATA\\S", "C:\\DATA\\R"}));
  sortsnapdupcont();
  const auto sorted = splitlines(readfile(work / "ALLFILES.LST"));
  ASSERT_EQ(sorted.size(), 4u);
  const auto at = [&](const std::string& line) {
    return std::find(sorted.begin(), sorted.end(), line) - sorted.begin();
  };
  EXPECT_EQ(std::abs(at("C:\\DATA\\P\n") - at("C:\\DATA\\R\n")), 1);
}

TEST_F(SortTest, DateValueWeighsMonthsAsThirtyOneDaysAndAddsTwoSecondCounts) {
  struct Case {
    unsigned year, month, day, hours, minutes, twosecs;
    ULONG datevalue;
  };
  const Case cases[] = {
      {0, 1, 1, 0, 0, 0, 2764800},
      {0, 1, 1, 0, 0, 29, 2764829},
      {46, 12, 31, 23, 59, 29, 12 * 2678400u + 31 * 86400u + 23 * 3600u + 59 * 60u + 29},
      {127, 2, 1, 0, 1, 0, 2 * 2678400u + 86400u + 60u}};
  for (const Case& c : cases) {
    FILESTATUS3 info{};
    info.fdateLastWrite.year = static_cast<USHORT>(c.year);
    info.fdateLastWrite.month = static_cast<USHORT>(c.month);
    info.fdateLastWrite.day = static_cast<USHORT>(c.day);
    info.ftimeLastWrite.hours = static_cast<USHORT>(c.hours);
    info.ftimeLastWrite.minutes = static_cast<USHORT>(c.minutes);
    info.ftimeLastWrite.twosecs = static_cast<USHORT>(c.twosecs);
    setdatesort(&info, 7);
    EXPECT_EQ(sortyears[7], c.year);
    EXPECT_EQ(sortdates[7], c.datevalue);
  }
  sortyears[3] = sortdates[3] = 99;
  getatime("C:\\NO\\SUCH\\FILE", 3);
  EXPECT_EQ(sortyears[3], 0u);
  EXPECT_EQ(sortdates[3], 0u);
}

TEST_F(SortTest, FilesThatCannotBeReadSortFirst) {
  const fs::path work = usework("FAST");
  const std::string old = SortFixture::datafiles()[9];  // a file of 1995
  writefile(work / "ALLFILES.LST", joinlines({old, "D:\\T\\GONE", old}));
  sortsnapdate();
  EXPECT_EQ(readfile(work / "ALLFILES.LST"), joinlines({"D:\\T\\GONE", old, old}));

  const fs::path data = root() / "DATA";
  fs::create_directories(data);
  writefile(data / "EMPTY", "");
  writefile(data / "FULL", "bytes");
  writefile(work / "ALLFILES.LST",
            joinlines({"C:\\DATA\\FULL", "C:\\DATA\\GONE", "C:\\DATA\\EMPTY"}));
  sortsnapdupcont();
  // Both have CRC 0 and size 0; the missing file's digest is all zero, the empty file's not.
  EXPECT_EQ(readfile(work / "ALLFILES.LST"),
            joinlines({"C:\\DATA\\GONE", "C:\\DATA\\EMPTY", "C:\\DATA\\FULL"}));
}

TEST_F(SortTest, MergeTiesTakeTheEarlierRunFirstByNameAndContentAndTheLaterByDate) {
  // 20001 lines with one key: runs of 9999, 9999 and 3 lines. Every missing file has the
  // same date and content key, every line the same name.
  std::vector<std::string> lines;
  for (int i = 0; i < 20001; ++i) lines.push_back("C:\\NONE\\D" + std::to_string(i) + "\\SAME");
  const auto run = [&](int r) {
    return std::vector<std::string>(lines.begin() + r * 9999,
                                    lines.begin() + std::min(20001, (r + 1) * 9999));
  };
  const auto concat = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // With every key equal, each content pass reverses the entries it covers.
  const auto contentorder = [](std::vector<std::string> v) {
    const std::size_t n = v.size();
    std::vector<std::size_t> increments{1};
    for (std::size_t a = 2; a * a <= n; a *= 3) increments.push_back(a < 15 ? 2 * a : a);
    for (auto h = increments.rbegin(); h != increments.rend(); ++h) {
      if (*h >= n) continue;
      const std::size_t last = (n - 1) / *h;
      for (std::size_t i = 0, j = last; i < j; ++i, --j) std::swap(v[i * *h], v[j * *h]);
    }
    return v;
  };
  const fs::path work = usework("FAST");

  writefile(work / "ALLFILES.LST", joinlines(lines));
  sortsnapdupname();
  EXPECT_TRUE(readfile(work / "ALLFILES.LST") == joinlines(lines));

  writefile(work / "ALLFILES.LST", joinlines(lines));
  sortsnapdate();
  EXPECT_TRUE(readfile(work / "ALLFILES.LST") == joinlines(concat({run(2), run(1), run(0)})));

  writefile(work / "ALLFILES.LST", joinlines(lines));
  sortsnapdupcont();
  EXPECT_TRUE(
      readfile(work / "ALLFILES.LST") ==
      joinlines(concat({contentorder(run(0)), contentorder(run(1)), contentorder(run(2))})));
}

TEST_F(SortTest, MergeCutsRunsAndLeavesThemSortedOnDisk) {
  struct Case {
    int lines, runsize, runs;
  };
  for (const Case c : {Case{10000, 10000, 2}, Case{10001, 9999, 2}, Case{20001, 9999, 3},
                       Case{25000, 10000, 3}, Case{50000, 10000, 6}}) {
    SCOPED_TRACE(c.lines);
    const fs::path work = usework("RUNS" + std::to_string(c.lines));
    const std::string list = makelist(Key::name, c.lines, 99);
    writefile(work / "ALLFILES.LST", list);
    sortsnapdupname();
    EXPECT_EQ(realmergesize, c.runsize);
    EXPECT_EQ(mergefilecnt, c.runs);
    const auto input = splitlines(list + (c.lines % 2 ? "\n" : ""));
    for (int r = 0; r < c.runs; ++r) {
      const auto runlines = splitlines(readfile(work / ("TMRG" + std::to_string(r))));
      const std::size_t begin =
          std::min<std::size_t>(input.size(), static_cast<std::size_t>(r) * c.runsize);
      const std::size_t end = std::min<std::size_t>(input.size(), begin + c.runsize);
      EXPECT_TRUE(samelines(runlines, {input.begin() + begin, input.begin() + end})) << "run " << r;
    }
    EXPECT_FALSE(fs::exists(work / ("TMRG" + std::to_string(c.runs))));
    const std::string sorted = readfile(work / "ALLFILES.LST");
    EXPECT_EQ(readfile(work / "MRGWRITE.LST"), sorted);
    EXPECT_EQ(readfile(work / "MRGREAD.LST"), sorted);
    // The tables hold the last run, sorted, and the counters count it.
    const auto lastrun = splitlines(readfile(work / ("TMRG" + std::to_string(c.runs - 1))));
    ASSERT_EQ(xfilecnt, static_cast<LONG>(lastrun.size()));
    for (LONG i = 0; i < xfilecnt; ++i)
      EXPECT_EQ(sortlinetext(i), lastrun[static_cast<std::size_t>(i)]);
  }
}

TEST_F(SortTest, EmptyOrMissingListLogsBothLinesAndWritesNothingElse) {
  const fs::path work = usework("FAST");
  writefile(work / "ALLFILES.LST", "");
  clearlog();
  sortsnapdupname();
  EXPECT_EQ(readfile(work / "ALLFILES.LST"), "");
  EXPECT_EQ(loggedtexts(), (std::vector<std::string>{"Sorting files...\n", "Sorting Done\n"}));

  fs::remove(work / "ALLFILES.LST");
  clearlog();
  sortsnapdupcont();
  EXPECT_FALSE(fs::exists(work / "ALLFILES.LST"));
  EXPECT_EQ(loggedtexts(), (std::vector<std::string>{"Sorting files...\n", "Sorting Done\n"}));
}

TEST_F(SortTest, LongLinesAndLineEndsComeBackWhole) {
  const std::string path259 = "C:\\" + std::string(250, 'P') + "\\Q.TXT";  // 259 characters
  ASSERT_EQ(path259.size(), 259u);
  const std::string veryLong = "C:\\" + std::string(600, 'V') + "\\A";
  const std::string list = path259 + "\n" + "C:\\B\\Z\r\n" + veryLong + "\n" + "C:\\B\\M";
  for (int copies : {1, 3000}) {  // in memory, and through the merge
    SCOPED_TRACE(copies);
    std::string input;
    for (int i = 0; i < copies; ++i) input += list + "\n";
    input.pop_back();  // the very last line has no line feed
    const fs::path work = usework("LONG" + std::to_string(copies));
    writefile(work / "ALLFILES.LST", input);
    sortsnapdupname();
    const auto sorted = splitlines(readfile(work / "ALLFILES.LST"));
    ASSERT_EQ(sorted.size(), static_cast<std::size_t>(4 * copies));
    EXPECT_EQ(sorted.front(), veryLong + "\n");  // name "A"
    EXPECT_EQ(sorted[static_cast<std::size_t>(copies)],
              "C:\\B\\M\n");  // name "M", given a line feed
    EXPECT_EQ(sorted[static_cast<std::size_t>(2 * copies)], path259 + "\n");
    EXPECT_EQ(sorted.back(), "C:\\B\\Z\r\n");
  }
}

TEST_F(SortTest, MergeThatCannotWriteARunLeavesTheListAsItWas) {
  const fs::path work = usework("FAST");
  const std::string list = makelist(Key::name, 12000, 5);
  writefile(work / "ALLFILES.LST", list);
  fs::create_directory(work / "TMRG1");  // a run file that cannot be created
  sortsnapdupname();
  EXPECT_TRUE(readfile(work / "ALLFILES.LST") == list);
}

// Runs are sorted several at a time, but a run file is written only once every run before it
// is: the run files after the one that cannot be written stay unwritten, by every key.
TEST_F(SortTest, RunFileThatCannotBeWrittenStopsTheRunsAfterIt) {
  for (Key key : {Key::name, Key::date, Key::content}) {
    SCOPED_TRACE(keyname(key));
    const fs::path work = usework(std::string("STOP") + keyname(key));
    const std::string list = makelist(key, 80000, 9);
    writefile(work / "ALLFILES.LST", list);
    fs::create_directory(work / "TMRG3");
    runstage(key);
    EXPECT_TRUE(readfile(work / "ALLFILES.LST") == list);
    for (int run = 0; run < 3; ++run)
      EXPECT_EQ(fs::file_size(work / ("TMRG" + std::to_string(run))) > 0, true) << run;
    for (int run = 4; run <= 8; ++run)
      EXPECT_FALSE(fs::exists(work / ("TMRG" + std::to_string(run)))) << run;
    EXPECT_FALSE(fs::exists(work / "MRGWRITE.LST"));
  }
}

// The merge runs in parts of the key range cut at keys of marked lines; where one key fills
// most of the list, most cuts fall on it, and all its lines must still meet in one part.
TEST_F(SortTest, MergeInPartsMatchesTheStepsWhereOneKeyFillsMostRuns) {
  const auto& files = SortFixture::datafiles();
  for (Key key : {Key::name, Key::date, Key::content}) {
    SCOPED_TRACE(keyname(key));
    std::mt19937 random(3);
    std::string list;
    for (int i = 0; i < 40001; ++i) {
      const bool same = random() % 10 < 7;
      if (key == Key::name)
        list += same ? "C:\\D" + std::to_string(random() % 50) + "\\SAME.TXT"
                     : "C:\\E\\N" + std::to_string(random() % 5000);
      else
        list += same ? files[0] : files[random() % files.size()];
      list += "\n";
    }
    const fs::path fast = usework(std::string("PARTS") + keyname(key));
    writefile(fast / "ALLFILES.LST", list);
    runstage(key);
    const fs::path ref = usework(std::string("PARTSREF") + keyname(key));
    writefile(ref / "ALLFILES.LST", list);
    sortreference::sortstage(key);
    EXPECT_EQ(comparefolders(fast, ref), "");
  }
}

class SortEveryMergeKey : public SortFixture, public ::testing::WithParamInterface<Key> {};

TEST_P(SortEveryMergeKey, MergeOfManyRunsReadsThemBlockByBlockToTheSameFiles) {
  const Key key = GetParam();
  const std::string list = makelist(key, 30001, 11);
  const fs::path held = usework("HELD");
  writefile(held / "ALLFILES.LST", list);
  runstage(key);
  const fs::path blocks = usework("BLOCKS");
  writefile(blocks / "ALLFILES.LST", list);
  // The merge the stage runs on this list, with every run file opened only while a block is
  // read.
  countfiles();
  mergefiles(key == Key::name ? SearchKind::name : SearchKind::content, sortTables(), nullptr,
             nullptr, 1);
  EXPECT_EQ(comparefolders(held, blocks), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, SortEveryMergeKey, ::testing::Values(Key::name, Key::content),
                         [](const auto& info) { return std::string(keyname(info.param)); });

TEST_F(SortTest, PackingTakesTheDigestOfEachSortedLine) {
  for (int lines : {300, 12000, 40000}) {
    SCOPED_TRACE(lines);
    const fs::path work = usework("DIGEST" + std::to_string(lines));
    writefile(work / "ALLFILES.LST", makelist(Key::content, lines, 7));
    SortDigests digests;
    sortsnapdupcont(&digests);
    const auto sorted = splitlines(readfile(work / "ALLFILES.LST"));
    ASSERT_EQ(digests.size(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); i += 37) {
      std::vector<char> path(sorted[i].begin(), sorted[i].end());
      path.push_back('\0');
      stripcr(path.data());
      ContentDigest kept{}, fresh{};
      ASSERT_TRUE(digests.take(i, path.data(), &kept)) << i;
      digestafile(path.data(), &fresh);
      EXPECT_EQ(kept.crc, fresh.crc);
      EXPECT_EQ(kept.sum, fresh.sum);
      EXPECT_EQ(kept.size, fresh.size);
      EXPECT_EQ(std::memcmp(kept.xxh128, fresh.xxh128, 16), 0);
      EXPECT_FALSE(digests.take(i, "D:\\T\\OTHER", &kept));
    }
    ContentDigest none{};
    EXPECT_FALSE(digests.take(sorted.size(), "D:\\T\\F0", &none));
  }
}

// The content sort begun on a list while it is written: the list published in parts, the
// keys of what was published read before the list is done, then the sort taking them. The
// files are those of the plain rendering on the finished list, also when the sort may read
// only a few lines ahead or when the finished list differs from what was published.
struct AheadCase {
  const char* name;
  int lines;
  std::size_t most;   // lines read ahead at most
  int rewrittenfrom;  // -1, or the line from which the finished list differs
};

class SortBegunAhead : public SortFixture, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(SortBegunAhead, LeavesTheFilesOfThePlainRendering) {
  const AheadCase c = GetParam();
  const std::string published = makelist(Key::content, c.lines, 99u + c.lines);
  std::string finished = published;
  if (c.rewrittenfrom >= 0) {
    // The same number of lines, other files from that line on.
    const auto lines = splitlines(published);
    finished.clear();
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
      finished += i < c.rewrittenfrom ? lines[i] : SortFixture::datafiles()[i % 7] + "\n";
  }

  const fs::path fast = usework("FAST");
  writefile(fast / "ALLFILES.LST", published);
  WrittenMark mark;
  {
    ContentKeysAhead ahead(mark, DigestCaching::off, c.most);
    // Three parts, each ending with a whole line; the keys of each are read before the next.
    const std::size_t end = published.rfind('\n') + 1;
    for (std::size_t part = 1; part <= 3 && end > 0; ++part) {
      std::size_t upto = published.find('\n', end * part / 3 - (part == 3 ? 1 : 0));
      upto = upto == std::string::npos ? end : upto + 1;
      mark.publish(upto);
      const auto readlines = static_cast<std::size_t>(
          std::count(published.begin(), published.begin() + static_cast<long>(upto), '\n'));
      EXPECT_EQ(ahead.keyedthrough(upto), readlines <= c.most) << part;
    }
    mark.withdraw();
    writefile(fast / "ALLFILES.LST", finished);
    clearlog();
    SortDigests digests;
    sortsnapdupcont(&digests, DigestCaching::off, &ahead);
    EXPECT_EQ(loggedtexts(), (std::vector<std::string>{"Sorting files...\n", "Sorting Done\n"}));
  }
  const fs::path ref = usework("REF");
  writefile(ref / "ALLFILES.LST", finished);
  sortreference::sortstage(Key::content);
  EXPECT_EQ(comparefolders(fast, ref), "");
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SortBegunAhead,
    ::testing::Values(AheadCase{"Empty", 0, ContentKeysAhead::kDefaultMost, -1},
                      AheadCase{"InMemory", 324, ContentKeysAhead::kDefaultMost, -1},
                      AheadCase{"InMemoryFewAhead", 324, 100, -1},
                      AheadCase{"InMemoryRewritten", 324, ContentKeysAhead::kDefaultMost, 200},
                      AheadCase{"LastInMemory", 9999, ContentKeysAhead::kDefaultMost, -1},
                      AheadCase{"Merged", 20001, ContentKeysAhead::kDefaultMost, -1},
                      AheadCase{"MergedAheadEndsInARun", 20001, 15000, -1},
                      AheadCase{"MergedRewrittenInTheSecondRun", 20001,
                                ContentKeysAhead::kDefaultMost, 12345}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
