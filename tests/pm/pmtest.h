// Helpers for the window-system tests: a message queue for the test's own thread, and a
// thread of its own that owns windows.
#pragma once

#include <functional>
#include <future>
#include <thread>

#include "os2/pm/pm.h"

namespace pmtest {

// The calling thread's anchor block and queue for one test.
class QueueScope {
 public:
  QueueScope() : hab_(WinInitialize(0)), hmq_(WinCreateMsgQueue(hab_, 0)) {}
  ~QueueScope() {
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  QueueScope(const QueueScope&) = delete;
  QueueScope& operator=(const QueueScope&) = delete;
  HAB hab() const { return hab_; }
  HMQ hmq() const { return hmq_; }

 private:
  HAB hab_;
  HMQ hmq_;
};

// Runs body on a new thread that has its own anchor block and queue; the thread ends when
// body returns (without destroying its queue, as a worker thread does, when endsBare).
class PmThread {
 public:
  explicit PmThread(std::function<void(HAB, HMQ)> body, bool endsBare = false)
      : thread_([this, body = std::move(body), endsBare] {
          HAB hab = WinInitialize(0);
          HMQ hmq = WinCreateMsgQueue(hab, 0);
          started_.set_value(hmq);
          body(hab, hmq);
          if (!endsBare) {
            WinDestroyMsgQueue(hmq);
            WinTerminate(hab);
          }
        }) {
    hmq_ = started_.get_future().get();
  }
  ~PmThread() { join(); }
  PmThread(const PmThread&) = delete;
  PmThread& operator=(const PmThread&) = delete;

  HMQ hmq() const { return hmq_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::promise<HMQ> started_;
  HMQ hmq_ = 0;
  std::thread thread_;
};

// A message loop until WM_QUIT.
inline void runLoop(HAB hab) {
  QMSG qmsg{};
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
}

}  // namespace pmtest
