/*
 * Writes groups to an unnamed temporary file and reads them back in the order they came, one at a
 * time. The use runs one way: the adds first, then rewind, then next until it returns false. A
 * failed write sets failed_, after which ok() is false, add does nothing and rewind refuses. Only
 * the native path and the identity are stored, so platform and outside come back at their defaults
 * and must be filled in after reading.
 */
#include "cli/dedupe/groupspool.h"

#include <cstdint>

namespace dedupe {

namespace {

// Each group: its file count; each file: the path's length and bytes, whether its identity
// is known, and the identity's five numbers.
template <typename Number>
bool put(std::FILE* file, Number value) {
  return std::fwrite(&value, sizeof value, 1, file) == 1;
}

template <typename Number>
bool get(std::FILE* file, Number& value) {
  return std::fread(&value, sizeof value, 1, file) == 1;
}

}  // namespace

GroupSpool::GroupSpool() : file_(std::tmpfile()) {}

GroupSpool::~GroupSpool() {
  if (file_ != nullptr) std::fclose(file_);
}

void GroupSpool::add(const Group& group) {
  if (!ok()) return;
  bool written = put<std::uint64_t>(file_, group.size());
  for (const GroupFile& member : group) {
    written =
        written && put<std::uint64_t>(file_, member.native.size()) &&
        std::fwrite(member.native.data(), 1, member.native.size(), file_) == member.native.size() &&
        put<std::uint8_t>(file_, member.identity ? 1 : 0);
    if (member.identity) {
      const os2::FileIdentity& id = *member.identity;
      written = written && put<std::uint64_t>(file_, id.device) &&
                put<std::uint64_t>(file_, id.inode) && put<std::int64_t>(file_, id.size) &&
                put<std::int64_t>(file_, id.writeSeconds) &&
                put<std::int64_t>(file_, id.writeNanoseconds);
    }
  }
  if (!written) failed_ = true;
}

bool GroupSpool::rewind() {
  // The flush brings out a write error that buffering still hides, and the seek is what C requires
  // between writing a stream and reading it.
  if (!ok() || std::fflush(file_) != 0) return false;
  return std::fseek(file_, 0, SEEK_SET) == 0;
}

bool GroupSpool::next(Group& group) {
  group.clear();
  std::uint64_t count = 0;
  if (file_ == nullptr || !get(file_, count)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    GroupFile member;
    std::uint64_t length = 0;
    std::uint8_t known = 0;
    if (!get(file_, length)) return false;
    member.native.resize(length);
    if (std::fread(member.native.data(), 1, length, file_) != length || !get(file_, known))
      return false;
    if (known != 0) {
      os2::FileIdentity id;
      std::int64_t size = 0, seconds = 0, nanoseconds = 0;
      // device and inode are read straight into their fields, so those must be as wide as the
      // 64-bit numbers add writes; the others pass through 64-bit locals and are converted.
      if (!get(file_, id.device) || !get(file_, id.inode) || !get(file_, size) ||
          !get(file_, seconds) || !get(file_, nanoseconds))
        return false;
      id.size = size;
      id.writeSeconds = seconds;
      id.writeNanoseconds = static_cast<long>(nanoseconds);
      member.identity = id;
    }
    group.push_back(std::move(member));
  }
  return true;
}

}  // namespace dedupe
