// The three sort keys: the file name of a line, the last-write date and time of the file it
// names, the digest of its contents; and the Shell sort's increments.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>

#include "os2/dos/dos.h"
#include "pipeline/sort/shellorder.h"
#include "pipeline/sort/sortdigests.h"
#include "pipeline/sort/sortkeys.h"
#include "scan/filefacts.h"
#include "scan/progress.h"
#include "threads/chunkedloop.h"

namespace {
bool islineend(char c) { return c == '\n' || c == '\r'; }
}  // namespace

std::string_view keytext(std::string_view line) {
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  // The last and the second-to-last byte are looked at independently, as stripcr does.
  const std::size_t n = line.size();
  std::size_t keep = n;
  if (n >= 1 && islineend(line[n - 1])) keep = n - 1;
  if (n >= 2 && islineend(line[n - 2])) keep = n - 2;
  return line.substr(0, keep);
}

bool namesafile(std::string_view line) { return line.find('\0') == std::string_view::npos; }

std::string_view namekeyof(std::string_view text) {
  const std::size_t slash = text.rfind('\\');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

ByteKey::ByteKey(std::string_view bytes) : text(bytes) {
  // A shorter text pads with zeros, which order before every byte it could be compared with
  // or, where the other text holds zeros there, leave the decision to the whole texts.
  auto bigendian = [&](std::size_t from) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + 8; ++i)
      value = value << 8 | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
    return value;
  };
  head = bigendian(0);
  next = bigendian(8);
}

DateKey datekeyof(const char* path) {
  FILESTATUS3 info{};
  if (DosQueryPathInfo(path, FIL_STANDARD, &info, sizeof info) != NO_ERROR) return 0;
  return datekeyofinfo(info);
}

DateKey datekeyofinfo(const FILESTATUS3& info) {
  const FDATE date = info.fdateLastWrite;
  const FTIME time = info.ftimeLastWrite;
  // A month weighs 31 days; the two-second count is added as it is.
  const ULONG value = static_cast<ULONG>(date.month) * 2678400u +
                      static_cast<ULONG>(date.day) * 86400u +
                      static_cast<ULONG>(time.hours) * 3600u +
                      static_cast<ULONG>(time.minutes) * 60u + static_cast<ULONG>(time.twosecs);
  return makedatekey(date.year, value);
}

int comparecontent(const ContentKey& a, const ContentKey& b) {
  if (a.crc != b.crc) return a.crc < b.crc ? -1 : 1;
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  const int bytes = std::memcmp(a.xxh.data(), b.xxh.data(), a.xxh.size());
  return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

namespace {

ContentKey contentkeyof(const char* path, DigestScratch& scratch, bool countsdone = true) {
  ContentDigest digest{};
  ContentKey key;
  // Every status leaves the digest as the key wants it: a file that cannot be read has CRC 0
  // and a zero digest with its size as known; one without information is all zero.
  (void)digestafile(path, &digest, &key.facts, scratch);
  key.crc = digest.crc;
  key.size = static_cast<ULONGLONG>(digest.size < 0 ? 0 : digest.size);
  std::memcpy(key.xxh.data(), digest.xxh128, key.xxh.size());
  key.sum = digest.sum;
  if (countsdone) countFileDone(key.size);
  return key;
}

// What one thread's opens told, handed to the digests a batch at a time.
class OpenedNotes {
 public:
  explicit OpenedNotes(SortDigests* digests) : digests_(digests) {}
  OpenedNotes(const OpenedNotes&) = delete;
  OpenedNotes& operator=(const OpenedNotes&) = delete;
  ~OpenedNotes() { handOver(); }
  void prepare(DigestScratch& scratch) const { scratch.notesOpened = digests_ != nullptr; }
  // After the key of `path` was taken with `scratch`.
  void note(std::string_view path, const DigestScratch& scratch) {
    if (digests_ == nullptr || !scratch.hasOpened) return;
    const std::uint64_t hash = SortDigests::pathHash(path);
    if (scratch.opened.changed) {
      changed_.push_back(hash);
    } else {
      files_.push_back({hash, scratch.opened.device, scratch.opened.inode, scratch.opened.writeNs});
    }
    if (files_.size() >= kBatch) handOver();
  }
  void handOver() {
    if (digests_ != nullptr && (!files_.empty() || !changed_.empty()))
      digests_->addOpened(files_, changed_);
  }

 private:
  static constexpr std::size_t kBatch = 4096;
  SortDigests* digests_;
  std::vector<SortDigests::Opened> files_;
  std::vector<std::uint64_t> changed_;
};

}  // namespace

ContentKey contentkeyof(const char* path) {
  DigestScratch scratch;
  return contentkeyof(path, scratch);
}

void contentkeysof(const std::vector<std::string>& paths, std::vector<ContentKey>& keys,
                   os2::DigestCache* cache, SortDigests* opened, std::size_t first) {
  keys.resize(paths.size());
  first = std::min(first, paths.size());
  const std::size_t count = paths.size() - first;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>({cores, 16, count});
  // The workers leave the last writes' dates to this thread, which converts them after the
  // reads: on the workers each conversion would queue on the C library's time zone lock.
  const bool deferdates = workers > 1;
  // A few lines at a time (a chunk of 8): lines of one directory follow each other in the
  // list, and a thread keeps the directory of its last file at hand.
  WorkerPool pool(workers > 1 ? workers - 1 : 0);  // and this thread
  runchunks(pool, count, 8, [&](IndexChunks& chunks) {
    DigestScratch scratch;  // this thread's, for the whole batch
    scratch.cache = cache;
    scratch.deferdates = deferdates;
    OpenedNotes notes(opened);
    notes.prepare(scratch);
    chunks.each([&](std::size_t i) {
      keys[first + i] = contentkeyof(paths[first + i].c_str(), scratch);
      notes.note(paths[first + i], scratch);
    });
  });
  if (deferdates)
    for (std::size_t i = first; i < keys.size(); ++i) settledates(keys[i].facts);
}

void PathList::add(std::string_view path) {
  starts_.push_back(static_cast<std::uint32_t>(text_.size()));
  text_.append(path);
  text_.push_back('\0');
}

void PathList::fit() {
  text_.shrink_to_fit();
  starts_.shrink_to_fit();
}

std::string_view PathList::view(std::size_t i) const {
  const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
  return std::string_view(text_).substr(starts_[i], end - starts_[i] - 1);
}

struct ContentKeyPool::Batch {
  const std::vector<std::string>* paths = nullptr;  // the paths, in one of the two forms
  const PathList* list = nullptr;
  std::size_t count = 0;
  const char* path(std::size_t i) const {
    return list != nullptr ? list->at(i) : (*paths)[i].c_str();
  }
  std::vector<ContentKey>* keys = nullptr;
  std::function<void()> done;
  std::size_t next = 0;              // the next key to take, under the pool's mutex
  std::atomic<std::size_t> left{0};  // keys not yet stored
};

ContentKeyPool::ContentKeyPool(os2::DigestCache* cache, SortDigests* opened, bool countsdone)
    : cache_(cache),
      opened_(opened),
      countsdone_(countsdone),
      threads_(std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 16)) {
  limit_ = threads_.threads();
  // Each thread takes keys until the pool goes. Should one fail, its batch would never be
  // done and wait() would wait for ever: the program ends instead, as on a thread of its own.
  threads_.start([this]() noexcept { work(); });
}

ContentKeyPool::~ContentKeyPool() {
  wait();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}  // the threads end their run as the pool goes

void ContentKeyPool::submit(const std::vector<std::string>& paths, std::vector<ContentKey>& keys,
                            std::function<void()> done, std::size_t first) {
  auto batch = std::make_shared<Batch>();
  batch->paths = &paths;
  batch->count = paths.size();
  batch->done = std::move(done);
  submit(std::move(batch), keys, first);
}

void ContentKeyPool::submit(const PathList& paths, std::vector<ContentKey>& keys,
                            std::function<void()> done) {
  auto batch = std::make_shared<Batch>();
  batch->list = &paths;
  batch->count = paths.size();
  batch->done = std::move(done);
  submit(std::move(batch), keys, 0);
}

void ContentKeyPool::submit(std::shared_ptr<Batch> batch, std::vector<ContentKey>& keys,
                            std::size_t first) {
  keys.resize(batch->count);
  if (first >= batch->count) {
    batch->done();
    return;
  }
  batch->keys = &keys;
  batch->next = first;
  batch->left = batch->count - first;
  {
    std::lock_guard lock(mutex_);
    open_.push_back(std::move(batch));
    ++unfinished_;
  }
  changed_.notify_all();
}

void ContentKeyPool::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return unfinished_ == 0; });
}

void ContentKeyPool::setlimit(std::size_t threads) {
  {
    std::lock_guard lock(mutex_);
    limit_ = std::max<std::size_t>(threads, 1);
  }
  changed_.notify_all();
}

void ContentKeyPool::drop() {
  std::vector<std::shared_ptr<Batch>> ended;  // those no thread holds a part of any more
  {
    std::lock_guard lock(mutex_);
    for (const std::shared_ptr<Batch>& batch : open_) {
      const std::size_t untaken = batch->count - batch->next;
      batch->next = batch->count;
      if (batch->left.fetch_sub(untaken) == untaken) ended.push_back(batch);
    }
    open_.clear();
  }
  for (const std::shared_ptr<Batch>& batch : ended) {
    batch->done();
    std::lock_guard lock(mutex_);
    --unfinished_;
  }
  changed_.notify_all();
}

void ContentKeyPool::work() {
  DigestScratch scratch;  // this thread's, for every batch
  scratch.cache = cache_;
  scratch.deferdates = true;
  OpenedNotes notes(opened_);  // handed over as the thread ends, before the pool is gone
  notes.prepare(scratch);
  // A few lines at a time: they keep the pool's lock out of the way of the reads, and lines of
  // one directory follow each other in the list, a thread keeping its last file's directory
  // at hand.
  constexpr std::size_t take = 8;
  bool reading = false;  // counted among the threads at work
  for (;;) {
    std::shared_ptr<Batch> batch;
    std::size_t first = 0, last = 0;
    {
      std::unique_lock lock(mutex_);
      if (reading) --reading_;
      changed_.wait(lock, [&] { return stopping_ || (!open_.empty() && reading_ < limit_); });
      reading = !open_.empty();
      if (!reading) return;
      ++reading_;
      batch = open_.front();
      first = batch->next;
      last = std::min(first + take, batch->count);
      batch->next = last;
      if (last == batch->count) open_.pop_front();
    }
    for (std::size_t i = first; i < last; ++i) {
      (*batch->keys)[i] = contentkeyof(batch->path(i), scratch, countsdone_);
      notes.note(batch->path(i), scratch);
    }
    if (batch->left.fetch_sub(last - first) != last - first) continue;
    batch->done();
    {
      std::lock_guard lock(mutex_);
      --unfinished_;
    }
    changed_.notify_all();
  }
}

std::vector<std::size_t> shellincrements(std::size_t n) {
  std::vector<std::size_t> increments{1};
  for (std::size_t a = 2; a * a <= n; a *= 3) increments.push_back(a < 15 ? 2 * a : a);
  return increments;
}

std::vector<std::uint32_t> shellOrderOfRanks(const std::vector<std::uint32_t>& rank,
                                             std::uint32_t ranks, bool equalmovespast) {
  const std::size_t n = rank.size();
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  auto byrank = [&](std::uint32_t a, std::uint32_t b) { return rank[a] < rank[b]; };
  auto sortpass = [&](std::vector<std::uint32_t>& seq) {
    // Reversing first makes a stable sort leave equal keys in reverse order of position.
    if (equalmovespast) std::reverse(seq.begin(), seq.end());
    std::stable_sort(seq.begin(), seq.end(), byrank);
  };
  const std::vector<std::size_t> increments = shellincrements(n);
  std::vector<std::uint32_t> positions;
  for (auto h = increments.rbegin(); h != increments.rend(); ++h) {
    if (*h >= n || *h == 1) continue;
    positions.clear();
    for (std::size_t p = 0; p < n; p += *h) positions.push_back(order[p]);
    sortpass(positions);
    for (std::size_t k = 0; k < positions.size(); ++k) order[k * *h] = positions[k];
  }
  if (n < 2) return order;
  // The last pass, over every position: a stable counting sort by rank.
  if (equalmovespast) std::reverse(order.begin(), order.end());
  std::vector<std::uint32_t> start(static_cast<std::size_t>(ranks) + 1, 0);
  for (const std::uint32_t i : order) ++start[rank[i] + 1];
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<std::uint32_t> sorted(n);
  for (const std::uint32_t i : order) sorted[start[rank[i]]++] = i;
  return sorted;
}
