// Comparing two files byte for byte, in blocks of one size: the loop every comparison of
// contents uses, over whatever reads each side (a descriptor, a read handle, a stream), and
// its form for two open descriptors.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

namespace os2 {

// The size of the block read from each side at a time.
inline constexpr std::size_t kCompareBlock = 256 * 1024;

enum class ByteMatch { same, different, failed };

// Whether two files hold the same bytes, read to their ends through `readA` and `readB`:
// each, given a buffer, fills it and returns fewer bytes than its size only at the end of its
// file, or -1 when a read fails. The two buffers are as large as each other; only the bytes
// read into them are looked at.
template <typename ReadA, typename ReadB>
ByteMatch compareReads(ReadA&& readA, ReadB&& readB, std::span<char> bufa, std::span<char> bufb) {
  for (;;) {
    const long gota = readA(bufa);
    const long gotb = readB(bufb);
    if (gota < 0 || gotb < 0) return ByteMatch::failed;
    if (gota != gotb || std::memcmp(bufa.data(), bufb.data(), static_cast<std::size_t>(gota)) != 0)
      return ByteMatch::different;
    if (static_cast<std::size_t>(gota) < bufa.size()) return ByteMatch::same;
  }
}

// Whether the two open descriptors hold the same bytes, read from their starts with pread
// (their offsets are left as they are). `error` is the errno of a failed read.
ByteMatch compareOpenFiles(int a, int b, int& error);

}  // namespace os2
