// Packing ALLFILES.LST into PACKED.LST.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "os2/dos/sound.h"
#include "pipeline/pack.h"
#include "pipeline/sort/sort.h"
#include "pipeline/sort/sortdigests.h"
#include "scan/filefacts.h"
#include "tests/pipeline/workdrives.h"

namespace {

using testwork::WorkDrives;

// Sets a file's last write to a local date and time.
void setlastwrite(const std::filesystem::path& path, int year, int month, int day, int hour,
                  int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class Packing : public WorkDrives {
 protected:
  void SetUp() override {
    WorkDrives::SetUp();
    adddrive('C');
  }
};

TEST_F(Packing, RecordFieldsByContent) {
  const auto path = makefile('C', "DIGITS.TXT", "123456789");
  setlastwrite(path, 1999, 12, 31, 23, 59, 58);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  writework("ALLFILES.LST", "C:\\DIGITS.TXT\n");
  ASSERT_EQ(packdupscont(), 0);
  const auto records = readrecords("PACKED.LST");
  ASSERT_EQ(records.size(), 1u);
  const PackRec& r = records[0];
  EXPECT_STREQ(r.fpath, "C:\\DIGITS.TXT");
  for (std::size_t i = std::strlen(r.fpath); i < sizeof r.fpath; ++i) EXPECT_EQ(r.fpath[i], 0) << i;
  EXPECT_EQ(r.fattr, 0x21u);  // archived, read-only
  EXPECT_EQ(r.fyear, 19);
  EXPECT_EQ(r.fmonth, 12);
  EXPECT_EQ(r.fday, 31);
  EXPECT_EQ(r.fhour, 23);
  EXPECT_EQ(r.fminute, 59);
  EXPECT_EQ(r.ftwosecs, 29);
  EXPECT_EQ(r.easize, 0u);
  EXPECT_EQ(r.fsize, 9u);
  EXPECT_EQ(r.fmark, 165u);
  EXPECT_EQ(r.dirflag, 32770u);
  EXPECT_EQ(r.crc, 0x31C3u);
  EXPECT_EQ(r.chksum, 0x01DDu);
  EXPECT_EQ(r.eacrc, 0x31C3u);
  EXPECT_EQ(r.eachksum, 0x01DDu);
  EXPECT_EQ(loglines(), (std::vector<std::string>{"Begin Packing\n", "End Packing\n"}));
}

class PackingWithoutChecksums : public Packing, public ::testing::WithParamInterface<SearchKind> {};

TEST_P(PackingWithoutChecksums, RecordsCarryNoChecksums) {
  makefile('C', "DIGITS.TXT", "123456789");
  writework("ALLFILES.LST", "C:\\DIGITS.TXT\n");
  ASSERT_EQ(GetParam() == SearchKind::name ? packdupsname() : packdated(), 0);
  const auto records = readrecords("PACKED.LST");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fsize, 9u);
  EXPECT_EQ(records[0].crc, 0u);
  EXPECT_EQ(records[0].chksum, 0u);
  EXPECT_EQ(records[0].eacrc, 0u);
  EXPECT_EQ(records[0].eachksum, 0u);
}

INSTANTIATE_TEST_SUITE_P(Searches, PackingWithoutChecksums,
                         ::testing::Values(SearchKind::name, SearchKind::date),
                         [](const auto& info) { return testwork::searchname(info.param); });

TEST_F(Packing, AVanishedFileIsPackedWithZeros) {
  writework("ALLFILES.LST", "C:\\GONE.TXT\n");
  ASSERT_EQ(packdupscont(), 0);
  const auto records = readrecords("PACKED.LST");
  ASSERT_EQ(records.size(), 1u);
  PackRec want{};
  std::strcpy(want.fpath, "C:\\GONE.TXT");
  want.fmark = 165;
  want.dirflag = 32770;
  EXPECT_EQ(std::memcmp(&records[0], &want, sizeof want), 0);
}

TEST_F(Packing, RecordsFollowTheListOrder) {
  std::string list;
  for (int i = 9; i >= 0; --i) {
    makefile('C', "F" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'a'));
    list += "C:\\F" + std::to_string(i) + "\n";
  }
  writework("ALLFILES.LST", list);
  ASSERT_EQ(packdupsname(), 0);
  const auto records = readrecords("PACKED.LST");
  ASSERT_EQ(records.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(std::string(records[static_cast<std::size_t>(i)].fpath),
              "C:\\F" + std::to_string(9 - i));
    EXPECT_EQ(records[static_cast<std::size_t>(i)].fsize, static_cast<ULONG>(9 - i));
  }
}

TEST_F(Packing, EmptyAndMissingList) {
  writework("ALLFILES.LST", "");
  ASSERT_EQ(packdupscont(), 0);
  EXPECT_TRUE(workexists("PACKED.LST"));
  EXPECT_EQ(readwork("PACKED.LST"), "");
  std::filesystem::remove(workfile("ALLFILES.LST"));
  writework("PACKED.LST", "left over");
  EXPECT_EQ(packdupsname(), 0);  // the stage still succeeds; the list loop found no list
  EXPECT_EQ(readwork("PACKED.LST"), "");
  EXPECT_EQ(loglines().size(), 4u);
}

TEST_F(Packing, PathsOfTheLongestKindFitAndLongerOnesAreLeftOut) {
  // 259 characters: C:\ and a 256-character directory name ... too long for one name, so two.
  const std::string dir(128, 'd');
  const std::string name(259 - 3 - dir.size() - 1, 'n');
  const std::string path = "C:\\" + dir + "\\" + name;
  ASSERT_EQ(path.size(), 259u);
  makefile('C', dir + "/" + name, "x");
  const std::string toolong = "C:\\" + std::string(300, 'L');
  writework("ALLFILES.LST", path + "\n" + toolong + "\n" + std::string(800, 'M') + "\nC:\\" + dir +
                                "\\" + name + "\n");
  ASSERT_EQ(packdupsname(), 0);
  const auto records = readrecords("PACKED.LST");
  ASSERT_EQ(records.size(), 2u);
  for (const PackRec& r : records) {
    EXPECT_EQ(std::string(r.fpath, 259), path);
    EXPECT_EQ(r.fpath[259], '\0');
    EXPECT_EQ(r.fsize, 1u);
  }
}

TEST_F(Packing, FileSizesSaturateAtTheFieldWidth) {
  const auto path = makefile('C', "HUGE.BIN");
  std::filesystem::resize_file(path, (4ull << 30) + 5);  // sparse
  makefile('C', "EXACT.BIN");
  std::filesystem::resize_file(drivepath('C', "EXACT.BIN"), 0xFFFFFFFFull);
  writework("ALLFILES.LST", "C:\\HUGE.BIN\nC:\\EXACT.BIN\n");
  ASSERT_EQ(packdupsname(), 0);
  const auto records = readrecords("PACKED.LST");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fsize, 0xFFFFFFFFu);
  EXPECT_EQ(records[1].fsize, 0xFFFFFFFFu);
}

TEST_F(Packing, RootSystemDataFilesAreSkippedWithANotice) {
  makefile('C', "EA DATA. SF", "ea");
  makefile('C', "KEEP.TXT", "keep");
  makefile('C', "SUB/EA DATA. SF", "not in a root");
  writework("ALLFILES.LST", "C:\\EA DATA. SF\nC:\\KEEP.TXT\nC:\\SUB\\EA DATA. SF\n");
  std::FILE* notice = std::tmpfile();
  ASSERT_NE(notice, nullptr);
  ASSERT_EQ(packdupscont(nullptr, nullptr, notice), 0);
  const auto records = readrecords("PACKED.LST");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(records[0].fpath, "C:\\KEEP.TXT");
  EXPECT_STREQ(records[1].fpath, "C:\\SUB\\EA DATA. SF");
  std::rewind(notice);
  char text[200] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, notice);
  std::fclose(notice);
  EXPECT_EQ(std::string(text, got), "Skipping EA DATA. SF or WP ROOT. SF; NOT AN ERROR\n");
}

// The names match with any byte in two places, so a drive's root can hold thousands of them:
// a pause for each would let a tree stall the search at will.
TEST_F(Packing, SystemDataFileNamesCostNoPause) {
  std::string list;
  for (char a = 'a'; a < 'a' + 8; ++a) {
    for (char b = '0'; b < '0' + 10; ++b) {
      const std::string name = std::string("EA") + a + "DATA." + b + "SF";
      makefile('C', name, "x");
      list += "C:\\" + name + "\n";
    }
  }
  writework("ALLFILES.LST", list);
  std::FILE* notice = std::tmpfile();
  ASSERT_NE(notice, nullptr);
  const unsigned long long slept = os2::sleptMilliseconds();
  ASSERT_EQ(packdupsname(nullptr, notice), 0);
  EXPECT_EQ(os2::sleptMilliseconds(), slept);
  EXPECT_TRUE(readrecords("PACKED.LST").empty());
  std::fclose(notice);
}

TEST_F(Packing, ContentChecksumsComeFromTheSortAndMatchARead) {
  // After the content sort, packing takes the sort's digests; the checksums must be the
  // ones a fresh read gives, in whatever order the sort left the lines.
  std::string list;
  for (int i = 0; i < 30; ++i) {
    std::string content(static_cast<std::size_t>(i * 37 % 11) * 100,
                        static_cast<char>('a' + i % 5));
    makefile('C', "F" + std::to_string(i), content);
    list += "C:\\F" + std::to_string(i) + "\n";
  }
  writework("ALLFILES.LST", list);
  SortDigests digests;
  sortsnapdupcont(&digests);
  ASSERT_EQ(packdupscont(&digests), 0);
  const auto records = readrecords("PACKED.LST");
  ASSERT_EQ(records.size(), 30u);
  for (const PackRec& r : records) {
    ASSERT_EQ(chksumafile(r.fpath), 0);
    EXPECT_EQ(r.crc, gcrc) << r.fpath;
    EXPECT_EQ(r.chksum, gchk) << r.fpath;
  }
  // A list the sort has not seen: every file is read here.
  std::filesystem::remove(workfile("PACKED.LST"));
  writework("ALLFILES.LST", "C:\\F3\nC:\\F1\n");
  ASSERT_EQ(packdupscont(&digests), 0);
  const auto again = readrecords("PACKED.LST");
  ASSERT_EQ(again.size(), 2u);
  ASSERT_EQ(chksumafile("C:\\F3"), 0);
  EXPECT_EQ(again[0].crc, gcrc);
  EXPECT_EQ(again[0].chksum, gchk);
}

}  // namespace

namespace {

TEST_F(Packing, ByContentEachFileIsReadOnceBySortAndNotAgain) {
  makefile('C', "ONE", "123456789");
  makefile('C', "TWO", "abc");
  writework("ALLFILES.LST", "C:\\ONE\nC:\\TWO\n");
  SortDigests digests;
  sortsnapdupcont(&digests);
  // Changed after the sort: packing still carries what the sort read.
  makefile('C', "ONE", "something else entirely");
  ASSERT_EQ(packdupscont(&digests), 0);
  const auto records = readrecords("PACKED.LST");
  ASSERT_EQ(records.size(), 2u);
  for (const PackRec& r : records) {
    if (std::string(r.fpath) == "C:\\ONE") {
      EXPECT_EQ(r.crc, 0x31C3u);
      EXPECT_EQ(r.chksum, 0x01DDu);
      EXPECT_EQ(r.fsize, 23u);  // the size is asked anew
    } else {
      EXPECT_EQ(r.crc, 0x9DD6u);
      EXPECT_EQ(r.chksum, 0x0126u);
    }
  }
}

// A file whose attributes or last write change between the sort and packing is packed with
// its facts as they are then, like the size above.
TEST_F(Packing, ByContentFactsChangedAfterTheSortAreAskedAnew) {
  struct Change {
    const char* what;
    void (*apply)(const std::filesystem::path&);
  };
  const Change changes[] = {
      {"read-only",
       [](const std::filesystem::path& p) {
         std::filesystem::permissions(p, std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
       }},
      {"last write",
       [](const std::filesystem::path& p) {
         std::filesystem::last_write_time(
             p, std::filesystem::last_write_time(p) - std::chrono::hours(24 * 40));
       }},
  };
  for (const Change& change : changes) {
    const auto native = makefile('C', "ONE", "123456789");
    writework("ALLFILES.LST", "C:\\ONE\n");
    SortDigests digests;
    sortsnapdupcont(&digests);
    change.apply(native);
    ASSERT_EQ(packdupscont(&digests), 0) << change.what;
    const auto records = readrecords("PACKED.LST");
    ASSERT_EQ(records.size(), 1u) << change.what;
    FILESTATUS3 info{};
    ASSERT_EQ(DosQueryPathInfo("C:\\ONE", FIL_STANDARD, &info, sizeof info), NO_ERROR);
    EXPECT_EQ(records[0].fattr, info.attrFile) << change.what;
    EXPECT_EQ(records[0].fyear, info.fdateLastWrite.year) << change.what;
    EXPECT_EQ(records[0].fmonth, info.fdateLastWrite.month) << change.what;
    EXPECT_EQ(records[0].fday, info.fdateLastWrite.day) << change.what;
    EXPECT_EQ(records[0].fhour, info.ftimeLastWrite.hours) << change.what;
    EXPECT_EQ(records[0].fminute, info.ftimeLastWrite.minutes) << change.what;
    EXPECT_EQ(records[0].ftwosecs, info.ftimeLastWrite.twosecs) << change.what;
    std::filesystem::permissions(native, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove(native);
  }
}

// Many files at once, with the sort's digests, give the PACKED.LST of the plain steps.
class PackingEverySearch : public Packing, public ::testing::WithParamInterface<SearchKind> {};

TEST_P(PackingEverySearch, SameBytesAsThePlainSteps) {
  const SearchKind kind = GetParam();
  std::string list;
  for (int i = 0; i < 17000; ++i) {  // more than one batch of lines
    const std::string name = "D" + std::to_string(i % 17) + "/F" + std::to_string(i);
    if (i % 7 == 0) {
      list += "C:\\" + name + "-GONE\n";  // never made
      continue;
    }
    const auto path =
        makefile('C', name, std::string(static_cast<std::size_t>(i % 301), static_cast<char>(i)));
    if (i % 11 == 0) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::remove);
    }
    if (i % 13 == 0)
      setlastwrite(path, 1980 + i % 120, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60);
    std::string line = "C:\\" + name;
    for (char& c : line) c = c == '/' ? '\\' : c;
    list += line + "\n";
  }
  list += "C:\\" + std::string(400, 'L') + "\n";
  // Lines as the list reader of the plain steps reads them: 699 bytes with the line feed fit,
  // longer ones are passed over, a NUL byte ends the text (and within a long line the rest
  // comes as lines of its own), line ends of both kinds, an empty line.
  list += std::string(698, 'M') + "\n";
  list += std::string(699, 'N') + "\n";
  list += std::string(1500, 'O') + "\n";
  list += std::string("\0C:\\D1\\F1\n", 10);
  list += std::string("C:\\D2\\F2\0tail\n", 15);
  list += std::string("C:\\P\0", 6) + std::string(800, 'p') + "\n";
  list += "C:\\D3\\F3\r\n";
  list += "\n";
  list += "C:\\D4\\F4";  // the last line has no line feed
  writework("ALLFILES.LST", list);
  SortDigests digests;
  if (kind == SearchKind::content) sortsnapdupcont(&digests);  // a merge: 17000 lines
  ASSERT_EQ(packplainly(kind), 0);
  const std::string plain = readwork("PACKED.LST");
  ASSERT_EQ(kind == SearchKind::name   ? packdupsname()
            : kind == SearchKind::date ? packdated()
                                       : packdupscont(&digests),
            0);
  // Vanished files too; of the lines above, the three long ones are left out and the one with
  // a NUL byte within a long line gives two.
  EXPECT_EQ(plain.size(), 308u * (17000 + 7));
  EXPECT_TRUE(plain == readwork("PACKED.LST"));
}

INSTANTIATE_TEST_SUITE_P(Searches, PackingEverySearch,
                         ::testing::Values(SearchKind::name, SearchKind::date, SearchKind::content),
                         [](const auto& info) { return testwork::searchname(info.param); });

}  // namespace

namespace {

TEST_F(Packing, PackedListThatCannotBeCreatedStopsTheStage) {
  writework("ALLFILES.LST", "C:\\ANY\n");
  std::filesystem::create_directory(workfile("PACKED.LST"));  // in the way
  EXPECT_EQ(packdupscont(), 1);
  EXPECT_EQ(loglines(), std::vector<std::string>{"Begin Packing\n"});
}

}  // namespace
