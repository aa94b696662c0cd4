#include "pipeline/sort/keysahead.h"

#include <algorithm>

#include <xxhash.h>
#include <string_view>
#include <utility>

#include "pipeline/sort/linefiles.h"
#include "scan/progress.h"
#include "scan/work/workfiles.h"
#include "scan/work/writtenmark.h"

namespace {

// A turn reads this much at most, so that a scan that withdraws its mark waits for little.
constexpr std::uint64_t kTurnBytes = 1 << 20;
// Lines read whose keys are not read yet, at most, before the next turn: enough to keep the
// pool busy, few enough that their paths cost little.
constexpr std::size_t kAheadOfKeys = 8192;

std::uint64_t pathHashOf(std::string_view path) { return XXH3_64bits(path.data(), path.size()); }

// Appends the paths of the whole lines of `bytes` (after `tail`, the unended line before them)
// to `paths`, at most `room` of them; false when it stopped there before the end of `bytes`.
bool takeLines(std::string_view bytes, std::string& tail, PathList& paths, std::size_t room) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      tail.append(bytes);
      return true;
    }
    if (paths.size() >= room) return false;
    tail.append(bytes.substr(0, end + 1));
    paths.add(keytext(tail));
    tail.clear();
    bytes.remove_prefix(end + 1);
  }
  return true;
}

// The pool's threads that read while the scan lists: half of them, so that the scan's own
// threads (its walk and the listings ahead of it) keep cores of their own.
std::size_t whilescanning(std::size_t threads) { return threads / 2; }

}  // namespace

ContentKeysAhead::ContentKeysAhead(WrittenMark& written, DigestCaching caching, std::size_t most,
                                   SortDigests* opened)
    : written_(written),
      caching_(caching == DigestCaching::setting ? os2::digestCacheEnabled()
                                                 : caching == DigestCaching::on),
      most_(most),
      opened_(opened),
      reader_(1) {
  // Should the reading thread fail, the sort would wait for its keys for ever: the program
  // ends instead, as on a thread of its own.
  reader_.start([this]() noexcept { read(); });
}

ContentKeysAhead::~ContentKeysAhead() { stop(); }

os2::DigestCache* ContentKeysAhead::cache() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return cacheready_; });
  return cache_.get();
}

void ContentKeysAhead::read() {
  std::unique_ptr<os2::DigestCache> cache;
  if (caching_) {
    std::string path = os2::digestCachePath();
    if (!path.empty()) cache = std::make_unique<os2::DigestCache>(std::move(path));
  }
  // The sort counts the files done as it takes their keys, after its progress has begun.
  // While the scan runs, the pool leaves it cores of its own.
  pool_.emplace(cache.get(), opened_, false);
  pool_->setlimit(whilescanning(pool_->threads()));
  {
    std::lock_guard lock(mutex_);
    cache_ = std::move(cache);
    cacheready_ = true;
  }
  changed_.notify_all();

  FileHandle file;
  std::vector<char> block;
  std::string tail;  // the beginning of a line the last block did not end
  std::uint64_t have = 0;
  std::size_t lines = 0;
  while (lines < most_) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return unkeyed_ < kAheadOfKeys || ending_; });
      if (ending_) break;
    }
    const WrittenMark::Turn turn = written_.next(have);
    if (!turn) {
      pool_->setlimit(pool_->threads());  // the scan is over: every thread reads
      break;
    }
    if (!file) file = openworkfile(kWfAllfiles, "rb");
    if (!file) break;
    const std::uint64_t upto = std::min(turn.upto(), have + kTurnBytes);
    block.resize(static_cast<std::size_t>(upto - have));
    if (std::fread(block.data(), 1, block.size(), file.get()) != block.size()) break;
    Batch batch;
    batch.first = lines;
    const bool whole =
        takeLines(std::string_view(block.data(), block.size()), tail, batch.paths, most_ - lines);
    batch.paths.fit();
    batch.count = batch.paths.size();
    have = upto;
    lines += batch.paths.size();
    Batch* added = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Cut short at the most lines, the block counts as not read.
      if (whole) readbytes_ = have;
      lines_ = lines;
      if (batch.count > 0) {
        batches_.push_back(std::move(batch));
        added = &batches_.back();
        ++unfinished_;
        unkeyed_ += added->count;
      }
    }
    changed_.notify_all();
    if (added != nullptr) {
      pool_->submit(added->paths, added->keys, [this, added] {
        // The pool is done with the paths: their hashes tell the lines apart from here on.
        std::vector<std::uint64_t> hashes(added->count);
        for (std::size_t i = 0; i < added->count; ++i) hashes[i] = pathHashOf(added->paths.view(i));
        {
          std::lock_guard lock(mutex_);
          added->hashes = std::move(hashes);
          added->paths = PathList();
          added->done = true;
          --unfinished_;
          unkeyed_ -= added->count;
        }
        changed_.notify_all();
      });
    }
    if (!whole) break;
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

std::size_t ContentKeysAhead::take(std::size_t first, const std::vector<std::string>& paths,
                                   std::vector<ContentKey>& keys) {
  keys.resize(paths.size());
  // Taken once the scan has ended: the mark is withdrawn by then, and is now at the latest.
  written_.withdraw();
  std::size_t count = 0;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cacheready_; });
    // The scan is over: every thread reads.
    if (!stopped_) pool_->setlimit(pool_->threads());
    bool same = !stopped_;
    while (same && count < paths.size()) {
      const std::size_t index = first + count;
      changed_.wait(lock, [&] { return index < lines_ || ended_; });
      if (index >= lines_) break;
      auto batch = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& b) {
        return b.first <= index && index < b.first + b.count;
      });
      if (batch == batches_.end()) break;  // let go of already
      const Batch& found = *batch;         // stays in place while more are added
      changed_.wait(lock, [&] { return found.done; });
      for (std::size_t at = index - found.first; at < found.count && count < paths.size();
           ++at, ++count) {
        if (found.hashes.size() != found.count || found.hashes[at] != pathHashOf(paths[count])) {
          same = false;
          break;
        }
        keys[count] = found.keys[at];
      }
    }
    // What the list has passed is not asked for again.
    while (!batches_.empty() && batches_.front().done &&
           batches_.front().first + batches_.front().count <= first + count)
      batches_.pop_front();
  }
  for (std::size_t i = 0; i < count; ++i) countFileDone(keys[i].size);
  return count;
}

bool ContentKeysAhead::keyedthrough(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  auto keyed = [&] { return readbytes_ >= bytes && unfinished_ == 0; };
  changed_.wait(lock, [&] { return keyed() || ended_; });
  return keyed();
}

void ContentKeysAhead::stop() {
  if (stopped_) return;  // on the sort's thread, as every caller of stop
  {
    std::lock_guard lock(mutex_);
    ending_ = true;  // the reading thread waits for no more keys
  }
  changed_.notify_all();
  written_.withdraw();
  reader_.wait();
  if (pool_) {
    pool_->drop();
    pool_.reset();  // every batch ended
  }
  std::lock_guard lock(mutex_);
  stopped_ = true;
  batches_.clear();
}

void ContentKeysAhead::finish() {
  stop();
  // A cache that cannot be written only costs the next search its reads.
  if (cache_) (void)cache_->save();
}
