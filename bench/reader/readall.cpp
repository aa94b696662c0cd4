// zorvak_bench_reader LIST [--threads N]: reads every byte of every file named in LIST (native
// paths, one a line, or separated by NUL bytes as `find -print0` writes them) once and takes
// its CRC-16 and byte sum with the program's own kernel, on N threads (default: every core).
// Each file costs one open, the reads up to the one that meets its end, and one close, which
// is the least a search by content must do with it. Prints the files, the bytes and a
// combination of the CRCs, so that no work can be left out.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scan/crc16.h"

namespace {

std::vector<std::string> readlist(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zorvak_bench_reader: cannot read the list %s\n", path);
    std::exit(2);
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char separator = text.find('\0') != std::string::npos ? '\0' : '\n';
  std::vector<std::string> paths;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    if (end > at) paths.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return paths;
}

struct Totals {
  unsigned long long files = 0;
  unsigned long long bytes = 0;
  unsigned long long crcs = 0;  // the sum of every file's CRC and byte sum
  unsigned long long unreadable = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const char* list = nullptr;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (list == nullptr && !arg.empty() && arg[0] != '-') {
      list = argv[i];
    } else {
      std::fputs("usage: zorvak_bench_reader LIST [--threads N]\n", stderr);
      return 2;
    }
  }
  if (list == nullptr) {
    std::fputs("usage: zorvak_bench_reader LIST [--threads N]\n", stderr);
    return 2;
  }
  const std::vector<std::string> paths = readlist(list);

  constexpr std::size_t block = 1 << 20;
  std::atomic<std::size_t> next{0};
  std::vector<Totals> totals(threads);
  auto work = [&](unsigned t) {
    const auto buffer = std::make_unique_for_overwrite<BYTE[]>(block);
    Totals& mine = totals[t];
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();) {
      const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) {
        ++mine.unreadable;
        continue;
      }
      USHORT crc = 0, sum = 0;
      for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        crc16::checksumblock(crc, sum, buffer.get(), static_cast<std::size_t>(got));
        mine.bytes += static_cast<unsigned long long>(got);
      }
      ::close(fd);
      ++mine.files;
      mine.crcs += crc + sum;
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
  }
  Totals all;
  for (const Totals& t : totals) {
    all.files += t.files;
    all.bytes += t.bytes;
    all.crcs += t.crcs;
    all.unreadable += t.unreadable;
  }
  std::printf("files %llu bytes %llu crcs %llu unreadable %llu threads %u\n", all.files, all.bytes,
              all.crcs, all.unreadable, threads);
  return all.unreadable == 0 ? 0 : 1;
}
