/*
 * Compares pairs of open files with os2::compareOpenFiles and checks both the verdict and the
 * error number. The files live in memory and share one pattern, so two of them differ only by
 * their length or by a single byte changed on purpose. The sizes lie around the comparison block,
 * where a loop over blocks is most likely to go wrong. A pipe serves as the file that cannot be
 * read.
 */
#include "os2/dos/samebytes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = os2::kCompareBlock;

// A file in memory holding `size` bytes of a pattern, the byte at `flip` (when below size)
// changed.
class MemoryFile {
 public:
  // When memfd_create fails, fd_ is -1 and the writes fail too; the table test asserts on fd()
  // before it compares.
  MemoryFile(std::size_t size, std::size_t flip) : fd_(::memfd_create("samebytes", MFD_CLOEXEC)) {
    std::vector<char> bytes(size);
    // i * 7 alone would repeat every 256 bytes, and i / 251 shifts it along. Byte 0 is 0, while
    // byte 256 is 1793, which is 1 as a char, so reading the wrong block shows up.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    // XOR with a value other than zero changes whatever byte is there.
    if (flip < size) bytes[flip] = static_cast<char>(bytes[flip] ^ 0x5A);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < size) {
      const ssize_t n = ::write(fd_, bytes.data() + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // The offset is left at the end: the comparison reads from the start regardless.
  }
  ~MemoryFile() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The largest size_t is below no size, so the flip test in MemoryFile fails and the pattern stays
// whole.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Case {
  const char* what;
  std::size_t sizeA, sizeB, flipB;
  os2::ByteMatch expected;
};

TEST(SameBytes, OpenFilesTable) {
  const Case cases[] = {
      {"both empty", 0, 0, kNone, os2::ByteMatch::same},
      {"a few bytes alike", 5, 5, kNone, os2::ByteMatch::same},
      {"last of a few differs", 5, 5, 4, os2::ByteMatch::different},
      {"first empty", 0, 1, kNone, os2::ByteMatch::different},
      {"second empty", 1, 0, kNone, os2::ByteMatch::different},
      {"exactly a block alike", kBlock, kBlock, kNone, os2::ByteMatch::same},
      {"second a byte longer than a block", kBlock, kBlock + 1, kNone, os2::ByteMatch::different},
      {"first a byte longer than a block", kBlock + 1, kBlock, kNone, os2::ByteMatch::different},
      {"two blocks and a bit alike", 2 * kBlock + 3, 2 * kBlock + 3, kNone, os2::ByteMatch::same},
      {"last byte of the third block differs", 2 * kBlock + 3, 2 * kBlock + 3, 2 * kBlock + 2,
       os2::ByteMatch::different},
      {"first byte of the second block differs", 2 * kBlock, 2 * kBlock, kBlock,
       os2::ByteMatch::different},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MemoryFile a(c.sizeA, kNone), b(c.sizeB, c.flipB);
    ASSERT_GE(a.fd(), 0);
    ASSERT_GE(b.fd(), 0);
    // Starting from -1 shows that the call itself sets the error to 0 when the comparison works.
    int error = -1;
    EXPECT_EQ(os2::compareOpenFiles(a.fd(), b.fd(), error), c.expected);
    EXPECT_EQ(error, 0);
  }
}

TEST(SameBytes, FailedReadGivesItsErrno) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // The first file is readable, so the failure can only come from the second descriptor.
  const MemoryFile file(10, kNone);
  int error = 0;
  // pread cannot read a pipe.
  EXPECT_EQ(os2::compareOpenFiles(file.fd(), pipeEnds[0], error), os2::ByteMatch::failed);
  EXPECT_EQ(error, ESPIPE);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
