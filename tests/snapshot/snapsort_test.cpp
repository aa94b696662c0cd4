// The snapshot list sort: whole lines as unsigned bytes, in memory and through the merge, and
// the desktop object handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "pipeline/sort/sort.h"
#include "snapshot/snapsort.h"
#include "tests/snapshot/snapfixture.h"

namespace {

using snaptest::lines;

// The tests write unsorted work files, run the sort and compare the result byte for byte. sortsnap
// sorts ALLFILES.LST and ALLDIRS.LST in place, and savesorted then copies them, so it has to come
// second. Long lists go through a merge, which is checked against plainsort, a simple model fed
// with randomlines. sortobjs is separate and turns the handles in persist.jnk into DESKHAND.LST.
class SnapSort : public snaptest::SnapWork {};

// The steps as the list sort describes them, plainly: runs of 10000 lines (9999 when the count
// leaves a remainder of 1), each sorted, merged one after another into the accumulated list,
// the new run's line first on equal lines.
std::vector<std::string> plainsort(const std::vector<std::string>& input) {
  const std::size_t n = input.size();
  if (n < 10000) {
    std::vector<std::string> sorted = input;
    // std::string compares its characters as unsigned bytes, so 0xC3 comes after '~' even where
    // char is signed.
    std::stable_sort(sorted.begin(), sorted.end());
    return sorted;
  }
  // The shorter run avoids a last run of one line: 20001 lines split into 9999, 9999 and 3 instead
  // of 10000, 10000 and 1.
  const std::size_t runsize = n % 10000 == 1 ? 9999 : 10000;
  std::vector<std::string> accumulated;
  for (std::size_t start = 0; start == 0 || start < n; start += runsize) {
    std::vector<std::string> run(input.begin() + static_cast<long>(start),
                                 input.begin() + static_cast<long>(std::min(n, start + runsize)));
    std::stable_sort(run.begin(), run.end());
    std::vector<std::string> merged;
    std::size_t a = 0, b = 0;
    while (a < run.size() || b < accumulated.size()) {
      if (b == accumulated.size() || (a < run.size() && run[a] <= accumulated[b]))
        merged.push_back(run[a++]);
      else
        merged.push_back(accumulated[b++]);
    }
    accumulated = std::move(merged);
  }
  return accumulated;
}

std::vector<std::string> randomlines(std::size_t n, unsigned seed) {
  // The generator's sequence is fixed by the C++ standard and is reduced with % alone, so a seed
  // gives the same lines on every platform.
  std::mt19937 random(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string line = "C:\\";
    const int length = 1 + static_cast<int>(random() % 12);
    // The literal has nine bytes before its terminator, so the index stays within 0 to 8. The last
    // two are drawn separately, to test bytes above 127 rather than valid UTF-8.
    for (int k = 0; k < length; ++k) line += static_cast<char>("aAbB\\z~\xC3\xA9"[random() % 9]);
    out.push_back(line);  // repeats are likely and wanted
  }
  return out;
}

TEST_F(SnapSort, PathsDifferingInLetterCaseSortByByteValue) {
  write("ALLFILES.LST", lines({"C:\\a", "C:\\B", "C:\\A\\x", "C:\\A"}));
  write("ALLDIRS.LST", lines({"C:\\b", "C:\\A", "C:\\A\\B"}));
  sortsnap();
  EXPECT_EQ(read("ALLFILES.LST"), lines({"C:\\A", "C:\\A\\x", "C:\\B", "C:\\a"}));
  EXPECT_EQ(read("ALLDIRS.LST"), lines({"C:\\A", "C:\\A\\B", "C:\\b"}));
  EXPECT_EQ(loglines(), (std::vector<std::string>{"Sorting directories...\n", "Sorting files...\n",
                                                  "Sorting Done\n"}));
}

TEST_F(SnapSort, NoDirectoryListLogsNoDirectoryLine) {
  write("ALLFILES.LST", lines({"C:\\b", "C:\\a"}));
  sortsnap();
  EXPECT_EQ(loglines(), (std::vector<std::string>{"Sorting files...\n", "Sorting Done\n"}));
  EXPECT_FALSE(workexists("ALLDIRS.LST"));
}

TEST_F(SnapSort, InMemoryAndMergedListsMatchThePlainSteps) {
  // These sizes are the largest list sorted in memory, exactly one full run, and a remainder of 1.
  for (const std::size_t n : {9999u, 10000u, 20001u}) {
    SCOPED_TRACE(n);
    const std::vector<std::string> input = randomlines(n, static_cast<unsigned>(n));
    write("ALLFILES.LST", lines(input));
    // Removed so that finding it afterwards tells about this pass and not the one before.
    std::filesystem::remove(workfile("MRGREAD.LST"));
    sortsnap();
    EXPECT_EQ(read("ALLFILES.LST"), lines(plainsort(input)));
    EXPECT_EQ(workexists("MRGREAD.LST"), n >= 10000) << "the merge runs from 10000 lines on";
  }
}

TEST_F(SnapSort, ADirectoryListOfTenThousandLinesIsSortedWhole) {
  const std::vector<std::string> input = randomlines(10001, 7);
  write("ALLDIRS.LST", lines(input));
  sortsnap();
  EXPECT_EQ(read("ALLDIRS.LST"), lines(plainsort(input)));
}

TEST_F(SnapSort, SavedCopiesAreTheSortedLists) {
  write("ALLFILES.LST", lines({"C:\\z", "C:\\y"}));
  write("ALLDIRS.LST", lines({"C:\\q", "C:\\p"}));
  sortsnap();
  savesorted();
  EXPECT_EQ(read("SORTFS.LST"), lines({"C:\\y", "C:\\z"}));
  EXPECT_EQ(read("SORTDS.LST"), lines({"C:\\p", "C:\\q"}));
}

std::string handles(const std::vector<LONG>& values) {
  std::string bytes;
  for (LONG v : values) bytes += snaptest::le32(v);
  return bytes;
}

TEST_F(SnapSort, HandlesAreSortedWithoutRepeatsOrZero) {
  struct Case {
    std::vector<LONG> in, out;
  };
  // Handles sort as signed numbers: 0x80000001 is -2147483647 and comes before -1 and 1. The empty
  // case follows one that left three handles, so old output must not survive.
  const Case cases[] = {
      {{5, 3, 5, 0, 9}, {3, 5, 9}},
      {{}, {}},
      {{1, static_cast<LONG>(0x80000001u), -1}, {static_cast<LONG>(0x80000001u), -1, 1}},
  };
  for (const Case& c : cases) {
    write("persist.jnk", handles(c.in));
    sortobjs();
    EXPECT_EQ(read("DESKHAND.LST"), handles(c.out));
  }
}

TEST_F(SnapSort, MissingHandleFileWritesNothing) {
  sortobjs();
  EXPECT_FALSE(workexists("DESKHAND.LST"));
}

TEST_F(SnapSort, HandlesPastTheTableAreLeftOutAndATrailingPieceIsIgnored) {
  std::vector<LONG> many;
  // Descending order puts the largest handles first in the file, so those kept are the top
  // BIGINTSSIZE values. With a table of 5000, for example, they would be 15001 to 20000.
  for (LONG v = 20000; v > 0; --v) many.push_back(v);
  // Two extra bytes are less than one four-byte handle.
  write("persist.jnk", handles(many) + "\x01\x02");
  sortobjs();
  std::vector<LONG> expected;
  for (LONG v = 20000 - BIGINTSSIZE + 1; v <= 20000; ++v) expected.push_back(v);
  EXPECT_EQ(read("DESKHAND.LST"), handles(expected));
}

}  // namespace
