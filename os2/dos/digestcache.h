// The digest cache: the CRC-16, byte sum and XXH3-128 of regular files, kept between runs so
// that a search of unchanged files need not read them again. An entry is keyed by what the
// system says of the file without reading it: device, inode, size, last-write time and change
// time, the times to the nanosecond. It is used only when every one of them matches.
//
// A platform setting, off unless asked for: ZORVAK_DIGEST_CACHE=1 (or "on", "yes") in the
// environment; the caller of one search may choose for it (zorvak-find --cache), and hands
// the choice to the search's DigestCacheSession. The file is
// $XDG_CACHE_HOME/zorvak/digests, by default ~/.cache/zorvak/digests. A file that is damaged,
// of another format or cut short is ignored and written anew. Each save writes the whole file
// to a temporary file in the same directory and renames it into place, so a program reading
// it, or another one saving at the same moment, sees one whole file or the other, never a mix.
// A save keeps the entries of the files the cache was asked about since it was loaded, and
// nothing else: entries of files that vanished, or that were not searched again, go.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os2/os2def.h"

namespace os2 {

class ReadHandle;  // os2/dos/openinfo.h

// What the system tells of a file's contents without reading them. A write to the bytes moves
// the change time on, so a key that matches names bytes the digest was taken from.
struct DigestKey {
  ULONGLONG device = 0;
  ULONGLONG inode = 0;
  LONGLONG size = 0;
  long long writeNanoseconds = 0;   // since the epoch
  long long changeNanoseconds = 0;  // since the epoch
  bool operator==(const DigestKey&) const = default;
};

struct CachedDigest {
  USHORT crc = 0;
  USHORT sum = 0;
  BYTE xxh128[16]{};  // canonical form
  bool operator==(const CachedDigest&) const = default;
};

// The platform's setting: whether a search's content sort uses the cache unless its caller
// chooses otherwise (the environment's ZORVAK_DIGEST_CACHE).
bool digestCacheEnabled();

// The cache file's native path, following XDG_CACHE_HOME and HOME at each call; empty when
// neither gives an absolute directory.
std::string digestCachePath();

// A file whose change time lies less than this before the moment it was opened is not kept:
// a second write within the file system's timestamp granularity could leave every key field
// as it was. Tests lower it to 0 for files they have just written.
extern std::atomic<long long> digestCacheSettleNanoseconds;

class DigestCache {
 public:
  // Loads the cache file at `path` (native). A missing, damaged or foreign file gives an
  // empty cache.
  explicit DigestCache(std::string path);
  ~DigestCache();
  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;

  // The digest kept for the file `file` has open, if its key matches exactly; the entry then
  // stays for the next save. Safe on many threads at once.
  bool lookup(const ReadHandle& file, CachedDigest& out);
  // Keeps the digest of `bytesRead` bytes just read from `file` for the next save, unless the
  // bytes read are not the file's size or the file changed too shortly before it was opened.
  // Safe on many threads at once.
  void keep(const ReadHandle& file, const CachedDigest& digest, ULONGLONG bytesRead);

  // The same by key, for callers that have no open file (tests, tools).
  bool lookup(const DigestKey& key, CachedDigest& out);
  void keep(const DigestKey& key, const CachedDigest& digest);

  // Entries the cache file held when loaded (0 when it was missing, damaged or foreign).
  std::size_t loadedCount() const { return loadedCount_; }

  // Writes the kept entries, whole, to a temporary file renamed over the cache file (its
  // directory made when missing). True when the file was replaced.
  bool save() const;

 private:
  bool load();
  bool findLoaded(const DigestKey& key, std::size_t& at, CachedDigest& digest) const;

  std::string path_;
  // The loaded file stays open: only a hash of each entry's key is held here, and an entry
  // whose hash matches is read back from the file to compare the whole key and take the
  // digest. Saves never write into a cache file (they rename a new one over it), so what is
  // read back is what was checked at loading; save() checks it once more as it copies.
  int file_ = -1;
  std::size_t loadedCount_ = 0;
  std::uint64_t loadedCheck_ = 0;  // the file's check value
  // Per loaded entry: the high half of its key's hash, the low half of the whole entry's.
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> slots_;  // open-addressing index into hashes_, ~0u when empty
  // Per loaded entry: not asked about since loading, asked about, or replaced by a digest kept.
  enum : unsigned char { notAsked, askedAbout, replaced };
  std::unique_ptr<std::atomic<unsigned char>[]> used_;
  // The digests kept in this session, as the file's entries, in the order kept: the last
  // ones in newBytes_, the ones before in an unnamed file of the cache's directory (newFile_,
  // its first newFileBytes_ bytes), so that they need not all be held in memory.
  mutable std::mutex newLock_;
  std::uint64_t newCount_ = 0;
  std::string newBytes_;
  int newFile_ = -1;
  bool newFileTried_ = false;
  bool newFileWritable_ = false;
  std::uint64_t newFileBytes_ = 0;
};

// The cache of one search's content sort: loaded from digestCachePath() when `enabled`, saved
// when the session ends. cache() is null when it is off.
class DigestCacheSession {
 public:
  explicit DigestCacheSession(bool enabled);
  ~DigestCacheSession();
  DigestCacheSession(const DigestCacheSession&) = delete;
  DigestCacheSession& operator=(const DigestCacheSession&) = delete;
  DigestCache* cache() { return cache_.get(); }

 private:
  std::unique_ptr<DigestCache> cache_;
};

}  // namespace os2
