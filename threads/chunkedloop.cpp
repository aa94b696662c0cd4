#include "threads/chunkedloop.h"

#include <exception>
#include <utility>

void IndexChunks::reset(std::size_t count, std::size_t chunk) {
  count_ = count;
  chunk_ = chunk == 0 ? 1 : chunk;
  next_.store(0);
}

bool IndexChunks::claim(std::size_t& first, std::size_t& end) {
  // Past the end the counter only grows; a stop sets it back to the end, never below.
  first = next_.fetch_add(chunk_);
  if (first >= count_) return false;
  end = count_ - first < chunk_ ? count_ : first + chunk_;
  return true;
}

ChunkedLoop::~ChunkedLoop() {
  if (!inhand_) return;
  chunks_.stop();
  try {
    finish();
  } catch (...) {
    // A loop left in hand is one whose caller is already leaving on an exception of its
    // own: that one is told, this one goes.
  }
}

void ChunkedLoop::start(WorkerPool& pool, std::size_t count, std::size_t chunk, ChunkedBody body,
                        std::size_t wakefrom) {
  wait();
  chunks_.reset(count, chunk);
  body_ = std::move(body);
  inhand_ = true;
  pool_ = nullptr;
  if (count < wakefrom || pool.threads() == 0) return;
  pool_ = &pool;
  pool.start([this] {
    try {
      body_(chunks_);
    } catch (...) {
      chunks_.stop();
      throw;
    }
  });
}

void ChunkedLoop::help() {
  if (!inhand_) return;
  runhere();
  finish();
}

void ChunkedLoop::wait() {
  if (!inhand_) return;
  if (pool_ == nullptr) runhere();
  finish();
}

void ChunkedLoop::runhere() {
  try {
    body_(chunks_);
  } catch (...) {
    chunks_.stop();
    try {
      finish();
    } catch (...) {
      // The pool's threads are done; the caller's own exception is the one told.
    }
    throw;
  }
}

void ChunkedLoop::finish() {
  WorkerPool* pool = std::exchange(pool_, nullptr);
  inhand_ = false;
  if (pool != nullptr) pool->wait();
}

void runchunks(WorkerPool& pool, std::size_t count, std::size_t chunk, ChunkedBody body) {
  ChunkedLoop loop;
  loop.start(pool, count, chunk, std::move(body));
  loop.help();
}
