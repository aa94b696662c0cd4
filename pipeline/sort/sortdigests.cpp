#include "pipeline/sort/sortdigests.h"

#include <cstring>

#include <xxhash.h>

namespace {

std::uint64_t pathHashOf(std::string_view path) { return XXH3_64bits(path.data(), path.size()); }

}  // namespace

void SortDigests::add(const ContentKey& key, std::string_view path) {
  entries_.push_back({key, pathHashOf(path)});
}

void SortDigests::set(std::size_t index, const ContentKey& key, std::string_view path) {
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
