/*
 * Hashes a file's device and inode together into one tag.
 */
#include "pipeline/recordtags.h"

#include <xxhash.h>

std::uint64_t RecordTags::tagOf(const os2::FileIdentity& identity) {
  const std::uint64_t parts[2] = {identity.device, identity.inode};
  const std::uint64_t tag = XXH3_64bits(parts, sizeof parts);
  // A hash of 0 becomes 1, keeping 0 for unknown.
  return tag == kUnknown ? kUnknown + 1 : tag;
}
