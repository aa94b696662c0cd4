// The mark of how far a work file is written: a reader's turns follow what the writer
// publishes, and a withdrawal waits for the turn in hand and lets no other begin.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "scan/work/writtenmark.h"

namespace {

TEST(WrittenMark, ATurnReadsUpToWhatWasPublishedLast) {
  WrittenMark mark;
  mark.publish(10);
  mark.publish(25);
  const WrittenMark::Turn turn = mark.next(0);
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn.upto(), 25u);
}

TEST(WrittenMark, AReaderWaitsForMoreThanItHas) {
  WrittenMark mark;
  mark.publish(10);
  std::promise<std::uint64_t> got;
  std::thread reader([&] {
    const WrittenMark::Turn turn = mark.next(10);
    got.set_value(turn ? turn.upto() : 0);
  });
  mark.publish(10);  // nothing new: the reader still waits
  mark.publish(40);
  EXPECT_EQ(got.get_future().get(), 40u);
  reader.join();
}

TEST(WrittenMark, AWithdrawnMarkGivesNoTurnAndIgnoresLaterLengths) {
  WrittenMark mark;
  mark.publish(10);
  mark.withdraw();
  mark.withdraw();  // once is enough, twice does no harm
  mark.publish(20);
  EXPECT_TRUE(mark.withdrawn());
  EXPECT_FALSE(mark.next(0));
}

TEST(WrittenMark, AWithdrawalWakesAWaitingReader) {
  WrittenMark mark;
  std::promise<bool> got;
  std::thread reader([&] { got.set_value(static_cast<bool>(mark.next(0))); });
  mark.withdraw();
  EXPECT_FALSE(got.get_future().get());
  reader.join();
}

TEST(WrittenMark, AWithdrawalWaitsForTheTurnInHand) {
  WrittenMark mark;
  mark.publish(8);
  std::vector<const char*> order;
  std::promise<void> inturn, letgo;
  std::thread reader([&] {
    {
      const WrittenMark::Turn turn = mark.next(0);
      inturn.set_value();
      letgo.get_future().wait();
      order.push_back("turn ended");
    }
  });
  inturn.get_future().wait();
  std::thread writer([&] {
    mark.withdraw();
    order.push_back("withdrawn");
  });
  letgo.set_value();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<const char*>{"turn ended", "withdrawn"}));
}

TEST(WrittenMark, TheHookHearsEachLengthOnTheWritersThreadBeforeItGoesOn) {
  WrittenMark mark;
  std::vector<std::uint64_t> heard;
  const auto writer = std::this_thread::get_id();
  mark.onpublish([&](std::uint64_t bytes) {
    EXPECT_EQ(std::this_thread::get_id(), writer);
    // The length is published when the hook runs: a reader has its turn meanwhile.
    const WrittenMark::Turn turn = mark.next(bytes - 1);
    EXPECT_EQ(turn.upto(), bytes);
    heard.push_back(bytes);
  });
  mark.publish(5);
  mark.publish(5);
  mark.publish(9);
  EXPECT_EQ(heard, (std::vector<std::uint64_t>{5, 9}));
}

}  // namespace
