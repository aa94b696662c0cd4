/*
 * Creates the directories one by one, then lets a pool of threads take files in batches from a
 * shared counter. Each worker owns one block buffer, which it fills with generated content and
 * writes out. The first error is kept under a lock, moves the counter to the end so that the pool
 * runs dry, and is thrown in the calling thread after the join. What was written by then stays on
 * disk.
 */
#include "bench/trees/treewriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace treegen {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void writefile(const PlannedFile& file, const std::string& path, std::vector<std::byte>& block) {
  // O_EXCL turns an existing file into an error instead of writing over it.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) fail("cannot create", path, errno);
  for (std::uint64_t offset = 0; offset < file.size;) {
    const std::size_t len =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, file.size - offset));
    fillcontent(file.contentSeed, offset, std::span(block.data(), len));
    for (std::size_t put = 0; put < len;) {
      const ssize_t n = ::write(fd.get(), block.data() + put, len - put);
      // An interrupted write is tried again, and a short one only moves put on, so the loop sends
      // the rest.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("cannot write", path, n < 0 ? errno : EIO);
      put += static_cast<std::size_t>(n);
    }
    offset += len;
  }
  // Set after the last write, since each write moves the modification time to now.
  const timespec times[2] = {{file.mtime, 0}, {file.mtime, 0}};
  if (::futimens(fd.get(), times) != 0) fail("cannot set the time of", path, errno);
  // Closed here because close can report a late write error; release keeps the destructor from
  // closing the number again.
  if (::close(fd.release()) != 0) fail("cannot close", path, errno);
}

}  // namespace

void writetree(const TreePlan& plan, const std::filesystem::path& root, unsigned threads) {
  // Parents come before their children in the plan, so one pass creates them all.
  std::vector<std::string> dirPaths;
  dirPaths.reserve(plan.dirs.size());
  for (const PlannedDir& dir : plan.dirs) {
    std::string path = dir.path.empty() ? root.string() : (root / dir.path).string();
    if (::mkdir(path.c_str(), 0755) != 0) fail("cannot create directory", path, errno);
    dirPaths.push_back(std::move(path));
  }

  std::atomic<std::size_t> next{0};
  std::mutex errorLock;
  std::string firstError;
  auto worker = [&] {
    std::vector<std::byte> block(kBlockSize);
    constexpr std::size_t batch = 64;
    for (;;) {
      // With 150 files, three calls get 0, 64 and 128, and the last batch ends at 150.
      const std::size_t begin = next.fetch_add(batch);
      if (begin >= plan.files.size()) return;
      const std::size_t end = std::min(begin + batch, plan.files.size());
      for (std::size_t i = begin; i < end; ++i) {
        const PlannedFile& file = plan.files[i];
        // An exception that left the thread's function would end the whole program.
        try {
          writefile(file, dirPaths[file.dir] + "/" + file.name, block);
        } catch (const std::exception& e) {
          const std::lock_guard lock(errorLock);
          if (firstError.empty()) firstError = e.what();
          next = plan.files.size();  // the others stop at their next batch
          return;
        }
      }
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) pool.emplace_back(worker);
  // With the workers gone, firstError can be read without the lock.
  pool.clear();  // joins
  if (!firstError.empty()) throw std::runtime_error(firstError);
}

}  // namespace treegen
