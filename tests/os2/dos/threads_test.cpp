/*
 * Tests the Dos calls for threads, priority, critical sections, beeps and one system value against
 * the real system calls underneath. Functions started with DosCreateThread receive a single ULONG,
 * so they report through file-level objects, each pairing a mutex with a condition variable that
 * the test waits on. Tests that start a std::thread capture locals by reference and read them
 * after join() or under a local mutex. Each probe's finished flag goes from false to true once,
 * and the results beside it are written under the same lock, so whoever sees the flag also sees
 * the results.
 */
#include "os2/dos/dos.h"
#include "os2/dos/openinfo.h"
#include "os2/dos/sound.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What a started thread reports back; tests wait on the condition, never on the clock.
struct Report {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ULONG> params;
  int policy = -1;
  void add(ULONG param) {
    std::lock_guard lock(mutex);
    params.push_back(param);
    changed.notify_all();
  }
  // The predicate is checked before sleeping, so params added before the wait began still count
  // and no wake-up can be missed.
  void waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return params.size() >= count; });
  }
};
Report report;

void recordParam(ULONG param) { report.add(param); }

TEST(Threads, EachThreadRunsWithItsParam) {
  for (ULONG param : {7u, 8u, 9u}) {
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, recordParam, param, CREATE_READY | STACK_COMMITTED, 163840),
              NO_ERROR);
    EXPECT_NE(tid, 0u);
  }
  report.waitFor(3);
  std::lock_guard lock(report.mutex);
  std::vector<ULONG> got = report.params;
  // The three threads may report in any order, say 9, 7, 8, so the list is sorted before
  // comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<ULONG>{7, 8, 9}));
}

struct StackProbe {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::size_t stackSize = 0;
} probe;

void measureStack(ULONG) {
  pthread_attr_t attr;
  std::size_t size = 0;
  // If the query fails, size stays 0 and finished is still set, so the test fails on its
  // comparison instead of waiting forever.
  if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
  }
  std::lock_guard lock(probe.mutex);
  probe.stackSize = size;
  probe.finished = true;
  probe.done.notify_all();
}

TEST(Threads, TheStackIsAtLeastTheSizeAskedFor) {
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, measureStack, 0, CREATE_READY, 163840), NO_ERROR);
  std::unique_lock lock(probe.mutex);
  probe.done.wait(lock, [] { return probe.finished; });
  // At least, not equal: the system may round a stack size up.
  EXPECT_GE(probe.stackSize, 163840u);
}

struct PolicyProbe {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  APIRET result = 1;
  int policyInside = -1;
} policyProbe;

void lowerToIdle(ULONG) {
  // Both calls run on the new thread before the lock is taken; the test thread compares its own
  // policy afterwards to show that it did not change.
  const APIRET result = DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
  const int policy = ::sched_getscheduler(0);  // 0: the calling thread
  std::lock_guard lock(policyProbe.mutex);
  policyProbe.result = result;
  policyProbe.policyInside = policy;
  policyProbe.finished = true;
  policyProbe.done.notify_all();
}

TEST(Priority, IdleTimeLowersOnlyTheCallingThread) {
  const int before = ::sched_getscheduler(0);
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, lowerToIdle, 0, CREATE_READY, 65536), NO_ERROR);
  std::unique_lock lock(policyProbe.mutex);
  policyProbe.done.wait(lock, [] { return policyProbe.finished; });
  EXPECT_EQ(policyProbe.result, NO_ERROR);
  EXPECT_EQ(policyProbe.policyInside, SCHED_IDLE);
  EXPECT_EQ(::sched_getscheduler(0), before);
  EXPECT_NE(before, SCHED_IDLE);
  EXPECT_EQ(DosSetPriority(PRTYS_PROCESS, PRTYC_IDLETIME, 0, 0), ERROR_INVALID_PARAMETER);
}

TEST(Threads, AThreadWithAFileTableOfItsOwnSharesNoFileWithTheOthers) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);  // the process's files, open before the thread asks
  // Each flag starts at the value that fails the test, so a step the thread does not reach cannot
  // pass unnoticed.
  bool own = false, again = false, sawProcessFile = true, sawStandardError = false;
  int kept = -1;  // a file of the thread's own, left open at a number the process does not use
  std::thread worker([&] {
    own = os2::DosOwnFileTable();
    sawProcessFile = ::fcntl(pipe[0], F_GETFD) >= 0 || ::fcntl(pipe[1], F_GETFD) >= 0;
    sawStandardError = ::fcntl(2, F_GETFD) >= 0;
    const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (opened >= 0) {
      // Takes the lowest free number from 900 up. A low number might also be open in the process,
      // and the check after the join would then prove nothing.
      kept = ::fcntl(opened, F_DUPFD_CLOEXEC, 900);
      ::close(opened);
    }
    again = os2::DosOwnFileTable();
  });
  worker.join();
  EXPECT_TRUE(own);
  EXPECT_TRUE(again);
  EXPECT_FALSE(sawProcessFile);
  EXPECT_TRUE(sawStandardError);
  ASSERT_GE(kept, 900);
  EXPECT_LT(::fcntl(kept, F_GETFD), 0);  // the thread's file was never the process's
  // Nor did the thread's table close the process's files, now that it has gone.
  EXPECT_EQ(::write(pipe[1], "x", 1), 1);
  char got = 0;
  EXPECT_EQ(::read(pipe[0], &got, 1), 1);
  EXPECT_EQ(got, 'x');
  ::close(pipe[0]);
  ::close(pipe[1]);
}

// Two enters need two exits: after the first exit the other thread must still be blocked, and only
// the second lets it in.
TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);  // the owner may enter again
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, entered = false;
  std::thread other([&] {
    {
      std::lock_guard lock(mutex);
      started = true;
    }
    changed.notify_all();
    DosEnterCritSec();
    {
      std::lock_guard lock(mutex);
      entered = true;
    }
    changed.notify_all();
    EXPECT_EQ(DosExitCritSec(), NO_ERROR);
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  EXPECT_EQ(DosExitCritSec(), NO_ERROR);
  {
    std::lock_guard lock(mutex);
    // Timing cannot make this fail: started is set before the other thread's enter call, which
    // cannot return while this thread holds a level.
    EXPECT_FALSE(entered);  // still held once by this thread
  }
  EXPECT_EQ(DosExitCritSec(), NO_ERROR);
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  other.join();
  EXPECT_EQ(DosExitCritSec(), ERROR_CRITSEC_UNDERFLOW);  // not held: refused, not undefined
}

TEST(CriticalSection, ExitByAThreadThatDoesNotHoldItIsRefused) {
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  APIRET fromOther = NO_ERROR;
  std::thread other([&] { fromOther = DosExitCritSec(); });
  other.join();
  EXPECT_EQ(fromOther, ERROR_CRITSEC_UNDERFLOW);
  EXPECT_EQ(DosExitCritSec(), NO_ERROR);
}

std::vector<os2::Beep> sunk;
void sink(ULONG frequency, ULONG duration) { sunk.push_back({frequency, duration}); }

// The first beep comes before the sink is set, so two beeps are recorded but only 880 for 50
// reaches sunk.
TEST(Beep, BeepsAreRecordedAndHandedToTheSink) {
  os2::clearRecordedBeeps();
  EXPECT_EQ(DosBeep(440, 100), NO_ERROR);
  os2::setBeepSink(sink);
  EXPECT_EQ(DosBeep(880, 50), NO_ERROR);
  os2::setBeepSink(nullptr);
  EXPECT_EQ(os2::recordedBeeps(), (std::vector<os2::Beep>{{440, 100}, {880, 50}}));
  EXPECT_EQ(sunk, (std::vector<os2::Beep>{{880, 50}}));
  os2::clearRecordedBeeps();
  EXPECT_TRUE(os2::recordedBeeps().empty());
}

TEST(SysInfo, TheBootDriveIsZ) {
  ULONG drive = 0;
  ASSERT_EQ(DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, sizeof drive), NO_ERROR);
  // Drives count from A as 1, which makes Z 26. The call below offers 2 bytes, less than a ULONG
  // needs, and must be refused.
  EXPECT_EQ(drive, 26u);
  EXPECT_EQ(DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, 2), ERROR_BUFFER_OVERFLOW);
}

}  // namespace
