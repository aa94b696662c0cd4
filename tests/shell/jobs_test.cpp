// Search jobs driven through the real program: one job at a time, the busy state, the worker's
// own thread and priority, and command 308 from another program.
#include <dirent.h>
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resources/ids.h"
#include "log/log.h"
#include "settings/settings.h"
#include "shell/jobs.h"
#include "tests/shell/program_fixture.h"

namespace zorvaktest {
namespace {

class JobsTest : public ProgramTest {
 protected:
  // Two files of the same name in two directories of C:, one with a name of its own.
  void makesamenames() {
    writefile(drive('C') / "a" / "same.txt", "first");
    writefile(drive('C') / "b" / "same.txt", "second");
    writefile(drive('C') / "b" / "alone.txt", "third");
  }

  std::vector<std::string> sortedfiles(HWND dialog, ULONG containerid) {
    auto names = files(dialog, containerid);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs zorvak-post with this test's runtime directory; returns its exit status.
  int post(const std::string& arguments) {
    const std::string command = "XDG_RUNTIME_DIR='" + runtime().string() +
                                "' " ZORVAK_POST_PROGRAM " " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) postoutput_ += buffer;
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string postoutput_;
};

TEST_F(JobsTest, ASecondSearchChosenAtOnceIsRefusedAndTheFirstGoesOn) {
  makesamenames();
  start();
  robot_.chooseMenuItem(frame_, CMD_DUPSBYNAME);
  robot_.chooseMenuItem(frame_, CMD_DUPSBYNAME);
  EXPECT_EQ(answermessagebox(), "Already Searching for Dups");

  const HWND dialog = waitforresults(DLG_DUPNAME);
  EXPECT_EQ(robot_.window(dialog).text, "Zorvak");
  // The dialog runs on the job's own thread, a desktop window with no owner.
  EXPECT_NE(robot_.window(dialog).queue, robot_.window(frame_).queue);
  EXPECT_EQ(robot_.window(dialog).parent, HWND_DESKTOP);
  EXPECT_EQ(robot_.window(dialog).owner, 0u);
  EXPECT_EQ(robot_.container(robot_.child(dialog, IDC_DUPNAMECNR)).title,
            "Duplicate Files By Name");
  EXPECT_EQ(
      sortedfiles(dialog, IDC_DUPNAMECNR),
      (std::vector<std::string>{platformpath('C', "a/same.txt"), platformpath('C', "b/same.txt")}));
  const std::string log = logtext();
  EXPECT_NE(log.find("Begin complete Snapshot of C:"), std::string::npos) << log;
  EXPECT_NE(log.find("Finding Duplicates By Name"), std::string::npos) << log;
  done(dialog);

  // The job has ended: the next search starts without a word.
  choose(CMD_DUPSBYNAME);
  done(waitforresults(DLG_DUPNAME));
  EXPECT_TRUE(robot_.messageBoxes().empty());
}

TEST_F(JobsTest, ASearchWhileAResultsDialogIsOpenIsRefusedUntilDone) {
  makesamenames();
  writefile(drive('D') / "copy.txt", "first");
  start();
  choose(CMD_DUPSBYNAME);
  const HWND byname = waitforresults(DLG_DUPNAME);
  robot_.chooseMenuItem(frame_, CMD_DUPSBYCONTENT);
  EXPECT_EQ(answermessagebox(), "Already Searching for Dups");
  EXPECT_EQ(robot_.findWindow(DLG_DUPCONT), 0u);
  done(byname);

  choose(CMD_DUPSBYCONTENT);
  const HWND bycontent = waitforresults(DLG_DUPCONT);
  EXPECT_EQ(robot_.container(robot_.child(bycontent, IDC_DUPCONTCNR)).title,
            "Duplicate Files By Content");
  EXPECT_EQ(
      sortedfiles(bycontent, IDC_DUPCONTCNR),
      (std::vector<std::string>{platformpath('C', "a/same.txt"), platformpath('D', "copy.txt")}));
  done(bycontent);
}

TEST_F(JobsTest, CommandFromAnotherProgramStartsTheDateListingOnlyWhenIdle) {
  makesamenames();
  start();  // the main window serves commands from other programs of this user
  choose(CMD_DUPSBYNAME);
  const HWND byname = waitforresults(DLG_DUPNAME);

  EXPECT_EQ(post("308"), 0) << postoutput_;
  EXPECT_EQ(answermessagebox(), "Already Searching for Dups");
  EXPECT_EQ(robot_.findWindow(DLG_DATED), 0u);
  done(byname);

  EXPECT_EQ(post("308"), 0) << postoutput_;
  const HWND dated = waitforresults(DLG_DATED);
  EXPECT_EQ(robot_.container(robot_.child(dated, IDC_DATEDCNR)).title, "Files Sorted By Date");
  EXPECT_EQ(
      sortedfiles(dated, IDC_DATEDCNR),
      (std::vector<std::string>{platformpath('C', "a/same.txt"), platformpath('C', "b/alone.txt"),
                                platformpath('C', "b/same.txt")}));
  // While the listing runs the duplicates searches are refused too.
  robot_.chooseMenuItem(frame_, CMD_DUPSBYCONTENT);
  EXPECT_EQ(answermessagebox(), "Already Searching for Dups");
  done(dated);

  choose(CMD_DUPSBYCONTENT);
  done(waitforresults(DLG_DUPCONT));
  quit();
  EXPECT_EQ(post("308"), 1);
  EXPECT_NE(postoutput_.find("no Zorvak of yours is running"), std::string::npos);
}

TEST_F(JobsTest, ZorvakPostRefusesAnIdTheMainWindowDoesNotHandleWhetherOrNotZorvakRuns) {
  const std::vector<std::string> wrong = {"999",   "0",   "1",    "307", "65535",
                                          "65536", "abc", "308x", "''"};
  for (const std::string& id : wrong) {
    postoutput_.clear();
    EXPECT_EQ(post(id), 2) << id << ": " << postoutput_;
    EXPECT_NE(postoutput_.find("308, 600, 651, 700, 706, 900"), std::string::npos) << id;
  }
  start();
  for (const std::string& id : wrong) {
    postoutput_.clear();
    EXPECT_EQ(post(id), 2) << id << ": " << postoutput_;
  }
  // A known command still goes through to the running program.
  postoutput_.clear();
  EXPECT_EQ(post("706"), 0) << postoutput_;
  const HWND options = robot_.waitForWindow(DLG_OPTIONS);
  ASSERT_NE(options, 0u);
  press(options, DID_CANCEL);
  quit();
}

// The pointer as each log line was written, from whichever thread wrote it.
std::mutex pointerslock;
std::vector<HPOINTER> pointersatlines;
void recordpointer(PCSZ) {
  std::lock_guard held(pointerslock);
  pointersatlines.push_back(WinQueryPointer(HWND_DESKTOP));
}

TEST_F(JobsTest, TheWaitPointerShowsWhileTheStagesRunAndTheArrowWithTheResults) {
  makesamenames();
  start();
  const HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
  const HPOINTER wait = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
  EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), arrow);
  pointersatlines.clear();
  setlogsink(recordpointer);  // in place of the log pane, for this search
  choose(CMD_DUPSBYCONTENT);
  const HWND dialog = waitforresults(DLG_DUPCONT);
  EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), arrow);
  {
    std::lock_guard held(pointerslock);
    ASSERT_GE(pointersatlines.size(), 4u);  // every stage logs
    for (HPOINTER shown : pointersatlines) EXPECT_EQ(shown, wait);
  }
  done(dialog);
  EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), arrow);
}

TEST_F(JobsTest, WithNoDriveSelectedEveryStageStillRunsAndTheDialogOpensEmpty) {
  makesamenames();
  start();
  for (LONG n = 0; n < 26; ++n) writesetting(cfg.incdrives[n], 0);
  choose(CMD_DUPSBYNAME);
  const HWND dialog = waitforresults(DLG_DUPNAME);
  EXPECT_TRUE(rows(dialog, IDC_DUPNAMECNR).empty());
  const std::string log = logtext();
  EXPECT_EQ(log.find("Begin complete Snapshot"), std::string::npos) << log;
  EXPECT_NE(log.find("Finding Duplicates By Name"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(work() / "PACKED.LST"));
  EXPECT_TRUE(fs::exists(work() / "PACKED1.LST"));
  done(dialog);
}

APIRET failingcreate(PTID, PFNTHREAD, ULONG, ULONG, ULONG) { return ERROR_MAX_THRDS_REACHED; }

TEST_F(JobsTest, AThreadThatCannotBeCreatedLeavesTheProgramIdle) {
  makesamenames();
  start();
  setjobthreadcreator(failingcreate);
  choose(CMD_DUPSBYCONTENT);
  setjobthreadcreator(nullptr);
  EXPECT_NE(logtext().find("The search could not start"), std::string::npos) << logtext();
  EXPECT_TRUE(robot_.messageBoxes().empty());

  choose(CMD_DUPSBYNAME);
  EXPECT_TRUE(robot_.messageBoxes().empty());
  done(waitforresults(DLG_DUPNAME));
}

// A worker made as DosCreateThread makes one, that notes what the thread still held when its
// procedure returned: its anchor block, and whether its queue still took messages.
struct WorkerEnd {
  std::mutex mutex;
  HMQ queue = 0;  // the worker's queue, as its dialog's window names it
  HAB heldanchor = 0;
  bool queueleft = false;
  std::thread thread;
};
WorkerEnd workerend;

APIRET watchedcreate(PTID ptid, PFNTHREAD procedure, ULONG param, ULONG, ULONG) {
  workerend.thread = std::thread([procedure, param] {
    procedure(param);
    std::lock_guard lock(workerend.mutex);
    workerend.heldanchor = WinQueryAnchorBlock(NULLHANDLE);
    workerend.queueleft = WinPostQueueMsg(workerend.queue, WM_NULL, nullptr, nullptr) != FALSE;
  });
  *ptid = 1;
  return NO_ERROR;
}

TEST_F(JobsTest, AWorkerGivesBackItsOwnQueueWhateverTheFamilysGlobalsHoldByThen) {
  makesamenames();
  start();
  setjobthreadcreator(watchedcreate);
  choose(CMD_DUPSBYCONTENT);
  setjobthreadcreator(nullptr);
  const HWND dialog = waitforresults(DLG_DUPCONT);
  {
    std::lock_guard lock(workerend.mutex);
    workerend.queue = robot_.window(dialog).queue;
  }
  // What the next search by content writes there once this one's busy state is idle.
  habdu = 0;
  hmqdu = 0;
  done(dialog);
  workerend.thread.join();
  EXPECT_EQ(workerend.heldanchor, 0u);
  EXPECT_FALSE(workerend.queueleft);
}

// Threads of this process running in the idle-time class.
int idlethreads() {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = ::readdir(tasks)) {
    const int tid = std::atoi(entry->d_name);
    if (tid > 0 && ::sched_getscheduler(tid) == SCHED_IDLE) ++count;
  }
  ::closedir(tasks);
  return count;
}

struct PriorityCase {
  const char* name;
  USHORT command;
  ULONG dialog;
  LONG idletime;
  int idle;  // threads expected in the idle-time class while the dialog is open
};

class JobPriorityTest : public JobsTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(JobPriorityTest, OnlyTheNameJobMovesToIdleTimeAndOnlyWhenAskedTo) {
  const PriorityCase& c = GetParam();
  makesamenames();
  start();
  ASSERT_EQ(idlethreads(), 0);
  writesetting(cfg.idletime, c.idletime);
  choose(c.command);
  const HWND dialog = waitforresults(c.dialog);
  EXPECT_EQ(idlethreads(), c.idle);
  done(dialog);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, JobPriorityTest,
    ::testing::Values(PriorityCase{"NameIdle", CMD_DUPSBYNAME, DLG_DUPNAME, 1, 1},
                      PriorityCase{"NameNormal", CMD_DUPSBYNAME, DLG_DUPNAME, 0, 0},
                      PriorityCase{"ContentNever", CMD_DUPSBYCONTENT, DLG_DUPCONT, 1, 0},
                      PriorityCase{"DatedNever", CMD_DATEDLIST, DLG_DATED, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvaktest
