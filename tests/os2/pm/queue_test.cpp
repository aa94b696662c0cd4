// Message queues: posting, sending within and across threads, quitting.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "os2/pm/model.h"
#include "os2/pm/pm.h"
#include "tests/os2/pm/pmtest.h"

namespace {

constexpr ULONG WM_PING = WM_USER + 1;
constexpr ULONG WM_ASK_BACK = WM_USER + 2;
constexpr ULONG WM_RECORD = WM_USER + 3;

std::mutex recordLock;
std::vector<std::pair<ULONG, LONG>> recorded;  // message, first parameter
HWND askBackTarget = 0;
std::thread::id pingThread;  // guarded by recordLock

MRESULT recorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_RECORD: {
      std::lock_guard held(recordLock);
      recorded.emplace_back(msg, static_cast<LONG>(LONGFROMMP(mp1)));
      return nullptr;
    }
    case WM_PING: {
      // Two threads may answer pings at once (each sending to the other's window).
      std::lock_guard held(recordLock);
      pingThread = std::this_thread::get_id();
      return MRFROMLONG(static_cast<LONG>(LONGFROMMP(mp1)) * 2);
    }
    case WM_ASK_BACK: {
      // Asks the sender's own window while the sender is still waiting for this answer.
      LONG answer = static_cast<LONG>(LONGFROMMR(WinSendMsg(askBackTarget, WM_PING, mp1, nullptr)));
      return MRFROMLONG(answer + 1);
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WinRegisterClass(0, "QueueTestClass", recorderProc, 0, 0);
    std::lock_guard held(recordLock);
    recorded.clear();
  }
  HWND makeWindow() {
    return WinCreateWindow(HWND_DESKTOP, "QueueTestClass", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1,
                           nullptr, nullptr);
  }
};

TEST_F(QueueTest, PostedMessagesArriveInOrderAndQuitEndsTheLoop) {
  pm::QueueScope queue;
  HWND hwnd = makeWindow();
  ASSERT_NE(hwnd, 0u);
  for (LONG i = 1; i <= 3; ++i) EXPECT_TRUE(WinPostMsg(hwnd, WM_RECORD, MPFROMLONG(i), nullptr));
  WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
  WinPostMsg(hwnd, WM_RECORD, MPFROMLONG(4), nullptr);  // after the quit: not reached
  pmtest::runLoop(queue.hab());
  std::vector<std::pair<ULONG, LONG>> expected{{WM_RECORD, 1}, {WM_RECORD, 2}, {WM_RECORD, 3}};
  EXPECT_EQ(recorded, expected);
  WinDestroyWindow(hwnd);
}

TEST_F(QueueTest, SendOnTheOwnThreadCallsTheProcedureDirectly) {
  pm::QueueScope queue;
  HWND hwnd = makeWindow();
  EXPECT_EQ(LONGFROMMR(WinSendMsg(hwnd, WM_PING, MPFROMLONG(21), nullptr)), 42u);
  EXPECT_EQ(pingThread, std::this_thread::get_id());
  WinDestroyWindow(hwnd);
}

TEST_F(QueueTest, CrossThreadSendRunsOnTheOwnerAndServesSendsBackToTheWaitingSender) {
  pm::QueueScope queue;
  HWND mine = makeWindow();
  askBackTarget = mine;
  std::promise<HWND> theirs;
  pmtest::PmThread other([&](HAB hab, HMQ) {
    theirs.set_value(makeWindow());
    pmtest::runLoop(hab);
  });
  HWND remote = theirs.get_future().get();

  // Plain cross-thread send: runs on the other thread, the answer comes back.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(remote, WM_PING, MPFROMLONG(5), nullptr)), 10u);
  EXPECT_NE(pingThread, std::this_thread::get_id());

  // The other thread sends back to this thread's window while this thread waits: served here.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(remote, WM_ASK_BACK, MPFROMLONG(7), nullptr)), 15u);
  EXPECT_EQ(pingThread, std::this_thread::get_id());

  WinPostMsg(remote, WM_QUIT, nullptr, nullptr);
  other.join();
  WinDestroyWindow(mine);
}

TEST_F(QueueTest, TwoThreadsSendingToEachOtherAtOnceDoNotDeadlock) {
  pm::QueueScope queue;
  HWND mine = makeWindow();
  std::promise<HWND> theirs;
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::atomic<ULONG> theirAnswer{0};
  pmtest::PmThread other([&](HAB, HMQ) {
    theirs.set_value(makeWindow());
    start.wait();
    // Sends to the test thread's window while the test thread sends to this thread's window.
    theirAnswer = LONGFROMMR(WinSendMsg(mine, WM_PING, MPFROMLONG(3), nullptr));
    QMSG qmsg{};
    while (WinPeekMsg(0, &qmsg, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(0, &qmsg);
  });
  HWND remote = theirs.get_future().get();
  go.set_value();
  EXPECT_EQ(LONGFROMMR(WinSendMsg(remote, WM_PING, MPFROMLONG(4), nullptr)), 8u);
  // The other thread's send to us may have come after ours returned: serve it (a peek serves
  // sent messages) until the other thread has its answer.
  pm::view::waitFor(
      [&] {
        QMSG qmsg{};
        WinPeekMsg(0, &qmsg, 0, 0, 0, PM_NOREMOVE);
        return theirAnswer.load() != 0;
      },
      std::chrono::seconds(20));
  other.join();
  EXPECT_EQ(theirAnswer.load(), 6u);
  WinDestroyWindow(mine);
}

TEST_F(QueueTest, SendAndPostToADestroyedWindowFailAtOnce) {
  pm::QueueScope queue;
  HWND hwnd = makeWindow();
  ASSERT_TRUE(WinDestroyWindow(hwnd));
  EXPECT_EQ(WinSendMsg(hwnd, WM_PING, MPFROMLONG(1), nullptr), nullptr);
  EXPECT_FALSE(WinPostMsg(hwnd, WM_RECORD, nullptr, nullptr));
  EXPECT_FALSE(WinIsWindow(0, hwnd));
}

TEST_F(QueueTest, SendToAWindowWhoseThreadHasEndedReturnsZeroAtOnce) {
  pm::QueueScope queue;
  HWND orphan = 0;
  {
    // Like a worker: makes a window and returns without destroying anything.
    pmtest::PmThread worker([&](HAB, HMQ) { orphan = makeWindow(); }, true);
    worker.join();
  }
  ASSERT_NE(orphan, 0u);
  EXPECT_EQ(WinSendMsg(orphan, WM_PING, MPFROMLONG(1), nullptr), nullptr);
  EXPECT_FALSE(pm::view::window(orphan).has_value());
}

TEST_F(QueueTest, APendingSendIsAnsweredWithZeroWhenTheTargetThreadEnds) {
  std::promise<HWND> made;
  std::promise<void> release;
  pmtest::PmThread worker(
      [&](HAB, HMQ) {
        made.set_value(makeWindow());
        release.get_future().wait();  // busy, never reads its queue, then ends
      },
      true);
  HWND target = made.get_future().get();
  HMQ targetQueue = worker.hmq();
  std::promise<MRESULT> answered;
  std::thread sender(
      [&] { answered.set_value(WinSendMsg(target, WM_PING, MPFROMLONG(9), nullptr)); });
  // Once the send waits in the target's queue, the target thread ends without reading it.
  ASSERT_TRUE(pm::view::waitFor([&] { return pm::view::pendingMessages(targetQueue) == 1; },
                                std::chrono::seconds(20)));
  release.set_value();
  worker.join();
  EXPECT_EQ(answered.get_future().get(), nullptr);
  sender.join();
}

TEST_F(QueueTest, ShutdownQuitsOnlyTheQueuesThatDidNotCancelIt) {
  pm::QueueScope queue;
  std::promise<void> ready;
  std::promise<void> posted;
  std::promise<bool> workerSawQuit;
  pmtest::PmThread worker([&](HAB hab, HMQ hmq) {
    WinCancelShutdown(hmq, TRUE);
    ready.set_value();
    posted.get_future().wait();
    QMSG qmsg{};
    workerSawQuit.set_value(WinPeekMsg(hab, &qmsg, 0, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE);
  });
  ready.get_future().wait();
  pm::postShutdown();
  posted.set_value();
  EXPECT_FALSE(workerSawQuit.get_future().get());
  QMSG qmsg{};
  EXPECT_FALSE(WinGetMsg(queue.hab(), &qmsg, 0, 0, 0));
  EXPECT_EQ(qmsg.msg, WM_QUIT);
}

}  // namespace
