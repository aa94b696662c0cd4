// The two-slot batch pipeline: its steps in the order that lets reading, working and writing
// overlap, the batches written in the order read whatever the threads, and a failed write or a
// stop before the next read ending the run with no batch left to its workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "threads/chunkedloop.h"
#include "threads/twoslots.h"

namespace {

// Batches of the numbers 0, 1, ... up to `total`, squared on a pool.
struct Squares {
  explicit Squares(std::size_t total, std::size_t batch) : total(total), batch(batch) {}
  struct Slot {
    std::vector<long long> values;
    WorkerPool* pool = nullptr;
    ChunkedLoop loop;
  };
  std::size_t total, batch;
  std::size_t nextvalue = 0;
  std::size_t batchesread = 0;
  std::vector<long long> written;
  std::atomic<int> inwork{0};
  std::vector<std::string> events;

  // Started as soon as it is read, a slot's batch needs workers of its own: one pool each for
  // NextBatch::startsafterread, one for both otherwise.
  TwoSlotSteps<Slot> steps(Slot (&slots)[2], WorkerPool (&pools)[2], NextBatch next) {
    slots[0].pool = &pools[0];
    slots[1].pool = &pools[next == NextBatch::startsafterread ? 1 : 0];
    TwoSlotSteps<Slot> s;
    s.read = [this](Slot& slot) {
      events.push_back("read" + std::to_string(batchesread++));
      slot.values.clear();
      for (; slot.values.size() < batch && nextvalue < total; ++nextvalue)
        slot.values.push_back(static_cast<long long>(nextvalue));
      return nextvalue < total;
    };
    s.start = [this](Slot& slot) {
      events.push_back("start");
      slot.loop.start(*slot.pool, slot.values.size(), 4, [this, &slot](IndexChunks& chunks) {
        ++inwork;
        chunks.each([&](std::size_t i) { slot.values[i] *= slot.values[i]; });
        --inwork;
      });
    };
    s.wait = [this](Slot& slot) {
      events.push_back("wait");
      slot.loop.help();
    };
    s.write = [this](Slot& slot) {
      events.push_back("write");
      written.insert(written.end(), slot.values.begin(), slot.values.end());
      return true;
    };
    s.next = next;
    return s;
  }
};

struct OrderCase {
  std::size_t threads, total, batch;
};

class BatchesInReadOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(BatchesInReadOrder, WhicheverWayTheNextBatchStarts) {
  const OrderCase c = GetParam();
  WorkerPool pools[2] = {WorkerPool(c.threads), WorkerPool(c.threads)};
  for (const NextBatch next : {NextBatch::startsafterread, NextBatch::startsafterwait}) {
    Squares squares(c.total, c.batch);
    Squares::Slot slots[2];
    EXPECT_TRUE(runtwoslots(slots, squares.steps(slots, pools, next)));
    ASSERT_EQ(squares.written.size(), c.total);
    for (std::size_t i = 0; i < c.total; ++i)
      ASSERT_EQ(squares.written[i], static_cast<long long>(i * i)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pipelines, BatchesInReadOrder,
                         testing::Values(OrderCase{0, 1000, 64},  // the caller alone
                                         OrderCase{3, 0, 8},      // an empty input
                                         OrderCase{3, 5, 8},      // one short batch
                                         OrderCase{3, 64, 8},     // ends on a full batch
                                         OrderCase{5, 100003, 1024}),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                           const OrderCase& c = info.param;
                           return "Threads" + std::to_string(c.threads) + "Values" +
                                  std::to_string(c.total) + "Batch" + std::to_string(c.batch);
                         });

TEST(TwoSlots, TheNextBatchIsReadBeforeTheOneInHandIsWaitedForAndWritten) {
  struct StepsCase {
    NextBatch next;
    std::vector<std::string> events;
  };
  const StepsCase cases[] = {
      {NextBatch::startsafterread,
       {"read0", "start", "read1", "start", "wait", "write", "read2", "start", "wait", "write",
        "wait", "write"}},
      {NextBatch::startsafterwait,
       {"read0", "start", "read1", "wait", "start", "write", "read2", "wait", "start", "write",
        "wait", "write"}},
  };
  WorkerPool pools[2] = {WorkerPool(2), WorkerPool(2)};
  for (const StepsCase& c : cases) {
    Squares squares(30, 10);  // three batches
    Squares::Slot slots[2];
    EXPECT_TRUE(runtwoslots(slots, squares.steps(slots, pools, c.next)));
    EXPECT_EQ(squares.events, c.events);
  }
}

TEST(TwoSlots, AFailedWriteStopsTheRunWithTheOtherBatchWaitedForAndUnwritten) {
  WorkerPool pools[2] = {WorkerPool(3), WorkerPool(3)};
  for (const NextBatch next : {NextBatch::startsafterread, NextBatch::startsafterwait}) {
    Squares squares(1000, 10);
    Squares::Slot slots[2];
    TwoSlotSteps<Squares::Slot> steps = squares.steps(slots, pools, next);
    std::size_t writes = 0;
    const auto write = steps.write;
    steps.write = [&](Squares::Slot& slot) {
      if (++writes == 3) return false;  // the third batch cannot be written
      return write(slot);
    };
    EXPECT_FALSE(runtwoslots(slots, steps));
    EXPECT_EQ(squares.written.size(), 20u);
    EXPECT_EQ(squares.batchesread, 4u);  // the fourth was in hand, no fifth was read
    EXPECT_EQ(squares.inwork.load(), 0);
    EXPECT_EQ(slots[1].values.back(), 39 * 39);  // the fourth was worked all the same
  }
}

TEST(TwoSlots, NoFurtherBatchIsReadOnceTheRunIsToldToStop) {
  WorkerPool pools[2] = {WorkerPool(2), WorkerPool(2)};
  Squares squares(1000, 10);
  Squares::Slot slots[2];
  TwoSlotSteps<Squares::Slot> steps = squares.steps(slots, pools, NextBatch::startsafterwait);
  steps.goon = [&] { return squares.batchesread < 3; };
  EXPECT_TRUE(runtwoslots(slots, steps));  // what was read is all written
  EXPECT_EQ(squares.batchesread, 3u);
  EXPECT_EQ(squares.written.size(), 30u);
}

TEST(TwoSlots, AFailingBatchReachesTheCallerOnceNoBatchIsWithItsWorkers) {
  WorkerPool pools[2] = {WorkerPool(3), WorkerPool(3)};
  for (const NextBatch next : {NextBatch::startsafterread, NextBatch::startsafterwait}) {
    Squares squares(100000, 1000);
    Squares::Slot slots[2];
    TwoSlotSteps<Squares::Slot> steps = squares.steps(slots, pools, next);
    steps.start = [&](Squares::Slot& slot) {
      const bool fails = squares.batchesread == 3;  // the third batch read
      slot.loop.start(*slot.pool, slot.values.size(), 4, [&, fails](IndexChunks& chunks) {
        ++squares.inwork;
        chunks.each([&](std::size_t i) {
          if (fails && i == 500) {
            --squares.inwork;
            throw std::runtime_error("batch failed");
          }
        });
        --squares.inwork;
      });
    };
    EXPECT_THROW(runtwoslots(slots, steps), std::runtime_error);
    EXPECT_EQ(squares.inwork.load(), 0);
    EXPECT_EQ(squares.written.size(), 2000u);  // the two batches before it
  }
}

}  // namespace
