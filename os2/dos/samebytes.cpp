/*
 * Compares two descriptors by giving compareReads one reader per side, each keeping its own file
 * position between blocks, and carries out the errno that a reader's -1 cannot convey.
 */
#include "os2/dos/samebytes.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace os2 {
namespace {

// Fills `into` from `at` of `fd` as far as the file goes; -1 (errno kept) on a failed read.
class DescriptorReader {
 public:
  explicit DescriptorReader(int fd) : fd_(fd) {}
  long operator()(std::span<char> into) {
    std::size_t got = 0;
    // A short pread must not end the block, since compareReads takes a short count for the end of
    // the file: after 100 of 256 KiB, the loop asks for the other 156.
    while (got < into.size()) {
      const ssize_t n = ::pread(fd_, into.data() + got, into.size() - got, at_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
      at_ += n;
    }
    return static_cast<long>(got);
  }

 private:
  int fd_;
  off_t at_ = 0;
};

}  // namespace

ByteMatch compareOpenFiles(int a, int b, int& error) {
  std::vector<char> left(kCompareBlock), right(kCompareBlock);
  DescriptorReader readA(a), readB(b);
  error = 0;
  int failedErrno = 0;
  const auto noted = [&failedErrno](DescriptorReader& reader) {
    return [&reader, &failedErrno](std::span<char> into) {
      const long got = reader(into);
      // compareReads reads both sides before checking either, so the first failure's errno is
      // kept.
      if (got < 0 && failedErrno == 0) failedErrno = errno;
      return got;
    };
  };
  const ByteMatch match = compareReads(noted(readA), noted(readB), left, right);
  if (match == ByteMatch::failed) error = failedErrno;
  return match;
}

}  // namespace os2
