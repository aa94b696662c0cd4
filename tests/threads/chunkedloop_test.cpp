// The chunked loop: every index is done once whatever the threads and chunks, a failure on any
// thread reaches the caller only once no thread is still in the loop, and a stop ends the
// hand-out of chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "threads/chunkedloop.h"

namespace {

struct LoopCase {
  std::size_t threads, count, chunk, wakefrom;
};

class EveryIndexOnce : public testing::TestWithParam<LoopCase> {};

TEST_P(EveryIndexOnce, ByHelpAndByWait) {
  const LoopCase c = GetParam();
  WorkerPool pool(c.threads);
  for (const bool helps : {true, false}) {
    std::vector<std::atomic<int>> visits(c.count);
    ChunkedLoop loop;
    loop.start(
        pool, c.count, c.chunk,
        [&](IndexChunks& chunks) { chunks.each([&](std::size_t i) { ++visits[i]; }); }, c.wakefrom);
    if (helps) {
      loop.help();
    } else {
      loop.wait();
    }
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(visits[i].load(), 1) << i << helps;
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, EveryIndexOnce,
                         testing::Values(LoopCase{0, 1000, 16, 1},  // the caller alone
                                         LoopCase{4, 0, 8, 1},      // nothing to do
                                         LoopCase{4, 5, 8, 1},      // one short chunk
                                         LoopCase{4, 1000, 1, 1}, LoopCase{7, 1001, 16, 1},
                                         LoopCase{3, 100, 7, 64},  // too few to wake the pool
                                         LoopCase{3, 100, 0, 1}),  // a chunk of none is one
                         [](const testing::TestParamInfo<LoopCase>& info) {
                           const LoopCase& c = info.param;
                           return "Threads" + std::to_string(c.threads) + "Count" +
                                  std::to_string(c.count) + "Chunk" + std::to_string(c.chunk) +
                                  "WakeFrom" + std::to_string(c.wakefrom);
                         });

TEST(ChunkedLoop, AFailureOnAnyThreadReachesTheCallerOnceNoThreadIsInTheLoop) {
  WorkerPool pool(4);
  for (const std::size_t failing : {std::size_t{0}, std::size_t{500}, std::size_t{9999}}) {
    std::vector<std::atomic<int>> visits(10000);
    std::atomic<int> inloop{0};
    bool caught = false;
    try {
      runchunks(pool, visits.size(), 1, [&](IndexChunks& chunks) {
        ++inloop;
        chunks.each([&](std::size_t i) {
          ++visits[i];
          if (i == failing) {
            --inloop;
            throw std::runtime_error("index failed");
          }
        });
        --inloop;
      });
    } catch (const std::runtime_error& e) {
      caught = true;
      EXPECT_STREQ(e.what(), "index failed");
      EXPECT_EQ(inloop.load(), 0) << failing;
    }
    EXPECT_TRUE(caught) << failing;
    for (std::size_t i = 0; i < visits.size(); ++i) ASSERT_LE(visits[i].load(), 1) << i;
    // The pool carries on with the next loop, the failure told once.
    std::atomic<std::size_t> done{0};
    runchunks(pool, 100, 3,
              [&](IndexChunks& chunks) { chunks.each([&](std::size_t) { ++done; }); });
    EXPECT_EQ(done.load(), 100u);
  }
}

TEST(ChunkedLoop, AStopEndsTheHandOutOfChunks) {
  WorkerPool pool(3);
  constexpr std::size_t count = 100000;
  std::atomic<std::size_t> visited{0};
  std::atomic<bool> stopped{false};
  runchunks(pool, count, 1, [&](IndexChunks& chunks) {
    chunks.each([&](std::size_t i) {
      ++visited;
      if (i == 0) {
        chunks.stop();
        stopped = true;
        stopped.notify_all();
      }
      stopped.wait(false);  // every other thread holds the chunk it claimed until the stop
    });
  });
  // Index 0 and at most one chunk held by each of the three other threads.
  EXPECT_GE(visited.load(), 1u);
  EXPECT_LE(visited.load(), 4u);
}

}  // namespace
