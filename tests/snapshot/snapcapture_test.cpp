// The capture job's steps: which directory capture runs, the root-level and OS2 captures, the
// desktop and its classes, and the archive it ends with.
#include <gtest/gtest.h>

#include <fstream>

#include "scan/work/workwrites.h"
#include "settings/settings.h"
#include "shell/jobs.h"
#include "snapshot/snapcapture.h"
#include "tests/snapshot/snapfixture.h"

namespace {

using snaptest::lines;

class Capture : public snaptest::SnapWork {
 protected:
  // The lists expected below follow from this tree: two files, root.txt in the root and a.txt in
  // A, and the directories A, A\deep and B, of which deep and B stay empty. A file added here
  // changes the expected result of the full captures.
  void SetUp() override {
    SnapWork::SetUp();
    adddrive('C');
    makedir('C', "A/deep");
    makedir('C', "B");
    makefile('C', "root.txt", "r");
    makefile('C', "A/a.txt", "a");
    std::filesystem::create_directories(workfile("SNAPS"));
  }
  std::vector<std::string> sortedpaths() const { return worklines("SORTFS.LST"); }
};

TEST_F(Capture, RootLevelCaptureListsTheRootsFilesAndSubdirectories) {
  // This step is called directly, without the rest of the job, so its raw output can be checked
  // before sorting. It goes down one level only: neither A\deep nor A\a.txt may appear.
  parsemrootdirs("C:");
  std::vector<std::string> dirs = worklines("ALLDIRS.LST");
  // The order in which a directory is read depends on the file system, so the list is sorted
  // before it is compared.
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"C:\\A", "C:\\B"}));
  EXPECT_EQ(read("ALLFILES.LST"), lines({"C:\\root.txt"}));
}

TEST_F(Capture, AllDirsWinsOverTheOtherCaptures) {
  // All three switches are on, yet root.txt must be listed once. Had the root-level capture run as
  // well, the file would show up twice, because sorting keeps duplicates, as C:\OS2 shows in the
  // combined capture below.
  cfg.alldirs = cfg.rootdirs = cfg.os2dirs = 1;
  ASSERT_EQ(runsnapshotsteps(), 0);
  EXPECT_EQ(sortedpaths(), (std::vector<std::string>{"C:\\A\\a.txt", "C:\\root.txt"}));
  EXPECT_EQ(loglines().front(), "Begin complete Snapshot of C:\n");
  EXPECT_EQ(loglines().back(), "Snapshot Done\n");
  EXPECT_TRUE(workexists("SNAPS/SNAP0000.SNP"));
}

TEST_F(Capture, AFailureAnEarlierSearchNotedDoesNotStopTheCapture) {
  // The failure is noted before the job starts. The job's result must depend on failures during
  // its own run, so it still returns 0 and lists both files.
  noteworkfilefailure("PACKED.LST", 28);
  cfg.alldirs = 1;
  ASSERT_EQ(runsnapshotsteps(), 0);
  EXPECT_EQ(worklines("SORTFS.LST"), (std::vector<std::string>{"C:\\A\\a.txt", "C:\\root.txt"}));
}

TEST_F(Capture, AFailureHeardAroundTheCaptureDoesNotStopIt) {
  // Unlike the test above, a watch is alive here when the failure is noted and stays alive through
  // the whole run. What the outer watch has heard must not count as a failure of the capture
  // inside it.
  const WorkWriteWatch around;
  noteworkfilefailure("PACKED.LST", 28);
  cfg.alldirs = 1;
  ASSERT_EQ(runsnapshotsteps(), 0);
  EXPECT_EQ(worklines("SORTFS.LST"), (std::vector<std::string>{"C:\\A\\a.txt", "C:\\root.txt"}));
}

TEST_F(Capture, CombinedCaptureTakesTheOs2DirectoriesThenTheRootLevels) {
  makefile('C', "OS2/sys.dll", "d");
  cfg.rootdirs = cfg.os2dirs = 1;
  runsnapshotsteps();
  EXPECT_EQ(sortedpaths(), (std::vector<std::string>{"C:\\OS2\\sys.dll", "C:\\root.txt"}));
  // C:\OS2 stands here twice: the OS2 capture lists it as its own start, and the root-level
  // capture lists it again as a subdirectory of the root. Duplicates are kept.
  EXPECT_EQ(worklines("SORTDS.LST"),
            (std::vector<std::string>{"C:\\A", "C:\\B", "C:\\OS2", "C:\\OS2"}));
  const auto log = loglines();
  // These two checks only look for the messages somewhere in the log; they do not check which
  // capture came first.
  EXPECT_NE(std::find(log.begin(), log.end(), "Begin Root Directory Snapshot of C:\n"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "End OS2 Directory Snapshot of C:\n"), log.end());
}

TEST_F(Capture, DriveWithoutAnOs2DirectoryAddsNothing) {
  cfg.os2dirs = 1;
  runsnapshotsteps();
  // The root-level switch is off, so root.txt and the directories A and B must not slip in when
  // the OS2 directory is not found.
  EXPECT_EQ(read("SORTFS.LST"), "");
  EXPECT_EQ(read("SORTDS.LST"), "");
}

TEST_F(Capture, AllSwitchesOffStillBuildsAnArchiveWithTheSettings) {
  write("UNINST.CFG", "settings");
  ASSERT_EQ(runsnapshotsteps(), 0);
  EXPECT_EQ(read("SNAPCFG.LST"), "settings");
  const std::string archive = read("SNAPS/SNAP0000.SNP");
  // The parts start at byte 36. The size has to be asserted first, since substr(36) throws on a
  // shorter string.
  ASSERT_GE(archive.size(), 36u);
  EXPECT_EQ(archive.substr(36), "settings") << "nothing but the settings part";
  EXPECT_EQ(loglines().back(), "Snapshot Done\n");
}

TEST_F(Capture, DesktopAndObjectClasses) {
  snaptest::DesktopEnvironment env(root_ / "env", true);
  // Each of these streams is a temporary that closes at the end of its statement, so the files are
  // complete on disk before the job runs.
  std::ofstream(env.desktop() / "icon.txt") << "desk";
  std::filesystem::create_directories(env.userapps() / "kde");
  std::ofstream(env.userapps() / "kde" / "edit.desktop") << "[Desktop Entry]\n";
  std::ofstream(env.userapps() / "b.desktop") << "";
  std::ofstream(env.systemapps() / "b.desktop") << "";
  std::ofstream(env.systemapps() / "a.desktop") << "";
  std::ofstream(env.systemapps() / "readme") << "";
  cfg.incdesktop = 1;
  ASSERT_EQ(runsnapshotsteps(), 0);
  // b.desktop exists for the user and for the system but is listed once. A file in a subdirectory
  // gets the directory as a prefix, so kde/edit.desktop becomes kde-edit.desktop, and readme is
  // left out for lack of the .desktop ending.
  EXPECT_EQ(read("CLASS.LST"), lines({"a.desktop", "b.desktop", "kde-edit.desktop"}));
  const std::string desk = read("PACKDESK.LST");
  EXPECT_NE(desk.find("desk"), std::string::npos) << "the desktop file's contents";
  EXPECT_TRUE(workexists("DESKDIRS.LST"));
  EXPECT_FALSE(workexists("DESKFILE.LST")) << "the clean-up after packing removes it";
}

TEST_F(Capture, MissingDesktopIsNotWalked) {
  // With false, the environment still names a desktop directory in its configuration but does not
  // create it, so the job has to cope with a path that leads nowhere.
  snaptest::DesktopEnvironment env(root_ / "env", false);
  cfg.incdesktop = 1;
  ASSERT_EQ(runsnapshotsteps(), 0);
  EXPECT_EQ(read("PACKDESK.LST"), "");
}

TEST_F(Capture, BootDriveConfigurationIsCopied) {
  EXPECT_EQ(getabootdrive(), 26);
  cfg.incconfig = 1;
  runsnapshotsteps();
  const auto log = loglines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Packing CONFIG.SYS\n"), log.end());
  // The result depends on the machine running the test: CONFIG.LST is expected exactly when the
  // host has /CONFIG.SYS, while the log line above must appear either way.
  EXPECT_EQ(workexists("CONFIG.LST"), std::filesystem::exists("/CONFIG.SYS"));
}

TEST_F(Capture, FinishedJobLeavesTheBusyStateIdle) {
  // The busy state is set by hand because the job is not launched in the usual way here. Without
  // this line, the check for idle could pass even if the job never reset it.
  workinprog = kJobSnapshot;
  thrsnapshot(2);  // on this thread: the job's whole body
  EXPECT_EQ(workinprog, kJobIdle);
  EXPECT_TRUE(workexists("SNAPS/SNAP0000.SNP"));
}

}  // namespace
