// Threads kept for a stage's whole run, which carry out one job after another: a stage that
// works in many short batches pays for starting its threads once, not once a batch. A job
// runs once on every thread; what one of them throws is thrown again by wait().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // `prepare` runs on each thread once as it starts, before its first job (it must not throw):
  // for what a thread sets up about itself, such as a descriptor table of its own.
  WorkerPool(std::size_t threads, std::function<void()> prepare);
  ~WorkerPool();  // waits for the job in hand, then ends the threads
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t threads() const { return threads_.size(); }
  // Runs `work` once on every thread of the pool and returns at once; `work` must stay valid
  // until wait() returns. A job started before the last one was waited for waits for it first.
  void start(std::function<void()> work);
  // Returns once every thread is done with the job last started. When a thread's run of it
  // threw, throws the first such exception (once: the next wait() returns quietly).
  void wait();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable posted_, finished_;
  std::function<void()> work_;
  unsigned long long job_ = 0;  // counts the jobs started
  std::size_t busy_ = 0;        // threads still in the current job
  std::exception_ptr failure_;  // the first exception of the current job
  bool stopping_ = false;
  std::function<void()> prepare_;
  std::vector<std::jthread> threads_;  // last: they start once the rest is ready
};
