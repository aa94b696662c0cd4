// One drive's walk that lists each directory once, its subdirectories and its files from the
// same listing, against the walk and the file listing one after the other: every work file
// and every count of what was left out the same.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "os2/dos/drives.h"
#include "scan/scanner.h"
#include "settings/settings.h"
#include "tests/pipeline/workdrives.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string alldirs, allfiles, talldirs;
  bool flushed = false;
  ULONG omitted = 0, hidden = 0, unreadable = 0;
};

struct OnceShape {
  const char* label;
  int bigfiles;         // files in one directory of the tree
  int branches;         // directories beside it, each with a chain below
  int namelen;          // characters of each of their names
  const char* workdir;  // the work directory, inside the drive when not null
};

class OnceListed : public testwork::WorkDrives, public ::testing::WithParamInterface<OnceShape> {
 protected:
  // Deletes the lists a drive's scan writes, wherever the work directory is.
  void clearLists(const fs::path& workdir) {
    for (const char* name : {"ALLDIRS.LST", "ALLFILES.LST", "TALLDIRS.LST", "TWAITDIR.LST"})
      fs::remove(workdir / name);
  }
  static std::string read(const fs::path& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char block[65536];
      std::size_t got;
      while ((got = std::fread(block, 1, sizeof block, f)) > 0) out.append(block, got);
      std::fclose(f);
    }
    return out;
  }
  template <typename Scan>
  Outcome scan(const fs::path& workdir, Scan run) {
    clearLists(workdir);
    os2::resetOmittedEntryCount();
    run();
    Outcome out;
    out.alldirs = read(workdir / "ALLDIRS.LST");
    out.allfiles = read(workdir / "ALLFILES.LST");
    out.flushed = fs::exists(workdir / "TALLDIRS.LST");
    out.talldirs = read(workdir / "TALLDIRS.LST");
    out.omitted = os2::omittedEntryCount();
    out.hidden = os2::hiddenEntryCount();
    out.unreadable = os2::unreadableFileCount();
    return out;
  }
};

TEST_P(OnceListed, SameWorkFilesAsTheWalkThenTheFileListing) {
  const OnceShape shape = GetParam();
  adddrive('C');
  for (int i = 0; i < shape.bigfiles; ++i) makefile('C', "BIG/file" + std::to_string(i));
  makefile('C', "BIG/.hidden");
  makedir('C', "BIG/.hiddendir/inside");
  for (int b = 0; b < shape.branches; ++b) {
    std::string rel = "B" + std::to_string(b);
    rel += std::string(static_cast<std::size_t>(shape.namelen) - rel.size(), 'n');
    for (int d = 0; d < 3 && 3 + rel.size() < 200; ++d) {
      makefile('C', rel + "/f" + std::to_string(d), "x");
      rel += "/D" + std::to_string(d);
    }
    makedir('C', rel);
  }
  makefile('C', "rootfile");
  ASSERT_EQ(symlink("rootfile", drivepath('C', "link").c_str()), 0);
  ASSERT_EQ(symlink("BIG", drivepath('C', "dirlink").c_str()), 0);
  ASSERT_EQ(mkfifo(drivepath('C', "BIG/pipe").c_str(), 0600), 0);
  fs::path workdir = work_;
  if (shape.workdir != nullptr) {
    workdir = makedir('C', shape.workdir);
    std::snprintf(ptemp, sizeof ptemp, "C:\\%s", shape.workdir);
  }
  const Outcome sequential = scan(workdir, [] {
    parsealldir("C:");
    putallpdirs();
    parsesomefiles();
  });
  const Outcome once = scan(workdir, [] { parsemdirs("C:"); });
  EXPECT_EQ(once.alldirs, sequential.alldirs);
  EXPECT_TRUE(once.allfiles == sequential.allfiles) << "ALLFILES.LST differs";
  EXPECT_EQ(once.flushed, sequential.flushed);
  EXPECT_EQ(once.talldirs, sequential.talldirs);
  EXPECT_EQ(once.omitted, sequential.omitted);
  EXPECT_EQ(once.hidden, sequential.hidden);
  EXPECT_EQ(once.unreadable, sequential.unreadable);
  // The shapes are what they say: the big directory is listed, the table flushes.
  EXPECT_NE(sequential.allfiles.find("C:\\BIG\\file0\n"), std::string::npos);
  EXPECT_EQ(sequential.flushed, shape.namelen > 100);
  EXPECT_EQ(sequential.omitted, 3u);  // two links and a pipe
  if (shape.workdir != nullptr) {
    EXPECT_NE(sequential.allfiles.find("\\ALLDIRS.LST\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OnceListed,
    ::testing::Values(OnceShape{"small", 3, 4, 8, nullptr},
                      // 20,000 names in one directory, and 150 chains whose paths flush the
                      // directory table.
                      OnceShape{"slowlisting", 20000, 150, 120, nullptr},
                      // The work directory is walked: its files are listed as the file
                      // listing finds them, with the lists of the running scan in it.
                      OnceShape{"workdirectory", 2000, 150, 120, "B7nnnnnnnn"},
                      OnceShape{"workdirectorydeep", 10, 20, 8, "BIG/WORK"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
