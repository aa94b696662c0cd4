// Helpers for the window-system tests: a thread of its own that owns windows, and a message
// loop. A test's own thread takes its queue with pm::QueueScope.
#pragma once

#include <functional>
#include <future>
#include <thread>

#include "os2/pm/pm.h"

namespace pmtest {

// Runs body on a new thread that has its own anchor block and queue; the thread ends when
// body returns (without destroying its queue, as a worker thread does, when endsBare).
class PmThread {
 public:
  explicit PmThread(std::function<void(HAB, HMQ)> body, bool endsBare = false)
      : thread_([this, body = std::move(body), endsBare] {
          if (endsBare) {
            // Never given back: the queue ends with the thread.
            HAB hab = WinInitialize(0);
            HMQ hmq = WinCreateMsgQueue(hab, 0);
            started_.set_value(hmq);
            body(hab, hmq);
            return;
          }
          pm::QueueScope queue;
          started_.set_value(queue.hmq());
          body(queue.hab(), queue.hmq());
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
