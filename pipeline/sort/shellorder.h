// The order the sort's Shell sort leaves, computed as a permutation of indices.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

// The increments for n entries, ascending: 1, then 2a (a < 15) or a for a = 2, 6, 18, ... while
// a * a <= n.
std::vector<std::size_t> shellincrements(std::size_t n);

// The Shell sort's permutation for entries whose keys are given as dense ranks (equal keys,
// equal ranks; `ranks` the number of distinct ones). Each insertion pass over positions 0, h,
// 2h, ... is a stable sort of that subsequence (equal keys reversed when they move past each
// other, the content sort's rule `equalmovespast`), so the passes are carried out as such sorts.
std::vector<std::uint32_t> shellOrderOfRanks(const std::vector<std::uint32_t>& rank,
                                             std::uint32_t ranks, bool equalmovespast);

// The permutation the Shell sort leaves: order[p] is the original index of the entry that ends
// at position p. `less(a, b)` compares the keys of original entries a and b. The keys are
// compared by one sort only: its last pass is a full stable sort, so the passes before it only
// decide the order of equal keys, and those passes are carried out on the keys' ranks.
template <class Less>
std::vector<std::uint32_t> shellorder(std::size_t n, Less less, bool equalmovespast) {
  std::vector<std::uint32_t> sorted(n);
  std::iota(sorted.begin(), sorted.end(), std::uint32_t{0});
  std::stable_sort(sorted.begin(), sorted.end(), less);
  std::vector<std::uint32_t> rank(n);
  std::uint32_t next = 0;
  bool distinct = true;
  for (std::size_t p = 0; p < n; ++p) {
    if (p > 0 && less(sorted[p - 1], sorted[p]))
      ++next;
    else if (p > 0)
      distinct = false;
    rank[sorted[p]] = next;
  }
  // With every key different, the last pass alone decides the order.
  if (distinct) return sorted;
  return shellOrderOfRanks(rank, next + 1, equalmovespast);
}
