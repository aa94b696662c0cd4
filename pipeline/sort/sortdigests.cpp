/*
 * Keeps two sets of results under 64-bit XXH3 hashes of the paths instead of the paths themselves.
 * The digests sit in line order, and take() gives one out only when the hash kept at that index
 * matches the caller's path. What the opens told arrives from several threads in batches through
 * addOpened(), under a mutex. settleOpened() then sorts and indexes it, and must run after the
 * last batch and before opened(), which looks things up without the lock.
 */
#include "pipeline/sort/sortdigests.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

namespace {

std::uint64_t pathHashOf(std::string_view path) { return XXH3_64bits(path.data(), path.size()); }

}  // namespace

void SortDigests::clear() {
  entries_.clear();
  const std::lock_guard lock(openedMutex_);
  opened_.clear();
  changed_.clear();
  twice_.clear();
  openedStarts_.clear();
  // 64 stands for a single bucket; opened() must not shift by it, as shifting a 64-bit value by 64
  // is undefined.
  openedShift_ = 64;
}

std::uint64_t SortDigests::pathHash(std::string_view path) { return pathHashOf(path); }

void SortDigests::addOpened(std::vector<Opened>& batch, std::vector<std::uint64_t>& changed) {
  {
    const std::lock_guard lock(openedMutex_);
    opened_.insert(opened_.end(), batch.begin(), batch.end());
    changed_.insert(changed_.end(), changed.begin(), changed.end());
  }
  // Emptied outside the lock, as the batches belong to the calling thread; they keep their
  // capacity for the next round.
  batch.clear();
  changed.clear();
}

void SortDigests::settleOpened() {
  const std::lock_guard lock(openedMutex_);
  std::sort(opened_.begin(), opened_.end(),
            [](const Opened& a, const Opened& b) { return a.pathHash < b.pathHash; });
  std::sort(changed_.begin(), changed_.end());
  // A hash that two entries share may be two paths' (or one path read twice): neither is
  // told, and their files are looked at by their paths.
  for (std::size_t i = 1; i < opened_.size(); ++i)
    if (opened_[i].pathHash == opened_[i - 1].pathHash) twice_.push_back(opened_[i].pathHash);
  for (std::size_t i = 1; i < changed_.size(); ++i)
    if (changed_[i] == changed_[i - 1]) twice_.push_back(changed_[i]);
  // A hash in both lists is just as ambiguous: one open saw a change, another did not.
  for (const std::uint64_t hash : changed_)
    if (std::binary_search(
            opened_.begin(), opened_.end(), Opened{hash, 0, 0, 0},
            [](const Opened& a, const Opened& b) { return a.pathHash < b.pathHash; }))
      twice_.push_back(hash);
  std::sort(twice_.begin(), twice_.end());
  // About one entry a bucket; the hashes are even over their range.
  int bits = 0;
  while (bits < 30 && (std::size_t{1} << bits) < opened_.size()) ++bits;
  // With 5 entries bits is 3, so the shift is 61 and the top three bits pick one of 8 buckets,
  // with 9 starts.
  openedShift_ = 64 - bits;
  openedStarts_.assign((std::size_t{1} << bits) + 1, 0);
  std::size_t at = 0;
  // Each start is the first entry whose bucket is not lower, so an empty bucket gets the same
  // start as the next one. The extra last start equals the entry count, which lets opened() read
  // bucket + 1 for every bucket.
  for (std::size_t bucket = 0; bucket < openedStarts_.size(); ++bucket) {
    while (at < opened_.size() &&
           (bits == 0 ? bucket > 0 : (opened_[at].pathHash >> openedShift_) < bucket))
      ++at;
    openedStarts_[bucket] = static_cast<std::uint32_t>(at);
  }
}

bool SortDigests::opened(std::string_view path, OpenedFile& file) const {
  const std::uint64_t hash = pathHashOf(path);
  // Ambiguous hashes must be refused first, since they are still present in opened_ or changed_.
  if (!twice_.empty() && std::binary_search(twice_.begin(), twice_.end(), hash)) return false;
  if (!changed_.empty() && std::binary_search(changed_.begin(), changed_.end(), hash)) {
    file = OpenedFile{};
    file.changed = true;
    return true;
  }
  if (openedStarts_.empty()) return false;
  const std::size_t bucket =
      openedShift_ >= 64 ? 0 : static_cast<std::size_t>(hash >> openedShift_);
  const auto end = opened_.begin() + openedStarts_[bucket + 1];
  const auto found = std::find_if(opened_.begin() + openedStarts_[bucket], end,
                                  [hash](const Opened& o) { return o.pathHash == hash; });
  if (found == end) return false;
  file.device = found->device;
  file.inode = found->inode;
  file.writeNs = found->writeNs;
  file.changed = false;
  return true;
}

void SortDigests::add(const ContentKey& key, std::string_view path) {
  entries_.push_back({key, pathHashOf(path)});
}

void SortDigests::set(std::size_t index, const ContentKey& key, std::string_view path) {
  // Takes no lock: threads write different elements, and resize() must have made the room
  // beforehand.
  if (index < entries_.size()) entries_[index] = {key, pathHashOf(path)};
}

bool SortDigests::take(std::size_t index, std::string_view path, ContentDigest* out,
                       PathFacts* facts) const {
  if (out == nullptr || index >= entries_.size()) return false;
  const Entry& kept = entries_[index];
  if (kept.pathHash != pathHashOf(path)) return false;
  out->crc = static_cast<USHORT>(kept.key.crc);
  out->sum = kept.key.sum;
  out->size = static_cast<LONGLONG>(kept.key.size);
  std::memcpy(out->xxh128, kept.key.xxh.data(), sizeof out->xxh128);
  if (facts != nullptr) *facts = kept.key.facts;
  return true;
}
