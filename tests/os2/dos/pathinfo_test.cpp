/*
 * Asks DosQueryPathInfo about real files and checks the last write time, attributes, size and
 * return code it gives. Files are made natively through the fixture's tree and asked for by their
 * C: path, so SetUp has to map the drive before a test queries anything. SetUp also fixes the time
 * zone to UTC, which the expected times rely on until a test sets another zone. The shared helper
 * query checks the return code and hands back the filled structure for the test to compare.
 */
#include "os2/dos/dos.h"
#include "tests/os2/dos/tempdrive.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

using testing_dos::TempTree;
using testing_dos::useAsDriveC;

namespace {

struct Stamp {
  int year, month, day, hours, minutes, seconds;
};

// The packed date counts years from 1980 and the packed time holds seconds in steps of two. A
// stored year of 21 becomes 2001 and a twosecs of 3 becomes 6, so the result never has odd
// seconds.
Stamp lastWriteOf(const FILESTATUS3& s) {
  return {s.fdateLastWrite.year + 1980, s.fdateLastWrite.month,   s.fdateLastWrite.day,
          s.ftimeLastWrite.hours,       s.ftimeLastWrite.minutes, s.ftimeLastWrite.twosecs * 2};
}

bool operator==(const Stamp& a, const Stamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hours == b.hours &&
         a.minutes == b.minutes && a.seconds == b.seconds;
}
std::ostream& operator<<(std::ostream& out, const Stamp& s) {
  return out << s.year << '-' << s.month << '-' << s.day << ' ' << s.hours << ':' << s.minutes
             << ':' << s.seconds;
}

// Sets access and modification time alike, to a whole second. ASSERT_EQ returns from this helper
// only, so after a failure the calling test still goes on.
void setModificationTime(const std::filesystem::path& path, long long seconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class PathInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);  // each test runs in a process of its own under CTest
    ::tzset();
    useAsDriveC(tree_.root());
  }
  // The structure starts zeroed and is returned whatever the call gave, so a test of failures can
  // ignore it. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  FILESTATUS3 query(const std::string& path, APIRET expected = NO_ERROR) {
    FILESTATUS3 status{};
    EXPECT_EQ(DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status), expected)
        << path;
    return status;
  }
  TempTree tree_;
};

TEST_F(PathInfo, LastWriteIsLocalTimeWithEvenSecondsAndClampedToTheStorableRange) {
  // Moments outside the range must stick to its nearer end and not wrap round. The last year is
  // 1980 + 127 = 2107, because the packed date has seven bits for the year.
  struct Case {
    long long seconds;
    Stamp expected;
  } cases[] = {
      {981173107, {2001, 2, 3, 4, 5, 6}},  // 2001-02-03 04:05:07: odd seconds round down
      {981173106, {2001, 2, 3, 4, 5, 6}},
      {315532800, {1980, 1, 1, 0, 0, 0}},  // the first storable moment
      {315532799, {1980, 1, 1, 0, 0, 0}},  // one second before
      {0, {1980, 1, 1, 0, 0, 0}},
      {-86400LL * 365, {1980, 1, 1, 0, 0, 0}},
      {4354819198LL, {2107, 12, 31, 23, 59, 58}},  // the last storable moment
      {4354819199LL, {2107, 12, 31, 23, 59, 58}},
      {4354819200LL, {2107, 12, 31, 23, 59, 58}},  // 2108-01-01
      {7258118400LL, {2107, 12, 31, 23, 59, 58}},  // 2200-01-01
  };
  const auto file = tree_.file("stamp.txt", "x");
  // One file is stamped again for every row, so each query has to read the current time of the
  // file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    setModificationTime(file, c.seconds);
    EXPECT_EQ(lastWriteOf(query("C:\\stamp.txt")), c.expected);
  }
}

TEST_F(PathInfo, LastWriteFollowsTheLocalZone) {
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  // The query must convert with the zone set just above, not with the UTC that SetUp chose.
  const auto file = tree_.file("stamp.txt", "x");
  setModificationTime(file, 981173107);  // 04:05:07 UTC is 23:05:07 the day before in EST5
  EXPECT_EQ(lastWriteOf(query("C:\\stamp.txt")), (Stamp{2001, 2, 2, 23, 5, 6}));
}

TEST_F(PathInfo, AttributesFollowModeAndName) {
  tree_.file("plain.txt", "x");
  ::chmod(tree_.file("locked.txt", "x").c_str(), 0444);
  tree_.file(".profile", "x");
  tree_.dir("folder");
  tree_.dir(".config");
  ::chmod(tree_.dir("lockeddir").c_str(), 0555);
  // The attributes are compared whole, so an extra bit fails as much as a missing one. Read-only
  // follows from missing write permission and hidden from a leading dot; a directory has no
  // archived bit. The root answers with and without its backslash.
  struct Case {
    std::string path;
    ULONG expected;
  } cases[] = {
      {"C:\\plain.txt", FILE_ARCHIVED},
      {"C:\\locked.txt", FILE_ARCHIVED | FILE_READONLY},
      {"C:\\.profile", FILE_ARCHIVED | FILE_HIDDEN},
      {"C:\\folder", FILE_DIRECTORY},
      {"C:\\.config", FILE_DIRECTORY | FILE_HIDDEN},
      {"C:\\lockeddir", FILE_DIRECTORY | FILE_READONLY},
      {"C:\\", FILE_DIRECTORY},
      {"C:", FILE_DIRECTORY},
  };
  for (const auto& c : cases) EXPECT_EQ(query(c.path).attrFile, c.expected) << c.path;
  EXPECT_EQ(query("C:\\folder").cbFile, 0u);
}

TEST_F(PathInfo, SizesOver4GiBSaturateInTheShortFormAndNotInTheLongOne) {
  const auto file = tree_.file("big.img");
  // The size is 5368709127 bytes. Cut to 32 bits it would read 1073741831, a believable wrong
  // size, so the short form has to give its largest value instead.
  const long long size = 5LL * 1024 * 1024 * 1024 + 7;
  ASSERT_EQ(::truncate(file.c_str(), size), 0);  // sparse: costs no disk space
  EXPECT_EQ(query("C:\\big.img").cbFile, 0xFFFFFFFFu);
  FILESTATUS3L status{};
  ASSERT_EQ(DosQueryPathInfo("C:\\big.img", FIL_STANDARDL, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.cbFile, size);
  EXPECT_EQ(status.attrFile, FILE_ARCHIVED);
  tree_.file("small.txt", "12345");
  EXPECT_EQ(query("C:\\small.txt").cbFile, 5u);
}

TEST_F(PathInfo, Failures) {
  tree_.file("a.txt", "x");
  // A missing last name is a file not found. A climb above the root, a drive that is not mapped
  // and a file used as a directory are all a path not found.
  query("C:\\missing.txt", ERROR_FILE_NOT_FOUND);
  query("C:\\..\\a.txt", ERROR_PATH_NOT_FOUND);
  query("Q:\\a.txt", ERROR_PATH_NOT_FOUND);
  query("C:\\a.txt\\b", ERROR_PATH_NOT_FOUND);
  FILESTATUS3 status{};
  EXPECT_EQ(DosQueryPathInfo("C:\\a.txt", 7, &status, sizeof status), ERROR_INVALID_LEVEL);
  // The size passed is checked against the level: 23 bytes are too few for the standard one, and a
  // whole FILESTATUS3 is too small for the long one.
  EXPECT_EQ(DosQueryPathInfo("C:\\a.txt", FIL_STANDARD, &status, 23), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosQueryPathInfo("C:\\a.txt", FIL_STANDARDL, &status, sizeof status),
            ERROR_BUFFER_OVERFLOW);
}

}  // namespace
