// A long stage's progress lines in the log pane, timed by a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"
#include "scan/progress.h"

namespace {

std::atomic<long long> clockms{0};
std::chrono::steady_clock::time_point testnow() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockms.load()));
}

std::mutex logged;
std::vector<std::string> lines;
void record(PCSZ text) {
  std::lock_guard lock(logged);
  lines.emplace_back(text);
}

ListedFiles sixtythousand() { return {60000, 8800000000ull}; }

class StageProgressLines : public ::testing::Test {
 protected:
  void SetUp() override {
    clockms = 0;
    lines.clear();
    setprogressclock(testnow);
    setlogsink(record);
  }
  void TearDown() override {
    setlogsink(nullptr);
    setprogressclock(nullptr);
  }
};

TEST_F(StageProgressLines, TheLineCountsFilesAndGigabytesWithThousandsSeparated) {
  const struct {
    ULONGLONG files, totalfiles, bytes, totalbytes;
    const char* line;
  } cases[] = {
      {12345, 60000, 1200000000ull, 8800000000ull,
       "  12,345 of 60,000 files, 1.2 of 8.8 GB read\n"},
      {0, 0, 0, 0, "  0 of 0 files, 0.0 of 0.0 GB read\n"},
      {999, 1000, 49999999, 50000000, "  999 of 1,000 files, 0.0 of 0.1 GB read\n"},
      {1234567, 12345678, 123456789012ull, 1234567890123ull,
       "  1,234,567 of 12,345,678 files, 123.5 of 1234.6 GB read\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stageprogressline(c.files, c.totalfiles, c.bytes, c.totalbytes), c.line);
}

// Files done one after another while the clock moves by `step` each: nothing in the stage's
// first two seconds, then a line at most every two seconds.
TEST_F(StageProgressLines, ALineAtMostEveryTwoSecondsAfterTheFirstTwo) {
  const struct {
    long long stepms;
    int files;
    std::vector<std::string> expected;
  } cases[] = {
      {0, 50, {}},  // a short stage: the log stays as it was
      {100, 19, {}},
      {500,
       10,
       {"  4 of 60,000 files, 0.0 of 8.8 GB read\n", "  8 of 60,000 files, 0.0 of 8.8 GB read\n"}},
      {3000,
       3,
       {"  1 of 60,000 files, 0.0 of 8.8 GB read\n", "  2 of 60,000 files, 0.0 of 8.8 GB read\n",
        "  3 of 60,000 files, 0.0 of 8.8 GB read\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stepms);
    clockms = 0;
    lines.clear();
    {
      const StageProgress progress(sixtythousand);
      for (int i = 0; i < c.files; ++i) {
        clockms += c.stepms;
        countfiledone(1000);
      }
    }
    EXPECT_EQ(lines, c.expected);
  }
}

TEST_F(StageProgressLines, BytesAreTheSizesOfTheFilesDoneAndNothingCountsWithoutAStage) {
  {
    const StageProgress progress(sixtythousand);
    clockms = 1000;
    countfiledone(700000000);
    clockms = 2500;
    countfiledone(500000000);
  }
  clockms = 10000;
  countfiledone(1);  // after the stage: no line
  EXPECT_EQ(lines, (std::vector<std::string>{"  2 of 60,000 files, 1.2 of 8.8 GB read\n"}));
}

}  // namespace
