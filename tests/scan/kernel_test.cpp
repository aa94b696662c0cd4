// The checksum kernel against the byte-at-a-time table loop, and the pure file facts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "scan/crc16.h"
#include "scan/crcstream.h"
#include "log/stripcr.h"
#include "scan/filefacts.h"
#include "scan/packrec.h"
#include "tests/scan/facts_fixture.h"

namespace {

USHORT plainsum(const BYTE* p, std::size_t n) {
  USHORT s = 0;
  for (std::size_t i = 0; i < n; ++i) s = static_cast<USHORT>(s + p[i]);
  return s;
}

// Every way to the CRC and the sum that this processor runs: each kernel, the dispatching
// entry points, and slicing-by-16 alone.
struct Variant {
  std::string name;
  std::function<void(USHORT&, USHORT&, const BYTE*, std::size_t)> run;
};
std::vector<Variant> variants() {
  std::vector<Variant> v;
  for (const crc16::Kernel& k : crc16::availablekernels()) v.push_back({k.name, k.checksum});
  v.push_back({"checksumblock", crc16::checksumblock});
  v.push_back({"update+bytesum", [](USHORT& crc, USHORT& sum, const BYTE* p, std::size_t n) {
                 crc = crc16::update(crc, p, n);
                 sum = crc16::bytesum(sum, p, n);
               }});
  v.push_back({"slice16+bytesum", [](USHORT& crc, USHORT& sum, const BYTE* p, std::size_t n) {
                 crc = crc16::slice16(crc, p, n);
                 sum = crc16::bytesum(sum, p, n);
               }});
  return v;
}

// Runs every variant from (init, init) and expects the table loop's and the plain sum's result.
void expectallvariants(USHORT init, const BYTE* p, std::size_t len, const std::string& what) {
  const USHORT wantcrc = crc16::tableloop(init, p, len);
  const USHORT wantsum = crc16::bytesumloop(init, p, len);
  for (const Variant& v : variants()) {
    USHORT crc = init, sum = init;
    v.run(crc, sum, p, len);
    ASSERT_EQ(crc, wantcrc) << v.name << " " << what;
    ASSERT_EQ(sum, wantsum) << v.name << " " << what;
  }
}

const BYTE* bytes(const char* s) { return reinterpret_cast<const BYTE*>(s); }

}  // namespace

TEST(CrcKernel, KnownCheckValues) {
  struct Case {
    const char* text;
    USHORT crc;
    USHORT sum;
  };
  const Case cases[] = {
      {"", 0x0000, 0x0000}, {"123456789", 0x31C3, 0x01DD}, {"abc", 0x9DD6, 0x0126}};
  for (const Case& c : cases) {
    const std::size_t n = std::strlen(c.text);
    USHORT crc = 0;
    for (std::size_t i = 0; i < n; ++i) crc = updcrc(crc, static_cast<BYTE>(c.text[i]));
    EXPECT_EQ(crc, c.crc) << c.text;
    EXPECT_EQ(crc16::tableloop(0, bytes(c.text), n), c.crc) << c.text;
    EXPECT_EQ(crc16::bytesumloop(0, bytes(c.text), n), c.sum) << c.text;
    expectallvariants(0, bytes(c.text), n, c.text);
  }
}

TEST(CrcKernel, TableIsTheXmodemTable) {
  EXPECT_EQ(crctttab[0], 0x0000u);
  EXPECT_EQ(crctttab[1], 0x1021u);
  EXPECT_EQ(crctttab[2], 0x2042u);
  EXPECT_EQ(crctttab[3], 0x3063u);
  EXPECT_EQ(crctttab[255], 0x1EF0u);
  for (ULONG e : crctttab) EXPECT_EQ(e & 0xFFFF0000u, 0u);
}

// Every length up to a few hundred bytes, at every start within a 16-byte line, from a
// running value that is not zero: the fast paths have head, tail and fold boundaries here.
TEST(CrcKernel, EqualsTableLoopForShortLengthsAtUnalignedStarts) {
  const std::vector<BYTE> data = randombytes(4096, 7);
  std::mt19937 gen(11);
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t len = 0; len <= 1100; ++len) {
      const auto init = static_cast<USHORT>(gen());
      expectallvariants(init, data.data() + start, len,
                        "start " + std::to_string(start) + " len " + std::to_string(len));
    }
  }
}

TEST(CrcKernel, EqualsTableLoopOnLargeBuffers) {
  struct Case {
    std::size_t len;
    std::size_t start;
    unsigned seed;
  };
  const Case cases[] = {
      {65535, 0, 1}, {65536, 3, 2}, {1 << 20, 0, 3}, {(1 << 20) + 13, 5, 4}, {3'000'017, 9, 5},
  };
  for (const Case& c : cases) {
    const std::vector<BYTE> data = randombytes(c.len + c.start, c.seed);
    expectallvariants(0x5A5A, data.data() + c.start, c.len, "len " + std::to_string(c.len));
  }
}

TEST(CrcKernel, AllOnesAndAllZerosWrapTheSum) {
  // Uniform bytes give a byte sum that wraps many times and long runs of one value.
  for (BYTE fill : {BYTE{0x00}, BYTE{0xFF}}) {
    const std::vector<BYTE> data(200'001, fill);
    expectallvariants(0, data.data(), data.size(), "fill " + std::to_string(fill));
    EXPECT_EQ(crc16::bytesumloop(0, data.data(), data.size()),
              static_cast<USHORT>(200'001ull * fill % 65536));
  }
}

TEST(Chksumachunk, ContinuesFromTheGlobalPair) {
  const std::vector<BYTE> data = randombytes(5000, 21);
  gcrc = 0;
  gchk = 0;
  chksumachunk(data.data(), 1234);
  chksumachunk(data.data() + 1234, 0);
  chksumachunk(data.data() + 1234, -5);  // a negative length adds nothing
  chksumachunk(data.data() + 1234, static_cast<LONG>(data.size() - 1234));
  EXPECT_EQ(gcrc, crc16::tableloop(0, data.data(), data.size()));
  EXPECT_EQ(gchk, plainsum(data.data(), data.size()));
}

// A stream whose reads fail after a given number of bytes, as a disk error midway would.
namespace {
struct FailingSource {
  std::vector<BYTE> data;
  std::size_t failat;
  std::size_t pos = 0;
};
ssize_t failingread(void* cookie, char* buf, size_t size) {
  auto* src = static_cast<FailingSource*>(cookie);
  if (src->pos >= src->failat) return -1;
  const std::size_t n = std::min(size, src->failat - src->pos);
  std::memcpy(buf, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<ssize_t>(n);
}
}  // namespace

TEST(ChecksumStream, ReadErrorMidwayKeepsWhatWasRead) {
  for (std::size_t failat : {std::size_t{0}, std::size_t{1000}, crc16::kStreamBlock + 17}) {
    FailingSource src{randombytes(3 * crc16::kStreamBlock, 31), failat};
    cookie_io_functions_t io{failingread, nullptr, nullptr, nullptr};
    std::FILE* f = fopencookie(&src, "rb", io);
    ASSERT_NE(f, nullptr);
    const crc16::StreamTotals t = crc16::checksumstream(f, nullptr, 0);
    EXPECT_TRUE(std::ferror(f));
    std::fclose(f);
    EXPECT_EQ(t.bytes, failat);
    EXPECT_EQ(t.crc, crc16::tableloop(0, src.data.data(), failat));
    EXPECT_EQ(t.sum, plainsum(src.data.data(), failat));
  }
}

TEST(Stripcr, CutsUpToTwoLineEndCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},           {"\n", ""},
      {"\r", ""},         {"abc", "abc"},
      {"abc\r\n", "abc"}, {"abc\n", "abc"},
      {"abc\r", "abc"},   {"abc\n\n", "abc"},
      {"abc\n\r", "abc"}, {"ab\rc", "ab"},  // second-to-last position holds a carriage return
      {"ab\nc", "ab"},    {"abc\r\n\n", "abc\r"},  // only the last two positions are looked at
      {"\r\n", ""},       {"x", "x"},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    EXPECT_EQ(stripcr(buf), 0);
    EXPECT_STREQ(buf, c.out) << "input of length " << std::strlen(c.in);
  }
}

TEST(Isgoodfile, RecognisesTheTwoRootFiles) {
  struct Case {
    const char* path;
    LONG want;
  };
  const Case cases[] = {
      {"C:\\EA DATA. SF", 1},
      {"C:\\EA DATA. SF\n", 1},
      {"C:\\EA DATA. SF\r\n", 1},
      {"D:\\WP ROOT. SF", 1},
      {"D:\\WP ROOT. SF\n", 1},
      {"C:\\ea data. sf", 0},       // case differs
      {"C:\\DIR\\EA DATA. SF", 0},  // not in a root
      {"C:\\EA DATA. SF1", 0},      // longer
      {"C:\\EA DATA. S", 0},        // shorter
      {"C:\\EA\\DATA. SF", 1},      // the third character is not compared
      {"C:\\EA DATA.XSF", 1},       // nor the ninth
      {"C:\\WP ROOT. SG", 0},
      {"C:\\", 0},
      {"C:", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(isgoodfile(c.path), c.want) << c.path;
}

TEST(Packfsize, SaturatesAndZeroesUnreadableSizes) {
  struct Case {
    LONGLONG size;
    ULONG want;
  };
  const Case cases[] = {{-1, 0},
                        {0, 0},
                        {308, 308},
                        {4294967295LL, 4294967295u},
                        {4294967296LL, 4294967295u},
                        {5LL << 30, 4294967295u}};
  for (const Case& c : cases) EXPECT_EQ(packfsize(c.size), c.want) << c.size;
}
