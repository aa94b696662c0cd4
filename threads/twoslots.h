// Two batches carried in turn through reading, working and writing: while the work of one
// batch goes on (on threads of a pool), the next one is read, and the batch before is written
// once its work is done, so that the three overlap and the batches are still written one after
// another, in the order they were read. A failed write stops the run; the batch in the other
// slot is waited for and never written.
#pragma once

#include <cstddef>
#include <functional>

// When the next batch is handed to its workers: as soon as it is read, where each slot has
// workers of its own; or once the work of the batch before is done, where they share a pool.
enum class NextBatch { startsafterread, startsafterwait };

template <typename Slot>
struct TwoSlotSteps {
  // Reads the next batch into the slot; false once the input has no more after it.
  std::function<bool(Slot&)> read;
  // Hands the slot's batch to its workers.
  std::function<void(Slot&)> start;
  // Returns once the work of the slot's batch is done.
  std::function<void(Slot&)> wait;
  // Writes the slot's batch; false stops the run.
  std::function<bool(Slot&)> write;
  // Asked before each further batch is read: false ends the run with the batch in hand.
  std::function<bool()> goon = [] { return true; };
  NextBatch next = NextBatch::startsafterwait;
};

// Runs the steps over the input, the slots taking turns. True once every batch read is
// written; false when a write stopped the run. What a step throws reaches the caller once
// no batch is left with its workers.
template <typename Slot>
bool runtwoslots(Slot (&slots)[2], const TwoSlotSteps<Slot>& steps) {
  bool started[2] = {false, false};  // handed to the workers and not yet waited for
  const auto begin = [&](std::size_t b) {
    started[b] = true;
    steps.start(slots[b]);
  };
  const auto end = [&](std::size_t b) {
    started[b] = false;
    steps.wait(slots[b]);
  };
  try {
    bool more = steps.read(slots[0]);
    begin(0);
    for (std::size_t b = 0;; b = 1 - b) {
      const bool another = more && steps.goon();
      if (another) {
        more = steps.read(slots[1 - b]);
        if (steps.next == NextBatch::startsafterread) begin(1 - b);
      }
      end(b);
      if (another && steps.next == NextBatch::startsafterwait) begin(1 - b);
      if (!steps.write(slots[b])) {
        if (started[1 - b]) end(1 - b);
        return false;
      }
      if (!another) return true;
    }
  } catch (...) {
    for (std::size_t b = 0; b < 2; ++b) {
      if (!started[b]) continue;
      try {
        end(b);
      } catch (...) {
        // The first exception is the one told; this batch's workers are done.
      }
    }
    throw;
  }
}
