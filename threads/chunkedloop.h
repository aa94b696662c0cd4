// A loop over the indices [0, count) shared out among threads a chunk of consecutive indices
// at a time: each thread that takes part claims the next chunk whenever it is done with its
// last, so a slow item holds up only its own thread. Each thread runs one call of the loop's
// body, which may keep state of its own (a buffer, the directory of its last file) and takes
// its indices from the IndexChunks it is given. An exception stops the hand-out: the chunks
// already claimed end, and the first exception reaches the caller once every thread is done.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include "threads/workerpool.h"

class IndexChunks {
 public:
  // Hands out [0, count), `chunk` indices at a time; not while threads claim from it.
  void reset(std::size_t count, std::size_t chunk);
  std::size_t count() const { return count_; }
  // Claims the next chunk, [first, end); false once none is left.
  bool claim(std::size_t& first, std::size_t& end);
  // Calls visit(i) for every index of the chunks this thread claims, until none is left.
  template <typename Visit>
  void each(Visit&& visit) {
    for (std::size_t first, end; claim(first, end);)
      for (std::size_t i = first; i < end; ++i) visit(i);
  }
  // No chunk is handed out after this.
  void stop() { next_.store(count_); }

 private:
  std::size_t count_ = 0;
  std::size_t chunk_ = 1;
  std::atomic<std::size_t> next_{0};
};

using ChunkedBody = std::function<void(IndexChunks&)>;

// One loop at a time on the threads of a pool, started at once and waited for (or helped
// with) later, so that the caller can do something else meanwhile. The pool outlives the loop,
// and works on one loop at a time: two loops in hand at once need a pool each.
class ChunkedLoop {
 public:
  ChunkedLoop() = default;
  ~ChunkedLoop();  // waits for a loop still in hand
  ChunkedLoop(const ChunkedLoop&) = delete;
  ChunkedLoop& operator=(const ChunkedLoop&) = delete;

  // Sets up the loop over [0, count) and, when count reaches `wakefrom`, starts `body` on every
  // thread of `pool`; returns at once. Fewer indices are not worth waking the threads for:
  // help() or wait() then runs them on the calling thread.
  void start(WorkerPool& pool, std::size_t count, std::size_t chunk, ChunkedBody body,
             std::size_t wakefrom = 1);
  // The calling thread takes part until no chunk is left, then waits for the pool.
  void help();
  // Waits for the pool's threads; the calling thread takes part only when they were not woken.
  void wait();

 private:
  void runhere();
  void finish();

  IndexChunks chunks_;
  ChunkedBody body_;
  WorkerPool* pool_ = nullptr;  // the pool working on the loop, while it does
  bool inhand_ = false;         // started and not yet helped with or waited for
};

// The loop over [0, count) on every thread of `pool` and on the calling thread; returns once
// every index is done.
void runchunks(WorkerPool& pool, std::size_t count, std::size_t chunk, ChunkedBody body);
