// The checksum kernel. The table loop is the definition; slicing-by-16 and the carry-less
// multiplication fold are faster ways to the same 16 bits.
#include "scan/crc16.h"

#include <array>
#include <cstring>

#include "scan/crctable.h"

#if defined(__x86_64__) || defined(__i386__)
#define ZORVAK_CRC_X86 1
#include <immintrin.h>
#endif

namespace crc16 {
namespace {

using SliceTables = std::array<std::array<USHORT, 256>, 16>;

// slices[k][b] is the CRC of the byte b followed by k zero bytes.
constexpr SliceTables makeslices() {
  SliceTables t{};
  for (int b = 0; b < 256; ++b) t[0][b] = static_cast<USHORT>(crctttab[b]);
  for (int k = 1; k < 16; ++k)
    for (int b = 0; b < 256; ++b) {
      const USHORT prev = t[k - 1][b];
      t[k][b] = static_cast<USHORT>((prev << 8) ^ crctttab[prev >> 8]);
    }
  return t;
}
constexpr SliceTables slices = makeslices();

// The table must be what its comment says: the CRC of each single byte for 0x1021.
constexpr bool tablematchespolynomial() {
  for (ULONG b = 0; b < 256; ++b) {
    ULONG c = b << 8;
    for (int i = 0; i < 8; ++i) c = ((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1) & 0xFFFF;
    if (crctttab[b] != c) return false;
  }
  return true;
}
static_assert(tablematchespolynomial());

inline USHORT step(USHORT crc, BYTE b) {
  return static_cast<USHORT>((crc << 8) ^ crctttab[(crc >> 8) ^ b]);
}

// 16 bytes at once: the CRC enters through the first two bytes.
inline USHORT slice16block(USHORT crc, const BYTE* p) {
  const unsigned b0 = p[0] ^ (crc >> 8);
  const unsigned b1 = p[1] ^ (crc & 0xFF);
  return static_cast<USHORT>(slices[15][b0] ^ slices[14][b1] ^ slices[13][p[2]] ^
                             slices[12][p[3]] ^ slices[11][p[4]] ^ slices[10][p[5]] ^
                             slices[9][p[6]] ^ slices[8][p[7]] ^ slices[7][p[8]] ^
                             slices[6][p[9]] ^ slices[5][p[10]] ^ slices[4][p[11]] ^
                             slices[3][p[12]] ^ slices[2][p[13]] ^ slices[1][p[14]] ^
                             slices[0][p[15]]);
}

}  // namespace

USHORT tableloop(USHORT crc, const BYTE* data, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) crc = step(crc, data[i]);
  return crc;
}

USHORT slice16(USHORT crc, const BYTE* data, std::size_t len) {
  while (len >= 16) {
    crc = slice16block(crc, data);
    data += 16;
    len -= 16;
  }
  return tableloop(crc, data, len);
}

USHORT bytesumloop(USHORT sum, const BYTE* data, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) sum = static_cast<USHORT>(sum + data[i]);
  return sum;
}

#ifdef ZORVAK_CRC_X86

namespace {

// x^n mod P for P = x^16 + x^12 + x^5 + 1.
constexpr ULONGLONG xpowmod(unsigned n) {
  ULONGLONG r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x11021;
  }
  return r;
}

// Folding a 128-bit remainder A = H x^64 + L forward by d bits: A x^d is congruent to
// H (x^(d+64) mod P) + L (x^d mod P), a product of at most 79 bits.
constexpr ULONGLONG fold512lo = xpowmod(512), fold512hi = xpowmod(576);
constexpr ULONGLONG fold128lo = xpowmod(128), fold128hi = xpowmod(192);

__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

// A block of 16 bytes as a polynomial: the first byte's top bit is the x^127 coefficient.
__attribute__((target("pclmul,ssse3"))) inline __m128i loadblock(const BYTE* p, __m128i rev) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), rev);
}

}  // namespace

bool clmulavailable() {
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return available;
}

__attribute__((target("pclmul,ssse3"))) USHORT clmul(USHORT crc, const BYTE* data,
                                                       std::size_t len) {
  if (len < 128) return slice16(crc, data, len);
  const __m128i rev = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(fold512hi),
                                      static_cast<long long>(fold512lo));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(fold128hi),
                                      static_cast<long long>(fold128lo));

  // Four remainders, each over every fourth block; the running CRC enters the first block's
  // top 16 bits, as a start value does.
  __m128i x0 = _mm_xor_si128(loadblock(data, rev),
                             _mm_slli_si128(_mm_cvtsi32_si128(crc), 14));
  __m128i x1 = loadblock(data + 16, rev);
  __m128i x2 = loadblock(data + 32, rev);
  __m128i x3 = loadblock(data + 48, rev);
  const std::size_t whole = len & ~static_cast<std::size_t>(63);
  for (std::size_t off = 64; off < whole; off += 64) {
    const BYTE* p = data + off;
    x0 = _mm_xor_si128(fold(x0, k512), loadblock(p, rev));
    x1 = _mm_xor_si128(fold(x1, k512), loadblock(p + 16, rev));
    x2 = _mm_xor_si128(fold(x2, k512), loadblock(p + 32, rev));
    x3 = _mm_xor_si128(fold(x3, k512), loadblock(p + 48, rev));
  }
  __m128i r = _mm_xor_si128(fold(x0, k128), x1);
  r = _mm_xor_si128(fold(r, k128), x2);
  r = _mm_xor_si128(fold(r, k128), x3);

  // r is congruent to the message so far: its CRC as 16 message bytes is the CRC wanted.
  alignas(16) BYTE tail[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(tail), _mm_shuffle_epi8(r, rev));
  const USHORT folded = slice16block(0, tail);
  return slice16(folded, data + whole, len - whole);
}

USHORT bytesum(USHORT sum, const BYTE* data, std::size_t len) {
  // psadbw adds eight bytes into each 64-bit lane; lanes never overflow.
  const __m128i zero = _mm_setzero_si128();
  __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
  std::size_t i = 0;
  for (; i + 64 <= len; i += 64) {
    const __m128i* p = reinterpret_cast<const __m128i*>(data + i);
    a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(p), zero));
    a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_loadu_si128(p + 1), zero));
    a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_loadu_si128(p + 2), zero));
    a3 = _mm_add_epi64(a3, _mm_sad_epu8(_mm_loadu_si128(p + 3), zero));
  }
  for (; i + 16 <= len; i += 16)
    a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), zero));
  const __m128i all = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
  alignas(16) ULONGLONG lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
  sum = static_cast<USHORT>(sum + lanes[0] + lanes[1]);
  return bytesumloop(sum, data + i, len - i);
}

#else  // no x86: the portable variants stand in

bool clmulavailable() { return false; }
USHORT clmul(USHORT crc, const BYTE* data, std::size_t len) { return slice16(crc, data, len); }

USHORT bytesum(USHORT sum, const BYTE* data, std::size_t len) {
  ULONGLONG wide = sum;  // a plain loop the compiler vectorises
  for (std::size_t i = 0; i < len; ++i) wide += data[i];
  return static_cast<USHORT>(wide);
}

#endif

USHORT update(USHORT crc, const BYTE* data, std::size_t len) {
  return clmulavailable() ? clmul(crc, data, len) : slice16(crc, data, len);
}

void checksumblock(USHORT& crc, USHORT& sum, const BYTE* data, std::size_t len) {
  // Pieces small enough that the sum finds the bytes the CRC just brought into the cache.
  constexpr std::size_t piece = 16 * 1024;
  const bool fast = clmulavailable();
  while (len > 0) {
    const std::size_t n = len < piece ? len : piece;
    crc = fast ? clmul(crc, data, n) : slice16(crc, data, n);
    sum = bytesum(sum, data, n);
    data += n;
    len -= n;
  }
}

}  // namespace crc16
