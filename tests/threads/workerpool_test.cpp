// The stages' worker pool: every job runs once on every thread, wait() returns only once they
// are all done with it, and the same threads carry one job after another.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "threads/workerpool.h"

namespace {

TEST(WorkerPool, EveryJobRunsOnEveryThreadAndIsDoneWhenWaitReturns) {
  WorkerPool pool(6);
  std::mutex seenLock;
  std::set<std::thread::id> seen;
  for (int job = 0; job < 50; ++job) {
    std::atomic<int> ran{0};
    std::atomic<int> finished{0};
    pool.start([&] {
      ++ran;
      {
        std::lock_guard lock(seenLock);
        seen.insert(std::this_thread::get_id());
      }
      ++finished;
    });
    pool.wait();
    EXPECT_EQ(ran.load(), 6) << job;
    EXPECT_EQ(finished.load(), 6) << job;
  }
  EXPECT_EQ(seen.size(), 6u);  // no thread was started anew for a later job
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPool, AJobStartedBeforeTheLastWasWaitedForFollowsItAndTheEndWaitsForIt) {
  std::atomic<int> total{0};
  {
    WorkerPool pool(3);
    pool.start([&] { total += 1; });
    pool.start([&] { total += 10; });  // waits for the first job first
    EXPECT_GE(total.load(), 3);
  }  // the second is done before the pool goes
  EXPECT_EQ(total.load(), 33);
  WorkerPool none(0);
  bool ran = false;
  none.start([&] { ran = true; });
  none.wait();
  EXPECT_FALSE(ran);  // no threads, nothing runs: the caller does the work itself
}

TEST(WorkerPool, WhatAThreadThrowsIsThrownByWaitOnceAndThePoolGoesOn) {
  WorkerPool pool(4);
  std::atomic<int> runs{0};
  pool.start([&] {
    if (++runs == 2) throw std::runtime_error("job failed");
  });
  EXPECT_THROW(pool.wait(), std::runtime_error);
  EXPECT_EQ(runs.load(), 4);  // the other threads ran the job to its end
  pool.wait();                // told once
  pool.start([&] { ++runs; });
  pool.wait();
  EXPECT_EQ(runs.load(), 8);
  pool.start([] { throw std::runtime_error("never waited for"); });
}  // a failure nobody waits for goes with the pool

TEST(WorkerPool, EachThreadIsPreparedOnceBeforeItsFirstJob) {
  std::mutex seenLock;
  std::multiset<std::thread::id> prepared;
  bool unprepared = false;  // a job ran on a thread not prepared yet
  {
    WorkerPool pool(5, [&] {
      std::lock_guard lock(seenLock);
      prepared.insert(std::this_thread::get_id());
    });
    for (int job = 0; job < 3; ++job) {
      pool.start([&] {
        std::lock_guard lock(seenLock);
        unprepared |= prepared.count(std::this_thread::get_id()) != 1;
      });
      pool.wait();
    }
  }
  EXPECT_FALSE(unprepared);
  EXPECT_EQ(prepared.size(), 5u);
  EXPECT_EQ(std::set<std::thread::id>(prepared.begin(), prepared.end()).size(), 5u);
  EXPECT_EQ(prepared.count(std::this_thread::get_id()), 0u);
}

}  // namespace
