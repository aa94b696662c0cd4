/*
 * Checks how the current directory and the drive table turn into the work directory, the available
 * drives and the default options. Each test runs on C: and D: mapped to temporary directories;
 * most enter a directory through CurrentDirectory, call into the settings code and read back the
 * globals it fills. Those globals belong to the whole process, so the fixture clears them before
 * each test.
 */
#include "settings/settings.h"

#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "tests/os2/dos/tempdrive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using testing_dos::CurrentDirectory;
using testing_dos::TempTree;

namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = CFG{};
    std::memset(availdrives, 0, sizeof availdrives);
    std::memset(ptemp, 0, sizeof ptemp);
    std::memset(locwpath, 0, sizeof locwpath);
    locwdrivenum = 0;
    c_ = tree_.dir("c");
    d_ = tree_.dir("d");
    // The directories are made first, so both drives have an existing one when the table is
    // replaced. An empty result means the table was accepted.
    ASSERT_TRUE(os2::replaceDriveTable({"C=" + c_.string(), "D=" + d_.string()}).empty());
  }
  TempTree tree_;
  std::filesystem::path c_, d_;
};

TEST_F(Settings, TheRootAsCurrentDirectoryGivesTheRootStringWithItsBackslash) {
  CurrentDirectory here(c_);
  EXPECT_EQ(getconfig(), 0);
  // Drives are numbered from A: as 1, so C: is 3 and D: is 4.
  EXPECT_EQ(locwdrivenum, 3);
  EXPECT_STREQ(locwdrivenam, "C:\\");
  EXPECT_STREQ(locwpath, "C:\\");
  EXPECT_STREQ(ptemp, "C:\\");
}

TEST_F(Settings, ASubdirectoryGivesNoTrailingBackslash) {
  CurrentDirectory here(tree_.dir("d/WORK/LISTS"));
  EXPECT_EQ(getconfig(), 0);
  EXPECT_EQ(locwdrivenum, 4);
  EXPECT_STREQ(locwdrivenam, "D:\\");
  EXPECT_STREQ(locwpath, "D:\\WORK\\LISTS");
  EXPECT_STREQ(ptemp, "D:\\WORK\\LISTS");
}

TEST_F(Settings, DrivesCDAndZAreAvailableAndTheDefaultSelectionIsCAndD) {
  CurrentDirectory here(c_);
  cfg.idletime = 0;
  cfg.incdrives[5] = 1;  // a previous choice does not survive the defaults
  getconfig();
  // Drive 26, Z:, is available although the table names only C: and D:. The default selection is
  // checked up to 25 and holds just the two table drives.
  for (int n = 0; n <= 26; ++n)
    EXPECT_EQ(availdrives[n], (n == 3 || n == 4 || n == 26) ? 1 : 0) << n;
  for (int n = 0; n <= 25; ++n) EXPECT_EQ(cfg.incdrives[n], (n == 3 || n == 4) ? 1 : 0) << n;
  EXPECT_EQ(cfg.idletime, 1);
  EXPECT_EQ(cfg.rootdirs + cfg.os2dirs + cfg.alldirs + cfg.maxsnaps + cfg.cursnap + cfg.crcsnap, 0);
  EXPECT_EQ(os2::hardErrorMode(), FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
}

TEST_F(Settings, ADriveWhoseDirectoryVanishedIsNotAvailable) {
  CurrentDirectory here(c_);
  std::filesystem::remove(d_);
  // The result runs opposite to availdrives: 0 means the drive is there, 1 that it is not. Drive
  // 7, G:, was never in the table and gives the same 1 as the vanished D:.
  EXPECT_EQ(getalldrives(4), 1);
  EXPECT_EQ(getalldrives(3), 0);
  EXPECT_EQ(getalldrives(26), 0);
  EXPECT_EQ(getalldrives(7), 1);
  enumdrives();
  EXPECT_EQ(availdrives[4], 0);
}

TEST_F(Settings, SetconfigRereadsTheCurrentDirectoryButKeepsTheWorkDirectory) {
  {
    CurrentDirectory here(c_);
    getconfig();
  }
  CurrentDirectory elsewhere(tree_.dir("d/OTHER"));
  EXPECT_EQ(setconfig(), 0);
  EXPECT_STREQ(locwpath, "D:\\OTHER");
  EXPECT_STREQ(ptemp, "C:\\");
}

TEST_F(Settings, ACurrentDirectoryTooLongForTheWorkDirectoryLeavesItEmpty) {
  // "C:\" + 4 x (49 + 1) - 1 = 202 characters: fits locwpath, not the 199 of the work directory.
  std::string relative;
  for (int i = 0; i < 4; ++i)
    relative += (i ? "/" : "") + std::string(49, static_cast<char>('a' + i));
  CurrentDirectory here(tree_.dir("c/" + relative));
  // Capturing has to start before getconfig, which writes the message while still returning 0.
  testing::internal::CaptureStderr();
  EXPECT_EQ(getconfig(), 0);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::strlen(locwpath), 202u);
  EXPECT_STREQ(ptemp, "");
  EXPECT_NE(message.find("longer than 199"), std::string::npos) << message;
  // The directory by its native path: no platform path reaches the user.
  const std::string native = tree_.dir("c/" + relative).string();
  EXPECT_NE(message.find(native), std::string::npos) << message;
  EXPECT_EQ(message.find(":\\"), std::string::npos) << message;
  EXPECT_EQ(availdrives[3], 1);  // the defaults are set all the same
}

TEST_F(Settings, AWorkDirectoryOfExactly199CharactersIsKept) {
  std::string relative = std::string(98, 'a') + "/" + std::string(97, 'b');  // 3 + 196 = 199
  CurrentDirectory here(tree_.dir("c/" + relative));
  getconfig();
  EXPECT_EQ(std::strlen(ptemp), 199u);
  EXPECT_STREQ(ptemp, locwpath);
}

TEST_F(Settings, AnUnreadableCurrentDirectoryKeepsTheOldPath) {
  std::strcpy(locwpath, "C:\\BEFORE");
  // A directory whose platform form passes 259 characters cannot be returned by the platform.
  std::string relative;
  // Six names of 49 letters and five separators make 299, and "C:\" brings it to 302, past the 259
  // limit.
  for (int i = 0; i < 6; ++i)
    relative += (i ? "/" : "") + std::string(49, static_cast<char>('a' + i));
  CurrentDirectory here(tree_.dir("c/" + relative));
  // The failure is reported as 1, and the path stored beforehand shows that the buffer was not
  // touched.
  EXPECT_EQ(getcwdir(), 1);
  EXPECT_STREQ(locwpath, "C:\\BEFORE");
}

TEST_F(Settings, AWorkerSeesWholeValuesWrittenOnTheMainThread) {
  // Both sides go through the accessors, so the concurrent access is atomic, not a data race.
  std::thread worker([] {
    // The main thread writes only 0 and 1 in turn, so another value here would be a torn one. A
    // failed assertion ends just this lambda, and the join below still completes.
    for (int i = 0; i < 10000; ++i) {
      const LONG value = readsetting(cfg.incdrives[3]);
      ASSERT_TRUE(value == 0 || value == 1);
    }
  });
  for (int i = 0; i < 10000; ++i) writesetting(cfg.incdrives[3], i & 1);
  worker.join();
}

}  // namespace
