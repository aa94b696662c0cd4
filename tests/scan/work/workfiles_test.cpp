// Work-file paths, clearing the previous run's files, copying and appending.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os2/dos/dos.h"
#include "scan/work/workfiles.h"
#include "settings/settings.h"
#include "tests/scan/facts_fixture.h"

namespace {

// The work directory is C:\WORK on the test drive.
class WorkFiles : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    std::filesystem::create_directory(native("WORK"));
    std::strcpy(ptemp, "C:\\WORK");
  }
  static std::string work(std::string_view name) { return "C:\\WORK\\" + std::string(name); }
  static std::string inwork(std::string_view name) { return "WORK/" + std::string(name); }
};

const char* const kAllPrevNames[] = {
    "ALLDIRS.LST",  "ALLFILES.LST", "CDIRS1.LST",   "CDIRS2.LST",   "DESKDIR.LST",  "DESKFILE.LST",
    "LOCREM.LST",   "PACKED.LST",   "SORTDS.LST",   "SORTFS.LST",   "TEMPDIRS.LST", "TEMPLOC.LST",
    "TEMPREM.LST",  "TMPDIRS.LST",  "TSNPDIRS.LST", "TSNPFILE.LST", "TOS2.INI",     "TSYS.INI",
    "TOS2DIF2.INI", "TSYSDIF2.INI", "TMRG0",        "TMRG1",        "TMRG2",        "TMRG3",
    "TMRG4",        "MRGREAD.LST",  "MRGWRITE.LST", "DIFF1DIR.LST", "DIFF1FIL.LST", "DIFF2DIR.LST",
    "DIFF2FIL.LST", "DIFFDS1.LST",  "DIFFDS2.LST",  "DIFFFS1.LST",  "DIFFFS2.LST",  "PACKED1.LST",
    "PACKED2.LST",  "SORTDS1.LST",  "SORTDS2.LST",  "SORTFS1.LST",  "SORTFS2.LST",  "TSNAP.INI",
    "TSNAP1.INI",   "TSNAP2.INI",   "PACKDESK.LST", "CONFIG.LST",
};
static_assert(std::size(kAllPrevNames) == kDelprevCount);

}  // namespace

TEST(WorkPath, JoinsDirectoryBackslashAndName) {
  struct Case {
    std::string dir;
    const char* name;
    LONG rc;
    std::string want;
  };
  const std::string longdir = "C:\\" + std::string(286, 'D');  // 289 + 1 + 9 = 299 characters
  const Case cases[] = {
      {"C:\\WORK", "ALLDIRS.LST", 0, "C:\\WORK\\ALLDIRS.LST"},
      {"C:\\", "PACKED.LST", 0, "C:\\\\PACKED.LST"},  // a root keeps its own backslash
      {"", "TMRG0", 0, "\\TMRG0"},
      {longdir, "PACKED.LS", 0, longdir + "\\PACKED.LS"},
      {longdir, "PACKED.LST", 1, ""},  // 300 characters do not fit
      {"C:\\" + std::string(400, 'D'), "X", 1, ""},
  };
  for (const Case& c : cases) {
    WorkPath out;
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(formworkpath(out, c.dir.c_str(), c.name), c.rc) << c.dir.size() << " " << c.name;
    EXPECT_EQ(std::string(out), c.want) << c.dir.size() << " " << c.name;
  }
}

TEST(WorkPath, NumberedNames) {
  struct Case {
    void (*form)(WorkName&, ULONG);
    ULONG n;
    const char* want;
  };
  const Case cases[] = {
      {tmrgname, 0, "TMRG0"},
      {tmrgname, 5, "TMRG5"},
      {tmrgname, 10, "TMRG10"},
      {packedname, 1, "PACKED1.LST"},
      {packedname, 120, "PACKED120.LST"},
      {packedname, 4294967295u, "PACKED4294967295.LST"},
      {groupStartsName, 1, "GROUPS1.LST"},
      {groupStartsName, 4294967295u, "GROUPS4294967295.LST"},
  };
  for (const Case& c : cases) {
    WorkName out;
    c.form(out, c.n);
    EXPECT_STREQ(out, c.want);
  }
}

TEST_F(WorkFiles, DelprevRemovesTheFixedNamesOnly) {
  for (const char* name : kAllPrevNames) writefile(inwork(name), "old");
  const char* const survivors[] = {"TMRG5",    "TMRG10",      "PACKED3.LST", "PACKED12.LST",
                                   "KEEP.TXT", "alldirs.lst", "GROUPS1.LST"};
  for (const char* name : survivors) writefile(inwork(name), "keep");

  EXPECT_EQ(delprev(), NO_ERROR);  // the last name, CONFIG.LST, was there
  for (const char* name : kAllPrevNames) EXPECT_FALSE(exists(inwork(name))) << name;
  for (const char* name : survivors) EXPECT_TRUE(exists(inwork(name))) << name;

  // A second run finds nothing; the result is the failed deletion of CONFIG.LST.
  EXPECT_NE(delprev(), NO_ERROR);
  for (const char* name : survivors) EXPECT_TRUE(exists(inwork(name))) << name;
}

TEST_F(WorkFiles, DelprevReportsOnlyTheLastDeletion) {
  writefile(inwork("CONFIG.LST"), "x");  // every other name is missing
  EXPECT_EQ(delprev(), NO_ERROR);
  writefile(inwork("ALLDIRS.LST"), "x");  // the first is there, the last is not
  EXPECT_NE(delprev(), NO_ERROR);
  EXPECT_FALSE(exists(inwork("ALLDIRS.LST")));
}

TEST_F(WorkFiles, DelprevInARootWorkDirectory) {
  std::strcpy(ptemp, "C:\\");
  writefile("PACKED.LST", "x");
  writefile("PACKED3.LST", "x");
  delprev();
  EXPECT_FALSE(exists("PACKED.LST"));
  EXPECT_TRUE(exists("PACKED3.LST"));
}

TEST_F(WorkFiles, CopyReplacesDestinationWithSource) {
  struct Case {
    std::size_t sourcesize;
    std::size_t oldsize;  // what the destination held before; npos: missing
  };
  const std::size_t missing = std::string::npos;
  const Case cases[] = {
      {0, 5000},          // an existing destination is truncated to nothing
      {1, missing},       // a missing destination is created
      {78'999, 100'000},  // a longer destination shrinks to the source
      {79'000, 10},       // one full block, then a read of 0 bytes
      {79'001, missing},  {3 * 79'000 + 17, 79'000},
      {250'000, 250'000},  // a destination of the same length is written over whole
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    const std::vector<BYTE> source = randombytes(c.sourcesize, ++seed);
    writefile(inwork("SRC"), source);
    std::filesystem::remove(native(inwork("DST")));
    if (c.oldsize != missing) writefile(inwork("DST"), randombytes(c.oldsize, 999));
    EXPECT_EQ(copyafile(work("DST").c_str(), work("SRC").c_str()), 0);
    EXPECT_EQ(readfile(inwork("DST")), source) << c.sourcesize;
  }
}

TEST_F(WorkFiles, CopyFailuresLeaveDestinationAlone) {
  const std::vector<BYTE> old = randombytes(1000, 5);
  writefile(inwork("DST"), old);
  EXPECT_EQ(copyafile(work("DST").c_str(), work("NOSRC").c_str()), 0);
  EXPECT_EQ(readfile(inwork("DST")), old);

  EXPECT_EQ(copyafile(work("NEWDST").c_str(), work("NOSRC").c_str()), 0);
  EXPECT_FALSE(exists(inwork("NEWDST")));

  writefile(inwork("SRC"), randombytes(2000, 6));
  makereadonly(inwork("DST"));
  EXPECT_EQ(copyafile(work("DST").c_str(), work("SRC").c_str()), 0);
  EXPECT_EQ(readfile(inwork("DST")), old);

  // A destination in a directory that does not exist.
  EXPECT_EQ(copyafile(work("NODIR\\DST").c_str(), work("SRC").c_str()), 0);
  EXPECT_FALSE(exists(inwork("NODIR")));
}

// Writing over in place leaves what a replaced file would hold: a longer destination is cut
// to the source, a shorter one grows, one of the same length holds the source's bytes alone.
TEST_F(WorkFiles, CopyOverLeavesTheSourceBytesWhateverTheDestinationHeld) {
  const std::size_t missing = std::string::npos;
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 5000},        {1, missing},       {78'999, 100'000},         {79'000, 10},
      {79'001, 79'001}, {250'000, 250'000}, {3 * 79'000 + 17, 79'000},
  };
  unsigned seed = 70;
  for (const auto& [sourcesize, oldsize] : cases) {
    const std::vector<BYTE> source = randombytes(sourcesize, ++seed);
    writefile(inwork("SRC"), source);
    std::filesystem::remove(native(inwork("DST")));
    if (oldsize != missing) writefile(inwork("DST"), randombytes(oldsize, ++seed));
    EXPECT_EQ(copyOverFile(work("DST").c_str(), work("SRC").c_str()), 0);
    EXPECT_EQ(readfile(inwork("DST")), source) << sourcesize << " over " << oldsize;
  }
}

TEST_F(WorkFiles, CopyOverFailuresLeaveDestinationAlone) {
  const std::vector<BYTE> old = randombytes(1000, 90);
  writefile(inwork("DST"), old);
  EXPECT_EQ(copyOverFile(work("DST").c_str(), work("NOSRC").c_str()), 0);
  EXPECT_EQ(readfile(inwork("DST")), old);
  writefile(inwork("SRC"), randombytes(200, 91));
  makereadonly(inwork("DST"));
  EXPECT_EQ(copyOverFile(work("DST").c_str(), work("SRC").c_str()), 0);
  EXPECT_EQ(readfile(inwork("DST")), old);
}

TEST_F(WorkFiles, AppendAddsSourceToTheEnd) {
  struct Case {
    std::size_t sourcesize;
    std::size_t oldsize;  // npos: destination missing
  };
  const std::size_t missing = std::string::npos;
  const Case cases[] = {
      {81'000, 123},      // one full block, then a read of 0 bytes
      {81'000, missing},  // a missing destination is created with the source's bytes
      {0, 50},           {81'001, 81'000}, {2 * 81'000 + 9, 0},
  };
  unsigned seed = 40;
  for (const Case& c : cases) {
    const std::vector<BYTE> source = randombytes(c.sourcesize, ++seed);
    writefile(inwork("SRC"), source);
    std::filesystem::remove(native(inwork("DST")));
    std::vector<BYTE> want;
    if (c.oldsize != missing) {
      want = randombytes(c.oldsize, ++seed);
      writefile(inwork("DST"), want);
    }
    want.insert(want.end(), source.begin(), source.end());
    EXPECT_EQ(catafile(work("DST").c_str(), work("SRC").c_str()), 0);
    EXPECT_EQ(readfile(inwork("DST")), want) << c.sourcesize;
  }
}

TEST_F(WorkFiles, AppendFailuresLeaveDestinationAlone) {
  EXPECT_EQ(catafile(work("DST").c_str(), work("NOSRC").c_str()), 0);
  EXPECT_FALSE(exists(inwork("DST")));

  const std::vector<BYTE> old = randombytes(700, 8);
  writefile(inwork("DST"), old);
  EXPECT_EQ(catafile(work("DST").c_str(), work("NOSRC").c_str()), 0);
  EXPECT_EQ(readfile(inwork("DST")), old);
}
