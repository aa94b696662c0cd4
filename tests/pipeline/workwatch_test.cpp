// The watch of a search's work files: who hears a failed write, from which thread, and for how
// long.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "pipeline/stages.h"
#include "scan/scanner.h"
#include "scan/work/workwrites.h"
#include "tests/pipeline/workdrives.h"

namespace {

// Adds what the watch tests share: the canonical path a watch reports for a work file, and a check
// for a recorded line that begins with given words.
class WorkWatch : public testwork::WorkDrives {
 protected:
  std::string native(const std::string& name) const {
    return std::filesystem::canonical(work_).string() + "/" + name;
  }
  bool logged(const std::string& prefix) const {
    const auto lines = loglines();
    // rfind from position 0 can match only at the start of the line, so the words appearing later
    // in a line do not count.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
};

TEST_F(WorkWatch, AReportFromAnotherThreadReachesTheWatchInPlace) {
  const WorkWriteWatch watch;
  std::thread worker([] { noteworkfilefailure("PACKED.LST", ENOSPC); });
  // Joining first means the report is complete before the checks, so they need no waiting.
  worker.join();
  EXPECT_TRUE(workwritefailed());
  ASSERT_TRUE(watch.failed());
  EXPECT_EQ(watch.failedpath(), native("PACKED.LST"));
  EXPECT_EQ(watch.failedreason(), "disk full");
  EXPECT_EQ(watch.stopline(),
            "Search stopped: cannot write " + native("PACKED.LST") + " (disk full)\n");
}

TEST_F(WorkWatch, AReportFromAnotherThreadEndsTheScanThatRunsUnderTheWatch) {
  adddrive('C');
  makefile('C', "A/FILE.TXT", "x");
  const WorkWriteWatch watch;
  std::thread worker([] { noteworkfilefailure("ALLDIRS.LST", ENOSPC); });
  worker.join();
  // The failure is already heard when the scan is called, so even a selected drive with a file in
  // it must not get its begin line.
  snapalldirs(false);
  EXPECT_FALSE(logged("Begin complete Snapshot of C:")) << "the scan should not have begun";
}

TEST_F(WorkWatch, WithNoWatchInPlaceAReportIsDropped) {
  noteworkfilefailure("PACKED.LST", ENOSPC);
  EXPECT_FALSE(workwritefailed());
  // A watch created after the report starts empty, which shows that reports are not kept for later
  // watches.
  const WorkWriteWatch later;
  EXPECT_FALSE(later.failed());
  EXPECT_EQ(later.failedpath(), "");
}

TEST_F(WorkWatch, AnInnerWatchHearsAloneAndHandsWhatItHeardOutWhenItEnds) {
  const WorkWriteWatch outer;
  {
    const WorkWriteWatch inner;
    noteworkfilefailure("TMRG0", EACCES);
    EXPECT_TRUE(inner.failed());
    EXPECT_FALSE(outer.failed()) << "only the watch in place hears a report";
  }
  // The inner watch hands its failure on as its scope closes, so outer has to be checked after the
  // block.
  ASSERT_TRUE(outer.failed());
  EXPECT_EQ(outer.failedpath(), native("TMRG0"));
  EXPECT_EQ(outer.failedreason(), "access denied");
  EXPECT_TRUE(workwritefailed());
}

TEST_F(WorkWatch, TheFirstFailureAWatchHeardStands) {
  const WorkWriteWatch outer;
  noteworkfilefailure("ALLDIRS.LST", ENOSPC);
  // Two later reports try to displace the first: this one directly, and the inner watch's when it
  // ends. Both carry another file and error code, so a change to either path or reason would show.
  noteworkfilefailure("ALLFILES.LST", EACCES);
  {
    const WorkWriteWatch inner;
    EXPECT_FALSE(workwritefailed()) << "an inner watch begins with nothing heard";
    noteworkfilefailure("PACKED.LST", EACCES);
  }
  EXPECT_EQ(outer.failedpath(), native("ALLDIRS.LST"));
  EXPECT_EQ(outer.failedreason(), "disk full");
}

TEST_F(WorkWatch, ASearchAfterAStoppedOneHearsNothingOfIt) {
  adddrive('C');
  makefile('C', "A/SAME.TXT", "1");
  makefile('C', "B/SAME.TXT", "1");
  // The file has to exist before it can be made read-only; that is the obstacle the first search
  // meets.
  writework("PACKED.LST", "left by an earlier search");
  ::chmod(workfile("PACKED.LST").c_str(), 0444);
  {
    const WorkWriteWatch first;
    EXPECT_EQ(runsearchstages(SearchKind::name, nullptr), 1);
    ASSERT_TRUE(first.failed());
    // The caller hears what the log said.
    ASSERT_FALSE(loglines().empty());
    // The stop line must be the last thing logged, so a stage that logged anything after it would
    // fail here.
    EXPECT_EQ(first.stopline(), loglines().back());
    EXPECT_EQ(first.failedpath(), native("PACKED.LST"));
  }
  ::chmod(workfile("PACKED.LST").c_str(), 0644);
  // Without this the first search's stop line would still be recorded, and the last check would
  // find it.
  clearlog();
  const WorkWriteWatch second;
  EXPECT_EQ(runsearchstages(SearchKind::name, nullptr), 0);
  EXPECT_FALSE(second.failed());
  EXPECT_FALSE(logged("Search stopped"));
}

// A failure heard around a search (by its caller, before it began) does not stop it: the
// search watches its own work files.
TEST_F(WorkWatch, AFailureHeardBeforeASearchDoesNotStopIt) {
  adddrive('C');
  makefile('C', "A/SAME.TXT", "1");
  makefile('C', "B/SAME.TXT", "1");
  const WorkWriteWatch caller;
  // The report names a file the search itself writes, so the search cannot pass merely because the
  // names differ.
  noteworkfilefailure("PACKED.LST", ENOSPC);
  EXPECT_EQ(runsearchstages(SearchKind::name, nullptr), 0);
  EXPECT_FALSE(logged("Search stopped"));
  // One record for each SAME.TXT shows that the search got as far as writing its list, beyond
  // returning 0.
  EXPECT_EQ(readrecords("PACKED1.LST").size(), 2u);
}

}  // namespace
