/*
 * One mutex guards the published length and the withdrawn and turn flags, and one condition
 * variable serves both waits: a reader's for more bytes and a withdrawing writer's for the end of
 * a turn.
 */
#include "scan/work/writtenmark.h"

#include <utility>

void WrittenMark::publish(std::uint64_t bytes) {
  std::function<void(std::uint64_t)> hook;
  {
    std::lock_guard lock(mutex_);
    if (withdrawn_ || bytes <= published_) return;
    published_ = bytes;
    hook = hook_;
  }
  changed_.notify_all();
  if (hook) hook(bytes);  // with no lock held: the hook may wait for the reader
}

void WrittenMark::withdraw() {
  std::unique_lock lock(mutex_);
  withdrawn_ = true;
  // Wakes a reader waiting in next, which then gets an empty turn; withdrawn_ is already set, so
  // no turn can begin while the wait below releases the lock.
  changed_.notify_all();
  changed_.wait(lock, [&] { return !inturn_; });
}

bool WrittenMark::withdrawn() const {
  std::lock_guard lock(mutex_);
  return withdrawn_;
}

WrittenMark::Turn WrittenMark::next(std::uint64_t have) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return withdrawn_ || published_ > have; });
  if (withdrawn_) return {};
  inturn_ = true;
  return Turn(this, published_);
}

void WrittenMark::onpublish(std::function<void(std::uint64_t)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void WrittenMark::endturn() {
  {
    std::lock_guard lock(mutex_);
    inturn_ = false;
  }
  changed_.notify_all();
}

WrittenMark::Turn::Turn(Turn&& other) noexcept
    : mark_(std::exchange(other.mark_, nullptr)), upto_(other.upto_) {}

WrittenMark::Turn::~Turn() {
  if (mark_ != nullptr) mark_->endturn();
}
