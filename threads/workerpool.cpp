/*
 * Raising job_ under the mutex posts a job; each thread runs it unlocked, then takes itself off
 * busy_, and the last one wakes whoever waits.
 */
#include "threads/workerpool.h"

#include <utility>

WorkerPool::WorkerPool(std::size_t threads) : WorkerPool(threads, {}) {}

WorkerPool::WorkerPool(std::size_t threads, std::function<void()> prepare)
    : prepare_(std::move(prepare)) {
  threads_.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lock(mutex_);
    // A failure nobody waited for has no one left to tell: it goes with the pool.
    finished_.wait(lock, [this] { return busy_ == 0; });
    stopping_ = true;
  }
  posted_.notify_all();
  threads_.clear();  // joins
}

void WorkerPool::start(std::function<void()> work) {
  // At busy_ 0 no thread is still calling work_, so it can be replaced. An earlier job's failure
  // is thrown here, and the new job is then not posted.
  wait();
  if (threads_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    work_ = std::move(work);
    busy_ = threads_.size();
    ++job_;
  }
  posted_.notify_all();
}

void WorkerPool::wait() {
  std::exception_ptr failure;
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return busy_ == 0; });
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void WorkerPool::run() {
  if (prepare_) prepare_();
  unsigned long long done = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // A thread not yet waiting at the notify still finds job_ 1 against its done of 0, so it
    // misses no job and repeats none.
    posted_.wait(lock, [&] { return stopping_ || job_ != done; });
    if (stopping_) return;
    done = job_;
    const std::function<void()>& work = work_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    // Later failures of the same job are dropped.
    if (failure && !failure_) failure_ = failure;
    if (--busy_ == 0) finished_.notify_all();
  }
}
