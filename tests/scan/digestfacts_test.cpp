// The digest with facts (one open per file) against the plain steps: a path query, then
// digestafile, on every kind of entry a list can name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os2/dos/dos.h"
#include "os2/dos/openinfo.h"
#include "scan/filefacts.h"
#include "tests/scan/facts_fixture.h"

namespace {

using DigestWithFacts = TempDrive;

// What the plain steps give for `path`: the path information (known when it can be read) and
// the digest of digestafile.
struct Plain {
  DigestStatus status;
  ContentDigest digest;
  bool known;
  FILESTATUS3L info;
};

Plain plainsteps(const std::string& path) {
  Plain plain{};
  plain.known =
      DosQueryPathInfo(path.c_str(), FIL_STANDARDL, &plain.info, sizeof plain.info) == NO_ERROR;
  plain.status = digestafile(path.c_str(), &plain.digest);
  return plain;
}

void expectsame(const Plain& plain, DigestStatus status, const ContentDigest& d, const PathFacts& f,
                const std::string& what) {
  EXPECT_EQ(status, plain.status) << what;
  EXPECT_EQ(d.crc, plain.digest.crc) << what;
  EXPECT_EQ(d.sum, plain.digest.sum) << what;
  EXPECT_EQ(d.size, plain.digest.size) << what;
  EXPECT_EQ(std::memcmp(d.xxh128, plain.digest.xxh128, sizeof d.xxh128), 0) << what;
  ASSERT_EQ(f.known, plain.known) << what;
  if (!f.known) return;
  EXPECT_EQ(f.size, plain.info.cbFile) << what;
  EXPECT_EQ(f.attributes, plain.info.attrFile) << what;
  FDATE date = plain.info.fdateLastWrite;
  FTIME time = plain.info.ftimeLastWrite;
  EXPECT_EQ(std::memcmp(&f.writeDate, &date, sizeof date), 0) << what;
  EXPECT_EQ(std::memcmp(&f.writeTime, &time, sizeof time), 0) << what;
}

TEST_F(DigestWithFacts, GivesWhatThePlainStepsGiveForEveryKindOfEntry) {
  writefile("EMPTY", "");
  writefile("SMALL", "123456789");
  writefile("LARGE", randombytes(600 * 1024 + 7, 1));  // several read blocks
  writefile("AFTER", randombytes(300, 2));             // small again after the large one
  writefile("LOCKED", "read-only");
  makereadonly("LOCKED");
  writefile(".HIDDEN", "hidden");
  std::filesystem::create_directory(native("DIR"));
  writefile("DIR/INNER", "inside a directory");
  std::filesystem::create_symlink(native("SMALL"), native("LINK"));
  std::filesystem::create_directory_symlink(native("DIR"), native("DIRLINK"));
  const std::filesystem::path outside = native("").parent_path().parent_path() /
                                        (native("").parent_path().filename().string() + "-outside");
  std::filesystem::create_directory(outside);
  std::ofstream(outside / "FAR") << "outside the drive";
  std::filesystem::create_directory_symlink(outside, native("AWAY"));
  ASSERT_EQ(::mkfifo(native("FIFO").c_str(), 0644), 0);
  const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(native("SMALL"), stamp);

  const std::vector<std::string> paths = {
      "C:\\EMPTY",          "C:\\SMALL",      "C:\\LARGE", "C:\\AFTER",   "C:\\LOCKED",
      "C:\\.HIDDEN",        "C:\\DIR\\INNER", "C:\\DIR",   "C:\\",        "C:\\LINK",
      "C:\\DIRLINK\\INNER", "C:\\AWAY\\FAR",  "C:\\FIFO",  "C:\\MISSING", "C:\\DIR\\..\\SMALL",
      "C:/DIR//INNER",      "Q:\\SMALL"};
  DigestScratch scratch;  // one for all, as a sort's thread keeps it
  for (const std::string& path : paths) {
    const Plain plain = plainsteps(path);
    ContentDigest d{};
    PathFacts f;
    const DigestStatus status = digestafile(path.c_str(), &d, &f, scratch);
    expectsame(plain, status, d, f, path);
  }
  std::filesystem::remove_all(outside);
}

// The mark the open takes is the one a later query finds while the file is untouched, and it
// differs once the file's size, last write or permissions change.
TEST_F(DigestWithFacts, MarkTellsAChangedFileApart) {
  struct Change {
    const char* what;
    void (*apply)(const std::filesystem::path&);
  };
  const Change changes[] = {
      {"size", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"last write",
       [](const std::filesystem::path& p) {
         std::filesystem::last_write_time(
             p, std::filesystem::last_write_time(p) - std::chrono::seconds(3));
       }},
      {"read-only",
       [](const std::filesystem::path& p) {
         std::filesystem::permissions(p, std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
       }},
  };
  DigestScratch scratch;
  for (const Change& change : changes) {
    writefile("F", "contents");
    ContentDigest d{};
    PathFacts f;
    ASSERT_EQ(digestafile("C:\\F", &d, &f, scratch), DigestStatus::ok);
    ASSERT_TRUE(f.marked);
    os2::FileMark now;
    ASSERT_EQ(os2::DosQueryPathMark("C:\\F", now), NO_ERROR);
    EXPECT_TRUE(now == f.mark()) << change.what;
    change.apply(native("F"));
    ASSERT_EQ(os2::DosQueryPathMark("C:\\F", now), NO_ERROR);
    EXPECT_FALSE(now == f.mark()) << change.what;
    std::filesystem::remove(native("F"));
  }
  os2::FileMark none;
  EXPECT_NE(os2::DosQueryPathMark("C:\\MISSING", none), NO_ERROR);
}

// A thread that leaves the dates pending gets them, once settled, exactly as the query gives
// them, on either side of a zone's changes; so does a path query without dates.
TEST_F(DigestWithFacts, DatesLeftPendingSettleToWhatTheQueryGives) {
  const char* const previous = std::getenv("TZ");
  const std::string kept = previous != nullptr ? previous : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // 2021-03-28 01:59:59 and 02:00:00 UTC straddle a change; 1979 lies before the packed range,
  // 2110 after it.
  const long long moments[] = {1616896799, 1616896800, 1635641999, 1635642000,
                               283996799,  4417977600, 1000000001, 1700000000};
  DigestScratch deferring;
  deferring.deferdates = true;
  for (const long long moment : moments) {
    writefile("F", "dated");
    const struct timespec times[2] = {{static_cast<time_t>(moment), 0},
                                      {static_cast<time_t>(moment), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native("F").c_str(), times, 0), 0);
    const Plain plain = plainsteps("C:\\F");
    ContentDigest d{};
    PathFacts f;
    ASSERT_EQ(digestafile("C:\\F", &d, &f, deferring), DigestStatus::ok);
    EXPECT_TRUE(f.datesPending) << moment;
    EXPECT_EQ(f.writeDate.year + f.writeDate.month + f.writeDate.day, 0) << moment;
    settledates(f);
    EXPECT_FALSE(f.datesPending);
    expectsame(plain, DigestStatus::ok, d, f, std::to_string(moment));

    FILESTATUS3L info{};
    os2::FileIdentity identity;
    bool identified = false;
    long long seconds = 0;
    ASSERT_EQ(os2::DosQueryPathInfoIdentity("C:\\F", info, identity, identified,
                                            os2::InfoDates::none, &seconds),
              NO_ERROR);
    EXPECT_EQ(seconds, moment);
    EXPECT_EQ(info.fdateLastWrite.year + info.fdateCreation.year + info.fdateLastAccess.year, 0);
    FDATE date{};
    FTIME time{};
    os2::DosSplitLastWrite(seconds, date, time);
    FDATE plaindate = plain.info.fdateLastWrite;
    FTIME plaintime = plain.info.ftimeLastWrite;
    EXPECT_EQ(std::memcmp(&date, &plaindate, sizeof date), 0) << moment;
    EXPECT_EQ(std::memcmp(&time, &plaintime, sizeof time), 0) << moment;
  }
  if (previous != nullptr)
    ::setenv("TZ", kept.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
