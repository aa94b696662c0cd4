// The order the sort's Shell sort leaves, computed as a permutation of indices.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sortcore {

// The increments for n entries, ascending: 1, then 2a (a < 15) or a for a = 2, 6, 18, ... while
// a * a <= n.
std::vector<std::size_t> shellincrements(std::size_t n);

// The permutation the Shell sort leaves: order[p] is the original index of the entry that ends
// at position p. `less(a, b)` compares the keys of original entries a and b; `equalmovespast`
// is the content sort's rule (an equal entry moves past the taken one). Each insertion pass
// over positions 0, h, 2h, ... is a stable sort of that subsequence (equal keys reversed when
// they move past each other), so the passes are carried out as such sorts on indices.
template <class Less>
std::vector<std::uint32_t> shellorder(std::size_t n, Less less, bool equalmovespast) {
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  auto sortpass = [&](std::vector<std::uint32_t>& seq) {
    // Reversing first makes a stable sort leave equal keys in reverse order of position.
    if (equalmovespast) std::reverse(seq.begin(), seq.end());
    std::stable_sort(seq.begin(), seq.end(), less);
  };
  const std::vector<std::size_t> increments = shellincrements(n);
  std::vector<std::uint32_t> positions;
  for (auto h = increments.rbegin(); h != increments.rend(); ++h) {
    if (*h >= n) continue;
    if (*h == 1) {
      sortpass(order);
      continue;
    }
    positions.clear();
    for (std::size_t p = 0; p < n; p += *h) positions.push_back(order[p]);
    sortpass(positions);
    for (std::size_t k = 0; k < positions.size(); ++k) order[k * *h] = positions[k];
  }
  return order;
}

}  // namespace sortcore
