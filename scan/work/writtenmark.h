// How far a work file being written holds whole lines: what lets the stage after the one
// writing it begin on that part while the rest is still being written. The writer publishes
// the length it has written out (every line before it complete, the bytes handed to the file)
// as it goes; a reader reads the file through a handle of its own up to what was published,
// one turn at a time. Before the writer writes the file anew, or replaces it, it withdraws the
// mark: it waits for a reader in its turn to end it, and no turn begins after that. What the
// reader did not read by then it reads once the writing stage has ended, as it would have
// without the mark.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class WrittenMark {
 public:
  WrittenMark() = default;
  WrittenMark(const WrittenMark&) = delete;
  WrittenMark& operator=(const WrittenMark&) = delete;

  // The writer's side. The first `bytes` bytes are in the file and end with a whole line.
  void publish(std::uint64_t bytes);
  // No more turns; returns once the turn in hand, if any, has ended. Idempotent.
  void withdraw();
  bool withdrawn() const;

  // The reader's side: a turn to read the file up to upto() (more than `have`), or an empty
  // turn once the mark is withdrawn. The writer's withdraw waits for the turn to end.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    explicit operator bool() const { return mark_ != nullptr; }
    std::uint64_t upto() const { return upto_; }

   private:
    friend class WrittenMark;
    Turn(WrittenMark* mark, std::uint64_t upto) : mark_(mark), upto_(upto) {}
    WrittenMark* mark_ = nullptr;
    std::uint64_t upto_ = 0;
  };
  // Waits until more than `have` bytes are published, or the mark is withdrawn.
  Turn next(std::uint64_t have);

  // For tests: called on the writer's thread at every publish, after the length is published
  // and before the writer goes on, so that a test can hold the writer at a point it chooses.
  void onpublish(std::function<void(std::uint64_t)> hook);

 private:
  void endturn();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t published_ = 0;
  bool withdrawn_ = false;
  bool inturn_ = false;
  std::function<void(std::uint64_t)> hook_;
};
