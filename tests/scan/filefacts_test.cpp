// File facts on real files: sizes, attributes, dates, checksums and the one-read digest.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstring>
#include <fstream>
#include <ctime>
#include <thread>

#include "os2/dos/dos.h"
#include "scan/crc16.h"
#include "scan/crcstream.h"
#include "scan/filefacts.h"
#include "scan/packrec.h"
#include "tests/scan/facts_fixture.h"

namespace {

using FileFacts = TempDrive;

// The sum is kept modulo 65536: 70,000 bytes of 0xFF add up to 17,850,000, which leaves 24,208.
USHORT plainsum(const std::vector<BYTE>& v) {
  USHORT s = 0;
  for (BYTE b : v) s = static_cast<USHORT>(s + b);
  return s;
}

// While it lives, every file descriptor the process may have is taken, so any open fails
// (even for root, whom permission bits do not stop) while path queries still work.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    // A new pipe takes the lowest free descriptors; with the limit there, none is left.
    int ends[2];
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed pipe
    // is only recorded here.
    EXPECT_EQ(::pipe(ends), 0);
    const int lowestfree = ends[0];
    ::close(ends[0]);
    ::close(ends[1]);
    // The copy keeps the hard limit as it was, so the destructor may raise the soft limit again
    // without privileges.
    rlimit tight = saved_;
    // The limit is one above the highest number allowed. If 0 to 4 are in use, ends[0] is 5, and a
    // limit of 5 refuses 5 and everything above it, while the open descriptors go on working.
    tight.rlim_cur = static_cast<rlim_t>(lowestfree);
    setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// The digest as a plain rendering of its definition: chksumafile for the pair, XXH3-128 of the
// whole contents in canonical (big-endian high, then low) order.
ContentDigest plaindigest(PCSZ path, const std::vector<BYTE>& content) {
  ContentDigest d{};
  // The file must already hold content. The pair comes back in the globals gcrc and gchk, so it is
  // copied out at once, and this helper must not run on two threads together.
  chksumafile(path);
  d.crc = gcrc;
  d.sum = gchk;
  d.size = static_cast<LONGLONG>(content.size());
  const XXH128_hash_t h = XXH3_128bits(content.data(), content.size());
  for (int i = 0; i < 8; ++i) {
    // The most significant byte goes first: i = 0 shifts by 56 and takes the top byte, i = 7
    // shifts by 0 and takes the lowest.
    d.xxh128[i] = static_cast<BYTE>(h.high64 >> (56 - 8 * i));
    d.xxh128[8 + i] = static_cast<BYTE>(h.low64 >> (56 - 8 * i));
  }
  return d;
}

void expectsamedigest(const ContentDigest& got, const ContentDigest& want, std::size_t size) {
  EXPECT_EQ(got.crc, want.crc) << size;
  EXPECT_EQ(got.sum, want.sum) << size;
  EXPECT_EQ(got.size, want.size) << size;
  EXPECT_EQ(0, std::memcmp(got.xxh128, want.xxh128, 16)) << size;
}

bool allzero(const BYTE (&b)[16]) {
  for (BYTE x : b)
    if (x != 0) return false;
  return true;
}

time_t localtimeof(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so February 2024 becomes 124 and 1.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies on that date; a
  // fixed 0 could move the result by an hour.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void setmtime(const std::filesystem::path& p, time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::string filename(int i) {
  std::string name = "F";
  name += std::to_string(i);
  return name;
}

}  // namespace

TEST_F(FileFacts, ChecksumOfKnownContents) {
  struct Case {
    const char* name;
    std::string content;
    USHORT crc;
    USHORT sum;
  };
  const Case cases[] = {
      {"EMPTY", "", 0x0000, 0x0000},
      {"DIGITS", "123456789", 0x31C3, 0x01DD},
      {"ABC", "abc", 0x9DD6, 0x0126},
      // 70,000 bytes of 0xFF: the sum wraps (70000 * 255 mod 65536).
      {"ONES", std::string(70000, '\xFF'), 0xF612, static_cast<USHORT>(70000u * 255u % 65536u)},
  };
  for (const Case& c : cases) {
    writefile(c.name, c.content);
    // Values left from before must not leak into the result: the pair has to start from zero for
    // each file, which the empty file shows most plainly.
    gcrc = 0x1111;
    gchk = 0x2222;
    EXPECT_EQ(chksumafile(platform(c.name).c_str()), 0) << c.name;
    EXPECT_EQ(gcrc, c.crc) << c.name;
    EXPECT_EQ(gchk, c.sum) << c.name;
  }
}

TEST_F(FileFacts, ChecksumOfMissingOrUnopenableFileIsZeroAndFails) {
  writefile("THERE", "abc");
  gcrc = 0x1111;
  gchk = 0x2222;
  EXPECT_EQ(chksumafile(platform("MISSING").c_str()), 1);
  EXPECT_EQ(gcrc, 0);
  EXPECT_EQ(gchk, 0);

  gcrc = 0x1111;
  gchk = 0x2222;
  LONG rc;
  {
    // The file was written before this point because creating it needs a descriptor too. The block
    // ends before the expectations, so the limit is restored by then.
    NoFreeDescriptors full;
    rc = chksumafile(platform("THERE").c_str());
  }
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(gcrc, 0);
  EXPECT_EQ(gchk, 0);
}

// Sizes around the read block, so the digest's single read loop meets every boundary; each is
// compared with the plain rendering and with the table loop over the same bytes.
TEST_F(FileFacts, DigestEqualsPlainRendering) {
  const std::size_t block = crc16::kStreamBlock;
  // The last size is three full blocks and a tail of five bytes; 0 checks that an empty file still
  // counts as ok.
  const std::size_t sizes[] = {0, 1, 1023, 1024, 1025, block - 1, block, block + 1, 3 * block + 5};
  unsigned seed = 100;
  for (std::size_t size : sizes) {
    const std::vector<BYTE> content = randombytes(size, ++seed);
    writefile("DATA.BIN", content);
    const std::string path = platform("DATA.BIN");
    ContentDigest got{};
    ASSERT_EQ(digestafile(path.c_str(), &got), DigestStatus::ok) << size;
    expectsamedigest(got, plaindigest(path.c_str(), content), size);
    // plaindigest takes its pair from chksumafile, so a mistake shared with digestafile would pass
    // there; these two checks compute the values from the bytes in memory.
    EXPECT_EQ(got.crc, crc16::tableloop(0, content.data(), content.size())) << size;
    EXPECT_EQ(got.sum, plainsum(content)) << size;
  }
}

TEST_F(FileFacts, DigestStatuses) {
  ContentDigest d{};
  // The fill makes sure that a zero found afterwards was written by digestafile.
  std::memset(&d, 0xAB, sizeof d);
  EXPECT_EQ(digestafile(platform("MISSING").c_str(), &d), DigestStatus::noInfo);
  EXPECT_EQ(d.crc, 0);
  EXPECT_EQ(d.sum, 0);
  EXPECT_EQ(d.size, 0);
  EXPECT_TRUE(allzero(d.xxh128));

  writefile("LOCKED", std::string(5000, 'x'));
  std::memset(&d, 0xAB, sizeof d);
  DigestStatus status;
  {
    NoFreeDescriptors full;
    // The size comes from a path query, which needs no descriptor, so it survives the failed open
    // while the checksums and the hash are zero.
    status = digestafile(platform("LOCKED").c_str(), &d);
  }
  EXPECT_EQ(status, DigestStatus::unreadable);
  EXPECT_EQ(d.crc, 0);
  EXPECT_EQ(d.sum, 0);
  EXPECT_EQ(d.size, 5000);  // from the path information
  EXPECT_TRUE(allzero(d.xxh128));
}

TEST_F(FileFacts, DigestRunsOnSeveralThreadsAtOnce) {
  constexpr int files = 8;
  std::vector<std::vector<BYTE>> contents;
  for (int i = 0; i < files; ++i) {
    // Lengths run from 200,000 to 206,839 and each file has its own seed, so a result mixed up
    // between threads would not match.
    contents.push_back(randombytes(200'000 + 977 * i, 500 + i));
    writefile(filename(i), contents.back());
  }
  ContentDigest results[files][4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < files; ++i)
    threads.emplace_back([&results, i] {
      const std::string path = platform(filename(i));
      // Each thread writes only its own row of results, so no lock is needed; i is captured by
      // value because the loop goes on changing it.
      for (auto& r : results[i]) digestafile(path.c_str(), &r);
    });
  // All threads must end before the results are read and before plaindigest uses the global pair.
  for (auto& t : threads) t.join();
  for (int i = 0; i < files; ++i) {
    const ContentDigest want = plaindigest(platform(filename(i)).c_str(), contents[i]);
    for (const auto& r : results[i]) expectsamedigest(r, want, contents[i].size());
  }
}

TEST_F(FileFacts, RetfilesizeGivesTheRealSize) {
  writefile("EMPTY", "");
  writefile("SMALL", "123456789");
  // A sparse file past 4 GiB: the size must not be cut to 32 bits.
  { std::ofstream create(native("HUGE.BIN"), std::ios::binary); }
  // This is 5,368,709,123 bytes; cut to 32 bits it would read as 1,073,741,827.
  const std::uintmax_t huge = (5ull << 30) + 3;
  std::filesystem::resize_file(native("HUGE.BIN"), huge);

  // A missing file gives -1, which keeps it apart from an empty one.
  EXPECT_EQ(retfilesize(platform("MISSING").c_str()), -1);
  EXPECT_EQ(retfilesize(platform("EMPTY").c_str()), 0);
  EXPECT_EQ(retfilesize(platform("SMALL").c_str()), 9);
  EXPECT_EQ(retfilesize(platform("HUGE.BIN").c_str()), static_cast<LONGLONG>(huge));
  EXPECT_EQ(packfsize(retfilesize(platform("HUGE.BIN").c_str())), 4294967295u);
}

TEST_F(FileFacts, DogetdateattrStoresLastWriteFields) {
  struct Case {
    int year, month, day, hour, minute, second;
    USHORT fyear, fmonth, fday, fhour, fminute, ftwosecs;
  };
  // Years count from 1980 and seconds are halved, rounding down: 2024 is stored as 44, and 57
  // seconds as 28.
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0},
      {1980, 1, 1, 23, 59, 59, 0, 1, 1, 23, 59, 29},
      {1999, 12, 31, 23, 59, 58, 19, 12, 31, 23, 59, 29},
      {2024, 2, 29, 12, 34, 57, 44, 2, 29, 12, 34, 28},
  };
  writefile("STAMPED", "x");
  for (const Case& c : cases) {
    // The time is set after the file is written, since writing would replace it, and is built as
    // local time because the expected fields are local.
    setmtime(native("STAMPED"), localtimeof(c.year, c.month, c.day, c.hour, c.minute, c.second));
    // A field left over from the previous case cannot pass as a new one, and easize shows whether
    // the call wrote too much.
    std::memset(&packhdr, 0xCD, sizeof packhdr);
    ASSERT_EQ(dogetdateattr(platform("STAMPED").c_str()), 0);
    EXPECT_EQ(packhdr.fattr, FILE_ARCHIVED);
    EXPECT_EQ(packhdr.fyear, c.fyear) << c.year;
    EXPECT_EQ(packhdr.fmonth, c.fmonth) << c.year;
    EXPECT_EQ(packhdr.fday, c.fday) << c.year;
    EXPECT_EQ(packhdr.fhour, c.fhour) << c.year;
    EXPECT_EQ(packhdr.fminute, c.fminute) << c.year;
    EXPECT_EQ(packhdr.ftwosecs, c.ftwosecs) << c.year;
    EXPECT_EQ(packhdr.easize, 0xCDCDCDCDu) << "fields outside the seven stay as they were";
  }
}

TEST_F(FileFacts, DogetdateattrReadsAttributesAndLeavesRecordOnFailure) {
  writefile("RO.TXT", "x");
  makereadonly("RO.TXT");
  ASSERT_EQ(dogetdateattr(platform("RO.TXT").c_str()), 0);
  EXPECT_EQ(packhdr.fattr, FILE_ARCHIVED | FILE_READONLY);

  std::memset(&packhdr, 0xCD, sizeof packhdr);
  // Comparing against a copy of the whole record catches a partial update before the failure.
  const PackRec before = packhdr;
  EXPECT_EQ(dogetdateattr(platform("MISSING").c_str()), 1);
  EXPECT_EQ(0, std::memcmp(&packhdr, &before, sizeof before));
}
