// The content sort begun while the scan still lists: the content keys of the lines of
// ALLFILES.LST that the scan has already written and completed, read on the sort's pool of
// threads as the scan publishes how far the file holds whole lines (scan/work/writtenmark.h).
// A thread of its own reads the file through a handle of its own up to the published length
// and hands each line's path to the pool; the digest cache of the sort is loaded on it first.
// Once the scan has ended, the sort reads ALLFILES.LST as it always does and takes, for each
// of its lines, the key read ahead for the same place in the list when the path there is the
// same (taking the rest itself), so that the sort's files are the ones it writes without this.
// Once a line's key is read, only a 64-bit hash of its path is kept to tell it apart, as the
// digests the sort hands to packing do (sortdigests.h); the reading keeps only a few thousand
// lines ahead of the keys, and at most `most` lines are read ahead in all, so that a long list
// costs little memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os2/dos/digestcache.h"
#include "pipeline/sort/sort.h"
#include "pipeline/sort/sortkeys.h"
#include "threads/workerpool.h"

class WrittenMark;  // scan/work/writtenmark.h

class ContentKeysAhead {
 public:
  static constexpr std::size_t kDefaultMost = std::size_t{1} << 16;
  // Begins on what `written` publishes, with the digest cache as `caching` says (for the
  // search's content sort, which takes it from here). With `opened`, what each file's open
  // told of it is handed to it (SortDigests::addOpened), as the sort's own reads do.
  ContentKeysAhead(WrittenMark& written, DigestCaching caching, std::size_t most = kDefaultMost,
                   SortDigests* opened = nullptr);
  // Withdraws the mark, drops the keys not begun and waits for those in hand; the cache is not
  // saved (a search stopped before its sort leaves the cache as it was).
  ~ContentKeysAhead();
  ContentKeysAhead(const ContentKeysAhead&) = delete;
  ContentKeysAhead& operator=(const ContentKeysAhead&) = delete;

  // The sort's digest cache, null when it is off; waits until it is loaded.
  os2::DigestCache* cache();

  // The keys of lines first, first + 1, ... of ALLFILES.LST, whose paths (line ends cut off)
  // are `paths`: keys[i] for as many leading paths as were read ahead at the same places with
  // the same text, once their keys are read; returns how many. `keys` is made paths.size()
  // long; those after the count are left as they were. The keys' dates are pending
  // (settledates); each key taken counts as a file done for the stage's progress. Lines are
  // taken in list order: what lies before `first` is let go. For after the scan: the mark is
  // withdrawn first.
  std::size_t take(std::size_t first, const std::vector<std::string>& paths,
                   std::vector<ContentKey>& keys);

  // Reads no more ahead and lets the reading threads go, with what they hold (the cache stays):
  // for a sort that will take no more keys from here. take() then gives none.
  void stop();

  // The end of the sort: the mark withdrawn, no key read that is not begun, the cache saved.
  void finish();

  // Waits until the lines before byte `bytes` of the file are read and their keys too; false
  // when that will not happen (the mark withdrawn first, or the most lines read). For tests
  // that hold the scan until the sort has begun on what it wrote.
  bool keyedthrough(std::uint64_t bytes);

 private:
  struct Batch {
    std::size_t first = 0;  // the list's line of the first
    std::size_t count = 0;
    PathList paths;                     // until the keys are read
    std::vector<std::uint64_t> hashes;  // then the paths' hashes
    std::vector<ContentKey> keys;
    bool done = false;
  };
  void read();

  WrittenMark& written_;
  const bool caching_;
  const std::size_t most_;
  SortDigests* const opened_;
  std::unique_ptr<os2::DigestCache> cache_;
  std::optional<ContentKeyPool> pool_;  // made on the reading thread, once the cache is loaded
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cacheready_ = false;
  bool ended_ = false;           // the reading thread reads no more
  std::uint64_t readbytes_ = 0;  // bytes of the file read
  std::size_t lines_ = 0;        // lines read
  std::deque<Batch> batches_;    // in list order; their places stay while the pool fills them
  std::size_t unfinished_ = 0;   // batches whose keys are not all read
  std::size_t unkeyed_ = 0;      // lines of those batches
  bool ending_ = false;          // stop() has begun
  bool stopped_ = false;
  WorkerPool reader_;  // last, so that it is done before the rest goes
};
