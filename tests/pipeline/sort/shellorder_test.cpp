// The Shell sort's order, carried out as stable sorts of each pass's positions, against the
// insertion passes themselves, for every length around the increments' thresholds and keys
// with many ties.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/sort/shellorder.h"

namespace {

// The insertion passes as written: entries at positions 0, h, 2h, ... taken out and put back.
std::vector<std::uint32_t> insertionorder(const std::vector<int>& keys, bool equalmovespast) {
  const int n = static_cast<int>(keys.size());
  std::vector<std::uint32_t> order(keys.size());
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
  std::vector<int> increments{1};
  for (int a = 2; a * a <= n; a *= 3) increments.push_back(a < 15 ? 2 * a : a);
  for (auto h = increments.rbegin(); h != increments.rend(); ++h) {
    if (*h >= n) continue;
    for (int i = *h; i < n; i += *h) {
      const std::uint32_t taken = order[static_cast<std::size_t>(i)];
      int j = i - *h;
      for (; j >= 0; j -= *h) {
        const int other = keys[order[static_cast<std::size_t>(j)]];
        if (!(equalmovespast ? other >= keys[taken] : other > keys[taken])) break;
        order[static_cast<std::size_t>(j + *h)] = order[static_cast<std::size_t>(j)];
      }
      order[static_cast<std::size_t>(j + *h)] = taken;
    }
  }
  return order;
}

TEST(ShellOrder, IncrementsGrowWithTheSquareOfTheTripledBase) {
  EXPECT_EQ(shellincrements(3), (std::vector<std::size_t>{1}));
  EXPECT_EQ(shellincrements(4), (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(shellincrements(35), (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(shellincrements(36), (std::vector<std::size_t>{1, 4, 12}));
  EXPECT_EQ(shellincrements(324), (std::vector<std::size_t>{1, 4, 12, 18}));
  EXPECT_EQ(shellincrements(2916), (std::vector<std::size_t>{1, 4, 12, 18, 54}));
  EXPECT_EQ(shellincrements(9999), (std::vector<std::size_t>{1, 4, 12, 18, 54}));
}

std::vector<std::uint32_t> fastorder(const std::vector<int>& keys, bool equalmovespast) {
  return shellorder(
      keys.size(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; },
      equalmovespast);
}

TEST(ShellOrder, StablePassesGiveTheInsertionPassesOrder) {
  std::mt19937 random(17);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 400; ++n) lengths.push_back(n);
  for (std::size_t n : {2915u, 2916u, 2917u}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    for (const int distinct : {1, 3, 50, 1000000}) {
      std::vector<int> keys(n);
      for (int& k : keys) k = static_cast<int>(random() % static_cast<unsigned>(distinct));
      for (const bool equalmovespast : {false, true}) {
        ASSERT_EQ(fastorder(keys, equalmovespast), insertionorder(keys, equalmovespast))
            << "n=" << n << " distinct=" << distinct << " equalmovespast=" << equalmovespast;
      }
    }
  }
}

// Keys all different, or all but one pair or a few, on run-sized lists: the order comes from
// one sort of the keys unless two are equal, and then those two must still come out as the
// passes leave them.
TEST(ShellOrder, DistinctKeysAndSingleTiesGiveTheInsertionPassesOrder) {
  std::mt19937 random(29);
  for (const std::size_t n : {2u, 5u, 54u, 55u, 9999u, 10000u}) {
    std::vector<int> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<int>(i);
    std::shuffle(keys.begin(), keys.end(), random);
    for (const std::size_t ties : {0u, 1u, 7u}) {
      std::vector<int> tied = keys;
      for (std::size_t t = 0; t < ties; ++t) tied[random() % n] = tied[random() % n];
      for (const bool equalmovespast : {false, true}) {
        ASSERT_EQ(fastorder(tied, equalmovespast), insertionorder(tied, equalmovespast))
            << "n=" << n << " ties=" << ties << " equalmovespast=" << equalmovespast;
      }
    }
  }
}

}  // namespace
