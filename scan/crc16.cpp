// The checksum kernel. The table loop is the definition; slicing-by-16 and the carry-less
// multiplication folds over 128-, 256- and 512-bit registers are faster ways to the same 16 bits,
// chosen at run time by what the processor supports.
#include "scan/crc16.h"

#include <array>

#include "scan/crctable.h"

#if defined(__x86_64__) || defined(__i386__)
#define ZORVAK_CRC_X86 1
#include <immintrin.h>
#endif

namespace crc16 {
namespace {

using SliceTables = std::array<std::array<USHORT, 256>, 16>;

// kSlices[k][b] is the CRC of the byte b followed by k zero bytes.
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
constexpr SliceTables kSlices = makeslices();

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
  return static_cast<USHORT>(
      kSlices[15][b0] ^ kSlices[14][b1] ^ kSlices[13][p[2]] ^ kSlices[12][p[3]] ^
      kSlices[11][p[4]] ^ kSlices[10][p[5]] ^ kSlices[9][p[6]] ^ kSlices[8][p[7]] ^
      kSlices[7][p[8]] ^ kSlices[6][p[9]] ^ kSlices[5][p[10]] ^ kSlices[4][p[11]] ^
      kSlices[3][p[12]] ^ kSlices[2][p[13]] ^ kSlices[1][p[14]] ^ kSlices[0][p[15]]);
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

namespace {

// Portable: slicing-by-16 for the CRC, then the sum over the same piece while it is in cache.
void portablechecksum(USHORT& crc, USHORT& sum, const BYTE* data, std::size_t len) {
  constexpr std::size_t piece = 16 * 1024;
  while (len > 0) {
    const std::size_t n = len < piece ? len : piece;
    crc = slice16(crc, data, n);
    sum = bytesum(sum, data, n);
    data += n;
    len -= n;
  }
}

}  // namespace

#ifdef ZORVAK_CRC_X86

// Carry-less multiplication folding. A 128-bit remainder A = H x^64 + L moved forward by d bits
// is congruent modulo P to H (x^(d+64) mod P) + L (x^d mod P), a product of at most 79 bits; so
// the message folds down to one 128-bit value congruent to it, whose CRC as 16 message bytes is
// the CRC of the whole. Blocks are loaded byte-reversed so that the first byte's top bit is the
// highest coefficient, and the running CRC enters the first block's top 16 bits as a start
// value does. The byte sum rides along on the same loads (psadbw: eight bytes into each 64-bit
// lane, which never overflows).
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

// The pair of constants that folds a 128-bit lane forward by d bits: low qword, high qword.
struct FoldConstants {
  long long lo, hi;
};
constexpr FoldConstants foldby(unsigned d) {
  return {static_cast<long long>(xpowmod(d)), static_cast<long long>(xpowmod(d + 64))};
}

#define ZORVAK_TARGET_CLMUL __attribute__((target("pclmul,ssse3")))
#define ZORVAK_TARGET_AVX2 __attribute__((target("pclmul,vpclmulqdq,avx2")))
#define ZORVAK_TARGET_AVX512 __attribute__((target("pclmul,vpclmulqdq,avx512f,avx512bw")))

ZORVAK_TARGET_CLMUL inline __m128i fold128(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

ZORVAK_TARGET_CLMUL inline __m128i reversemask128() {
  return _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

ZORVAK_TARGET_CLMUL inline __m128i crcintotop(USHORT crc) {
  return _mm_slli_si128(_mm_cvtsi32_si128(crc), 14);
}

// The CRC of a folded 128-bit remainder, continued over nothing else.
ZORVAK_TARGET_CLMUL inline USHORT crcofremainder(__m128i r) {
  alignas(16) BYTE bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(r, reversemask128()));
  return slice16block(0, bytes);
}

ZORVAK_TARGET_CLMUL inline USHORT addlanes(__m128i sums) {
  alignas(16) ULONGLONG lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
  return static_cast<USHORT>(lanes[0] + lanes[1]);
}

// 64 bytes a round in four 128-bit remainders. Handles len rounded down to 64 (len >= 128);
// returns the bytes done.
ZORVAK_TARGET_CLMUL std::size_t fold128loop(USHORT& crc, USHORT& sum, const BYTE* data,
                                            std::size_t len) {
  const __m128i rev = reversemask128();
  constexpr FoldConstants c512 = foldby(512), c128 = foldby(128);
  const __m128i k512 = _mm_set_epi64x(c512.hi, c512.lo);
  const __m128i k128 = _mm_set_epi64x(c128.hi, c128.lo);
  const __m128i zero = _mm_setzero_si128();
  const auto load = [data](std::size_t off) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + off));
  };

  __m128i b0 = load(0), b1 = load(16), b2 = load(32), b3 = load(48);
  __m128i s = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(b0, zero), _mm_sad_epu8(b1, zero)),
                            _mm_add_epi64(_mm_sad_epu8(b2, zero), _mm_sad_epu8(b3, zero)));
  __m128i x0 = _mm_xor_si128(_mm_shuffle_epi8(b0, rev), crcintotop(crc));
  __m128i x1 = _mm_shuffle_epi8(b1, rev);
  __m128i x2 = _mm_shuffle_epi8(b2, rev);
  __m128i x3 = _mm_shuffle_epi8(b3, rev);
  const std::size_t whole = len & ~static_cast<std::size_t>(63);
  for (std::size_t off = 64; off < whole; off += 64) {
    b0 = load(off);
    b1 = load(off + 16);
    b2 = load(off + 32);
    b3 = load(off + 48);
    s = _mm_add_epi64(s,
                      _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(b0, zero), _mm_sad_epu8(b1, zero)),
                                    _mm_add_epi64(_mm_sad_epu8(b2, zero), _mm_sad_epu8(b3, zero))));
    x0 = _mm_xor_si128(fold128(x0, k512), _mm_shuffle_epi8(b0, rev));
    x1 = _mm_xor_si128(fold128(x1, k512), _mm_shuffle_epi8(b1, rev));
    x2 = _mm_xor_si128(fold128(x2, k512), _mm_shuffle_epi8(b2, rev));
    x3 = _mm_xor_si128(fold128(x3, k512), _mm_shuffle_epi8(b3, rev));
  }
  __m128i r = _mm_xor_si128(fold128(x0, k128), x1);
  r = _mm_xor_si128(fold128(r, k128), x2);
  r = _mm_xor_si128(fold128(r, k128), x3);
  crc = crcofremainder(r);
  sum = static_cast<USHORT>(sum + addlanes(s));
  return whole;
}

ZORVAK_TARGET_CLMUL void clmulchecksum(USHORT& crc, USHORT& sum, const BYTE* data,
                                       std::size_t len) {
  if (len >= 128) {
    const std::size_t done = fold128loop(crc, sum, data, len);
    data += done;
    len -= done;
  }
  crc = slice16(crc, data, len);
  sum = bytesumloop(sum, data, len);
}

ZORVAK_TARGET_AVX2 inline __m256i fold256(__m256i a, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00),
                          _mm256_clmulepi64_epi128(a, k, 0x11));
}

ZORVAK_TARGET_AVX2 inline __m256i load256(const BYTE* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The byte sums of four registers, in 64-bit lanes.
ZORVAK_TARGET_AVX2 inline __m256i sad4x256(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_add_epi64(_mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)),
                          _mm256_add_epi64(_mm256_sad_epu8(c, zero), _mm256_sad_epu8(d, zero)));
}

// 256 bytes a round in eight 256-bit registers, each holding two 128-bit remainders.
ZORVAK_TARGET_AVX2 void avx2checksum(USHORT& crc, USHORT& sum, const BYTE* data, std::size_t len) {
  if (len >= 512) {
    const __m256i rev = _mm256_broadcastsi128_si256(reversemask128());
    constexpr FoldConstants c2048 = foldby(2048), c256 = foldby(256), c128 = foldby(128);
    const __m256i k2048 = _mm256_set_epi64x(c2048.hi, c2048.lo, c2048.hi, c2048.lo);
    const __m256i k256 = _mm256_set_epi64x(c256.hi, c256.lo, c256.hi, c256.lo);
    const __m128i k128 = _mm_set_epi64x(c128.hi, c128.lo);
    __m256i b0 = load256(data), b1 = load256(data + 32), b2 = load256(data + 64),
            b3 = load256(data + 96);
    __m256i s = sad4x256(b0, b1, b2, b3);
    __m256i x0 =
        _mm256_xor_si256(_mm256_shuffle_epi8(b0, rev), _mm256_zextsi128_si256(crcintotop(crc)));
    __m256i x1 = _mm256_shuffle_epi8(b1, rev);
    __m256i x2 = _mm256_shuffle_epi8(b2, rev);
    __m256i x3 = _mm256_shuffle_epi8(b3, rev);
    // Eight registers of two lanes span 256 bytes: every lane moves on by 2048 bits a round.
    std::size_t off = 128;
    __m256i y0 = load256(data + off), y1 = load256(data + off + 32), y2 = load256(data + off + 64),
            y3 = load256(data + off + 96);
    s = _mm256_add_epi64(s, sad4x256(y0, y1, y2, y3));
    __m256i x4 = _mm256_shuffle_epi8(y0, rev);
    __m256i x5 = _mm256_shuffle_epi8(y1, rev);
    __m256i x6 = _mm256_shuffle_epi8(y2, rev);
    __m256i x7 = _mm256_shuffle_epi8(y3, rev);
    const std::size_t whole = len & ~static_cast<std::size_t>(255);
    for (off = 256; off < whole; off += 256) {
      const BYTE* p = data + off;
      b0 = load256(p);
      b1 = load256(p + 32);
      b2 = load256(p + 64);
      b3 = load256(p + 96);
      y0 = load256(p + 128);
      y1 = load256(p + 160);
      y2 = load256(p + 192);
      y3 = load256(p + 224);
      s = _mm256_add_epi64(s, _mm256_add_epi64(sad4x256(b0, b1, b2, b3), sad4x256(y0, y1, y2, y3)));
      x0 = _mm256_xor_si256(fold256(x0, k2048), _mm256_shuffle_epi8(b0, rev));
      x1 = _mm256_xor_si256(fold256(x1, k2048), _mm256_shuffle_epi8(b1, rev));
      x2 = _mm256_xor_si256(fold256(x2, k2048), _mm256_shuffle_epi8(b2, rev));
      x3 = _mm256_xor_si256(fold256(x3, k2048), _mm256_shuffle_epi8(b3, rev));
      x4 = _mm256_xor_si256(fold256(x4, k2048), _mm256_shuffle_epi8(y0, rev));
      x5 = _mm256_xor_si256(fold256(x5, k2048), _mm256_shuffle_epi8(y1, rev));
      x6 = _mm256_xor_si256(fold256(x6, k2048), _mm256_shuffle_epi8(y2, rev));
      x7 = _mm256_xor_si256(fold256(x7, k2048), _mm256_shuffle_epi8(y3, rev));
    }
    // Eight registers in message order, 32 bytes apart: fold each into the next.
    __m256i z = _mm256_xor_si256(fold256(x0, k256), x1);
    z = _mm256_xor_si256(fold256(z, k256), x2);
    z = _mm256_xor_si256(fold256(z, k256), x3);
    z = _mm256_xor_si256(fold256(z, k256), x4);
    z = _mm256_xor_si256(fold256(z, k256), x5);
    z = _mm256_xor_si256(fold256(z, k256), x6);
    z = _mm256_xor_si256(fold256(z, k256), x7);
    const __m128i r =
        _mm_xor_si128(fold128(_mm256_castsi256_si128(z), k128), _mm256_extracti128_si256(z, 1));
    crc = crcofremainder(r);
    const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    sum = static_cast<USHORT>(sum + addlanes(s2));
    data += whole;
    len -= whole;
  }
  clmulchecksum(crc, sum, data, len);
}

// a folded forward, xor b: one ternary-logic xor of three.
ZORVAK_TARGET_AVX512 inline __m512i foldinto512(__m512i a, __m512i k, __m512i b) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00),
                                   _mm512_clmulepi64_epi128(a, k, 0x11), b, 0x96);
}

ZORVAK_TARGET_AVX512 inline __m512i sad4x512(__m512i a, __m512i b, __m512i c, __m512i d) {
  const __m512i zero = _mm512_setzero_si512();
  return _mm512_add_epi64(_mm512_add_epi64(_mm512_sad_epu8(a, zero), _mm512_sad_epu8(b, zero)),
                          _mm512_add_epi64(_mm512_sad_epu8(c, zero), _mm512_sad_epu8(d, zero)));
}

// 256 bytes a round in four 512-bit registers, each holding four 128-bit remainders.
ZORVAK_TARGET_AVX512 void avx512checksum(USHORT& crc, USHORT& sum, const BYTE* data,
                                         std::size_t len) {
  if (len >= 512) {
    const __m512i rev = _mm512_maskz_broadcast_i32x4(0xFFFF, reversemask128());
    constexpr FoldConstants c2048 = foldby(2048), c512 = foldby(512), c128 = foldby(128);
    const __m512i k2048 = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_set_epi64x(c2048.hi, c2048.lo));
    const __m512i k512 = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_set_epi64x(c512.hi, c512.lo));
    const __m128i k128 = _mm_set_epi64x(c128.hi, c128.lo);
    __m512i b0 = _mm512_loadu_si512(data), b1 = _mm512_loadu_si512(data + 64),
            b2 = _mm512_loadu_si512(data + 128), b3 = _mm512_loadu_si512(data + 192);
    __m512i s = sad4x512(b0, b1, b2, b3);
    __m512i x0 =
        _mm512_xor_si512(_mm512_shuffle_epi8(b0, rev), _mm512_zextsi128_si512(crcintotop(crc)));
    __m512i x1 = _mm512_shuffle_epi8(b1, rev);
    __m512i x2 = _mm512_shuffle_epi8(b2, rev);
    __m512i x3 = _mm512_shuffle_epi8(b3, rev);
    const std::size_t whole = len & ~static_cast<std::size_t>(255);
    for (std::size_t off = 256; off < whole; off += 256) {
      const BYTE* p = data + off;
      b0 = _mm512_loadu_si512(p);
      b1 = _mm512_loadu_si512(p + 64);
      b2 = _mm512_loadu_si512(p + 128);
      b3 = _mm512_loadu_si512(p + 192);
      s = _mm512_add_epi64(s, sad4x512(b0, b1, b2, b3));
      x0 = foldinto512(x0, k2048, _mm512_shuffle_epi8(b0, rev));
      x1 = foldinto512(x1, k2048, _mm512_shuffle_epi8(b1, rev));
      x2 = foldinto512(x2, k2048, _mm512_shuffle_epi8(b2, rev));
      x3 = foldinto512(x3, k2048, _mm512_shuffle_epi8(b3, rev));
    }
    // Four registers in message order, 64 bytes apart; then the four lanes of the last.
    __m512i z = foldinto512(x0, k512, x1);
    z = foldinto512(z, k512, x2);
    z = foldinto512(z, k512, x3);
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, z);
    __m128i r = lanes[0];
    r = _mm_xor_si128(fold128(r, k128), lanes[1]);
    r = _mm_xor_si128(fold128(r, k128), lanes[2]);
    r = _mm_xor_si128(fold128(r, k128), lanes[3]);
    crc = crcofremainder(r);
    alignas(64) ULONGLONG sums[8];
    _mm512_store_si512(sums, s);
    ULONGLONG total = 0;
    for (ULONGLONG lane : sums) total += lane;
    sum = static_cast<USHORT>(sum + total);
    data += whole;
    len -= whole;
  }
  clmulchecksum(crc, sum, data, len);
}

std::vector<Kernel> detectkernels() {
  std::vector<Kernel> kernels{{"slice16", portablechecksum}};
  __builtin_cpu_init();
  const bool clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  if (clmul) kernels.push_back({"clmul128", clmulchecksum});
  if (clmul && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2"))
    kernels.push_back({"clmul256", avx2checksum});
  if (clmul && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw"))
    kernels.push_back({"clmul512", avx512checksum});
  return kernels;
}

}  // namespace

USHORT bytesum(USHORT sum, const BYTE* data, std::size_t len) {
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
    a0 = _mm_add_epi64(
        a0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), zero));
  const __m128i all = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
  alignas(16) ULONGLONG lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
  sum = static_cast<USHORT>(sum + lanes[0] + lanes[1]);
  return bytesumloop(sum, data + i, len - i);
}

#else  // no x86: the portable variant stands alone

namespace {
std::vector<Kernel> detectkernels() { return {{"slice16", portablechecksum}}; }
}  // namespace

USHORT bytesum(USHORT sum, const BYTE* data, std::size_t len) {
  ULONGLONG wide = sum;  // a plain loop the compiler vectorises
  for (std::size_t i = 0; i < len; ++i) wide += data[i];
  return static_cast<USHORT>(wide);
}

#endif

const std::vector<Kernel>& availablekernels() {
  static const std::vector<Kernel> kernels = detectkernels();
  return kernels;
}

void checksumblock(USHORT& crc, USHORT& sum, const BYTE* data, std::size_t len) {
  static const auto best = availablekernels().back().checksum;
  best(crc, sum, data, len);
}

USHORT update(USHORT crc, const BYTE* data, std::size_t len) {
  USHORT sum = 0;  // the sum rides along on the loads at almost no cost
  checksumblock(crc, sum, data, len);
  return crc;
}

}  // namespace crc16
