// Which file each record of PACKED.LST names, as packing found it: a 64-bit tag of the file's
// device and inode, or none when packing could not look the file up. One file always has one
// tag, so within a span only records whose tags meet another record's can name one file; the
// grouping looks up those alone. The stage runner holds the tags from packing to grouping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "os2/dos/identity.h"

class RecordTags {
 public:
  static constexpr std::uint64_t kUnknown = 0;  // the file could not be looked up

  static std::uint64_t tagOf(const os2::FileIdentity& identity);

  void clear() { tags_.clear(); }
  void reserve(std::size_t records) { tags_.reserve(records); }
  void add(std::uint64_t tag) { tags_.push_back(tag); }
  std::size_t size() const { return tags_.size(); }
  // The tag of record `index` (0-based) of PACKED.LST.
  std::uint64_t tag(std::size_t index) const { return tags_[index]; }

 private:
  std::vector<std::uint64_t> tags_;
};
