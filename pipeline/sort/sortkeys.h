// The keys of the file-list sort: the text a key is taken from, the file name, the last-write
// date and time, and the digest of the contents, with how each is compared and how content
// keys are read on many threads.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "os2/dos/dos.h"
#include "os2/os2def.h"
#include "scan/filefacts.h"
#include "threads/workerpool.h"

class SortDigests;  // pipeline/sort/sortdigests.h

// The text a key is derived from: the line up to a NUL byte, with its line end cut off the way
// stripcr does (the last and the second-to-last byte are each cut when a LF or CR).
std::string_view keytext(std::string_view line);
// Whether `line` can name a file: it holds no NUL byte.
bool namesafile(std::string_view line);

// By name: the bytes after the last backslash, the whole text when it has none. Compared as
// unsigned bytes (std::string_view does), a beginning orders before the longer name.
std::string_view namekeyof(std::string_view text);

// Bytes compared as unsigned with their first sixteen held as two big-endian numbers, so that
// most comparisons are comparisons of numbers. Orders as the bytes themselves do.
struct ByteKey {
  ByteKey() = default;
  explicit ByteKey(std::string_view text);
  std::uint64_t head = 0;  // bytes 0 to 7, zeros past the end
  std::uint64_t next = 0;  // bytes 8 to 15, the same
  std::string_view text;
  friend bool operator<(const ByteKey& a, const ByteKey& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    return a.text < b.text;
  }
  friend bool operator==(const ByteKey& a, const ByteKey& b) {
    return a.head == b.head && a.next == b.next && a.text == b.text;
  }
};

// By date: year key in the high half, date value in the low half, so that one unsigned
// comparison orders by year and then by date value.
using DateKey = std::uint64_t;
DateKey datekeyof(const char* path);  // 0 when the query fails
DateKey datekeyofinfo(const FILESTATUS3& info);
inline ULONG yearof(DateKey key) { return static_cast<ULONG>(key >> 32); }
inline ULONG datevalueof(DateKey key) { return static_cast<ULONG>(key & 0xFFFFFFFFu); }
inline DateKey makedatekey(ULONG year, ULONG datevalue) {
  return (static_cast<DateKey>(year) << 32) | datevalue;
}

// By content: CRC, then real size, then XXH3-128, all unsigned. `sum` and the file's facts,
// taken with the same open, ride along for packing and are not part of the key.
struct ContentKey {
  ULONG crc = 0;
  USHORT sum = 0;
  ULONGLONG size = 0;
  std::array<BYTE, 16> xxh{};
  PathFacts facts;
};
int comparecontent(const ContentKey& a, const ContentKey& b);
ContentKey contentkeyof(const char* path);
// Content keys of many paths at once, on a pool of threads; keys[i] belongs to paths[i]. With
// a digest cache, files it knows unchanged are not read. The keys before `first` are the
// caller's, already there, and left as they are.
// With `opened`, what each file's open told of it is handed to it (SortDigests::addOpened).
void contentkeysof(const std::vector<std::string>& paths, std::vector<ContentKey>& keys,
                   os2::DigestCache* cache = nullptr, SortDigests* opened = nullptr,
                   std::size_t first = 0);

// Paths back to back, each with its terminator: many paths held in two allocations.
class PathList {
 public:
  void add(std::string_view path);
  // Gives back what growing left over, once every path is added.
  void fit();
  std::size_t size() const { return starts_.size(); }
  const char* at(std::size_t i) const { return text_.data() + starts_[i]; }
  std::string_view view(std::size_t i) const;

 private:
  std::string text_;
  std::vector<std::uint32_t> starts_;
};

// Content keys of batch after batch on one pool of threads, which takes up each batch as soon as
// it is handed over, so that no thread idles while the batch before ends. `done` runs on the
// thread that takes a batch's last key. The keys' dates are left pending: whoever takes the keys
// settles them (settledates), on one thread, as the C library's time zone lock would have the
// pool queue on it otherwise. Each file read counts as done for the stage's progress
// (countFileDone) unless `countsdone` is false, for keys read before the stage that takes them
// begins, which counts them as it takes them.
class ContentKeyPool {
 public:
  // With `opened`, what each file's open told of it is handed to it.
  explicit ContentKeyPool(os2::DigestCache* cache, SortDigests* opened = nullptr,
                          bool countsdone = true);
  ContentKeyPool(const ContentKeyPool&) = delete;
  ContentKeyPool& operator=(const ContentKeyPool&) = delete;
  ~ContentKeyPool();  // waits for every batch
  // keys[i] receives the key of paths[i] from i = `first` on (those before are the caller's);
  // both stay untouched by the caller until `done`.
  void submit(const std::vector<std::string>& paths, std::vector<ContentKey>& keys,
              std::function<void()> done, std::size_t first = 0);
  void submit(const PathList& paths, std::vector<ContentKey>& keys, std::function<void()> done);
  // Waits until every batch handed over is done.
  void wait();
  std::size_t threads() const { return threads_.threads(); }
  // At most this many threads read at once (at least one); all of them at first.
  void setlimit(std::size_t threads);
  // Reads no key that no thread has begun: the batches end without them (their keys stay
  // as they were) once the reads in hand are done, `done` running for each as ever.
  void drop();

 private:
  struct Batch;
  void submit(std::shared_ptr<Batch> batch, std::vector<ContentKey>& keys, std::size_t first);
  void work();
  os2::DigestCache* const cache_;
  SortDigests* const opened_;
  const bool countsdone_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Batch>> open_;  // batches with keys not yet taken
  std::size_t unfinished_ = 0;
  std::size_t limit_ = 1;    // threads that may read at once
  std::size_t reading_ = 0;  // threads reading
  bool stopping_ = false;
  WorkerPool threads_;  // last, so that they are done before the rest goes
};
