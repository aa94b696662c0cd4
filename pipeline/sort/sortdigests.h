// The digests a content sort took, one per line of the sorted ALLFILES.LST and in its order:
// what the pack stage takes instead of reading every file again. The stage runner holds them
// from the sort to the pack stage; nothing else keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pipeline/sort/sortkeys.h"
#include "scan/filefacts.h"

class SortDigests {
 public:
  void clear() { entries_.clear(); }
  void reserve(std::size_t lines) { entries_.reserve(lines); }
  std::size_t size() const { return entries_.size(); }
  // Appends the digest of the next sorted line, whose text without its line end is `path`.
  void add(const ContentKey& key, std::string_view path);
  // Room for `lines` digests, each to be set in its place (by threads of their own, each place
  // by one of them).
  void resize(std::size_t lines) { entries_.resize(lines); }
  void set(std::size_t index, const ContentKey& key, std::string_view path);
  // The digest of line `index` (0-based), if that line's text without its line end is `path`;
  // false otherwise (the caller then reads the file itself). With `facts`, also the size,
  // attributes and last write the sort's open of the file gave (known false when its
  // information could not be read).
  bool take(std::size_t index, std::string_view path, ContentDigest* out,
            PathFacts* facts = nullptr) const;

 private:
  struct Entry {
    ContentKey key;
    std::uint64_t pathHash;  // tells a digest of another line apart
  };
  std::vector<Entry> entries_;
};
