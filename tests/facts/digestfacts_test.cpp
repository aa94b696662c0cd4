// The digest with facts (one open per file) against the plain steps: a path query, then
// digestafile, on every kind of entry a list can name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os2/dos/dos.h"
#include "os2/dos/openinfo.h"
#include "scan/filefacts.h"
#include "tests/facts/facts_fixture.h"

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

}  // namespace
