/*
 * Remembers file digests between runs, keyed by device, inode, size and time stamps, so that an
 * unchanged file need not be read again. The constructor loads and verifies the whole cache file,
 * then builds a hash table of indexes into loaded_, which stays unchanged from then on. lookup()
 * answers from that table alone and marks what it hands out, while keep() collects new digests in
 * new_ under a lock. save() writes the new and the marked entries to a temporary file and renames
 * it into place. DigestCacheSession ties this to a scope: load at its start, save at its end.
 */
#include "os2/dos/digestcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os2/dos/filedescriptor.h"
#include "os2/dos/layer.h"
#include "os2/dos/openinfo.h"

namespace os2 {

std::atomic<long long> digestCacheSettleNanoseconds{2'000'000'000LL};

namespace {

// -1: follow the environment; 0 off; 1 on.
std::atomic<int> enabledSetting{-1};

// An unset variable leaves the cache off, and the match is exact: "ON" or "true " with a blank
// does not enable it.
bool environmentEnables() {
  const char* value = std::getenv("ZORVAK_DIGEST_CACHE");
  if (value == nullptr) return false;
  const std::string_view v(value);
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

// The file's layout, all integers little-endian:
//   magic (8 bytes) | version u32 | entry size u32 | entry count u64 | entries | XXH3-64 u64
// where the check value covers every byte before it. An entry is device u64, inode u64,
// size i64, last write i64 ns, change i64 ns, crc u16, sum u16, XXH3-128 (16 bytes).
constexpr char magic[8] = {'Z', 'V', 'K', 'D', 'I', 'G', 'S', '\n'};
// A file with another version is ignored on load, so a layout change that raises this number
// starts again with an empty cache.
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8;
// 60 bytes: five 8-byte fields, two 2-byte sums and the 16-byte hash. The offsets 0 to 44 in the
// constructor and in save() must agree with it.
constexpr std::size_t kEntrySize = 5 * 8 + 2 + 2 + 16;
constexpr std::size_t kTrailerSize = 8;
// Far more than the files of any search; a bigger file is not a cache of ours.
constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 26;

// Little-endian fields at fixed places, copied whole on a little-endian machine.
void putUnsigned(char* at, std::uint64_t value, std::size_t bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, bytes);
  } else {
    for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

std::uint64_t getUnsigned(const unsigned char* in, std::size_t bytes) {
  std::uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Only the low bytes are filled; the rest stay zero from the initialisation, so a 2-byte field
    // reads as 0 to 65535.
    std::memcpy(&value, in, bytes);
  } else {
    for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  }
  return value;
}

std::uint64_t hashOf(const DigestKey& key) {
  // An array of equal 8-byte parts has no padding, so equal keys hash equally. The hash only
  // places entries in memory and is not written to the file.
  const std::uint64_t parts[5] = {key.device, key.inode, static_cast<std::uint64_t>(key.size),
                                  static_cast<std::uint64_t>(key.writeNanoseconds),
                                  static_cast<std::uint64_t>(key.changeNanoseconds)};
  return XXH3_64bits(parts, sizeof parts);
}

// The whole contents of a regular file, or nothing.
std::string readWhole(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO at this path; the fstat below then turns away
  // whatever is not a regular file.
  layer::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto limit =
      static_cast<std::uint64_t>(kHeaderSize + kTrailerSize) + kMaxEntries * kEntrySize;
  // The size is bounded before the buffer is allocated, so an absurdly large file costs no memory.
  if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > limit) return {};
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    // End of file before the expected size means the file shrank meanwhile; a partial cache counts
    // as none.
    if (got <= 0) return {};
    have += static_cast<std::size_t>(got);
  }
  return bytes;
}

bool writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

bool digestCacheEnabled() {
  const int setting = enabledSetting.load();
  // Until setDigestCacheEnabled is called, the environment is asked afresh on each call.
  return setting < 0 ? environmentEnables() : setting == 1;
}

void setDigestCacheEnabled(bool enabled) { enabledSetting.store(enabled ? 1 : 0); }

std::string digestCachePath() {
  std::string base;
  // A relative directory is passed over, since the cache would then move with the current
  // directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return {};
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/zorvak/digests";
}

DigestCache::DigestCache(std::string path) : path_(std::move(path)) {
  const std::string bytes = readWhole(path_);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kHeaderSize + kTrailerSize || std::memcmp(data, magic, sizeof magic) != 0)
    return;
  const std::uint64_t count = getUnsigned(data + 16, 8);
  // The count is bounded before it is multiplied, so the product cannot overflow. The size must
  // then match exactly: two entries make 24 + 120 + 8 = 152 bytes.
  if (getUnsigned(data + 8, 4) != kFormatVersion || getUnsigned(data + 12, 4) != kEntrySize ||
      count > kMaxEntries || bytes.size() != kHeaderSize + count * kEntrySize + kTrailerSize)
    return;
  const std::size_t checked = bytes.size() - kTrailerSize;
  if (XXH3_64bits(data, checked) != getUnsigned(data + checked, 8)) return;

  loaded_.resize(static_cast<std::size_t>(count));
  const unsigned char* at = data + kHeaderSize;
  for (Entry& entry : loaded_) {
    entry.key.device = getUnsigned(at, 8);
    entry.key.inode = getUnsigned(at + 8, 8);
    entry.key.size = static_cast<LONGLONG>(getUnsigned(at + 16, 8));
    entry.key.writeNanoseconds = static_cast<long long>(getUnsigned(at + 24, 8));
    entry.key.changeNanoseconds = static_cast<long long>(getUnsigned(at + 32, 8));
    entry.digest.crc = static_cast<USHORT>(getUnsigned(at + 40, 2));
    entry.digest.sum = static_cast<USHORT>(getUnsigned(at + 42, 2));
    std::memcpy(entry.digest.xxh128, at + 44, sizeof entry.digest.xxh128);
    at += kEntrySize;
  }
  // A power of two lets a mask replace the division, and at least twice the entries keeps half the
  // slots free, so every probe meets an empty one and ends. 20 entries give 64 slots: 16 and 32
  // are below 40.
  std::size_t slotCount = 16;
  while (slotCount < 2 * loaded_.size()) slotCount *= 2;
  // ~0u marks an empty slot; no index reaches it, as kMaxEntries is far smaller.
  slots_.assign(slotCount, ~0u);
  for (std::uint32_t i = 0; i < loaded_.size(); ++i) {
    std::size_t at = hashOf(loaded_[i].key) & (slotCount - 1);
    while (slots_[at] != ~0u) {
      if (loaded_[slots_[at]].key == loaded_[i].key) break;  // a repeated key: the first stands
      at = (at + 1) & (slotCount - 1);
    }
    if (slots_[at] == ~0u) slots_[at] = i;
  }
  // One mark for each loaded entry, starting at zero. They are atomic because several threads may
  // mark entries while loaded_ itself is only read.
  used_ = std::make_unique<std::atomic<unsigned char>[]>(loaded_.size());
}

DigestCache::~DigestCache() = default;

bool DigestCache::findLoaded(const DigestKey& key, std::size_t& at) const {
  // Nothing was loaded, so there are no slots and the mask below would be meaningless.
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hashOf(key) & mask; slots_[slot] != ~0u; slot = (slot + 1) & mask) {
    if (loaded_[slots_[slot]].key == key) {
      at = slots_[slot];
      return true;
    }
  }
  return false;
}

bool DigestCache::lookup(const DigestKey& key, CachedDigest& out) {
  std::size_t at = 0;
  if (!findLoaded(key, at)) return false;
  out = loaded_[at].digest;
  // Relaxed order is enough: the mark stands alone and no other data is published through it.
  used_[at].store(askedAbout, std::memory_order_relaxed);
  return true;
}

bool DigestCache::lookup(const ReadHandle& file, CachedDigest& out) {
  return lookup(file.digestKey(), out);
}

void DigestCache::keep(const DigestKey& key, const CachedDigest& digest) {
  std::size_t at = 0;
  if (findLoaded(key, at)) {
    // The loaded entry already says the same, so marking it carries it into the next file without
    // a second copy.
    if (loaded_[at].digest == digest) {
      used_[at].store(askedAbout, std::memory_order_relaxed);
      return;
    }
    used_[at].store(replaced, std::memory_order_relaxed);
  }
  const std::lock_guard lock(newLock_);
  // Goes to new_ only, which lookup() does not search: the digest is found once a later cache has
  // loaded the saved file.
  new_.push_back({key, digest});
}

void DigestCache::keep(const ReadHandle& file, const CachedDigest& digest, ULONGLONG bytesRead) {
  const DigestKey& key = file.digestKey();
  if (key.size < 0 || bytesRead != static_cast<ULONGLONG>(key.size)) return;  // changed while read
  const long long settle = digestCacheSettleNanoseconds.load();
  // A file changed just before it was opened may change again within the same time stamp, and its
  // key would then not show it. With a settle time of 2 s, a file written at 10 s and opened at 11
  // s is not kept, but opened at 12 s it is. A stamp in the future gives a negative age and is not
  // kept either.
  if (file.openedNanoseconds() - key.changeNanoseconds < settle ||
      file.openedNanoseconds() - key.writeNanoseconds < settle)
    return;
  keep(key, digest);
}

bool DigestCache::save() const {
  if (path_.empty()) return false;
  // The digests read in this session, then the loaded entries asked about and not replaced. A
  // key kept twice (one file read by two threads at once) is written twice; a load takes the
  // first, and the next save drops the other.
  std::vector<const Entry*> kept;
  {
    const std::lock_guard lock(newLock_);
    for (const Entry& entry : new_) kept.push_back(&entry);
  }
  for (std::size_t i = 0; i < loaded_.size(); ++i)
    if (used_[i].load(std::memory_order_relaxed) == askedAbout) kept.push_back(&loaded_[i]);

  std::string bytes(kHeaderSize + kept.size() * kEntrySize + kTrailerSize, '\0');
  char* at = bytes.data();
  std::memcpy(at, magic, sizeof magic);
  putUnsigned(at + 8, kFormatVersion, 4);
  putUnsigned(at + 12, kEntrySize, 4);
  putUnsigned(at + 16, kept.size(), 8);
  at += kHeaderSize;
  for (const Entry* entry : kept) {
    putUnsigned(at, entry->key.device, 8);
    putUnsigned(at + 8, entry->key.inode, 8);
    putUnsigned(at + 16, static_cast<std::uint64_t>(entry->key.size), 8);
    putUnsigned(at + 24, static_cast<std::uint64_t>(entry->key.writeNanoseconds), 8);
    putUnsigned(at + 32, static_cast<std::uint64_t>(entry->key.changeNanoseconds), 8);
    putUnsigned(at + 40, entry->digest.crc, 2);
    putUnsigned(at + 42, entry->digest.sum, 2);
    std::memcpy(at + 44, entry->digest.xxh128, sizeof entry->digest.xxh128);
    at += kEntrySize;
  }
  // Computed last, over the finished header and entries, just as the constructor checks it.
  const std::size_t checked = bytes.size() - kTrailerSize;
  putUnsigned(bytes.data() + checked, XXH3_64bits(bytes.data(), checked), 8);

  const std::size_t slash = path_.rfind('/');
  if (slash == std::string::npos || slash == 0 || !layer::makeDirectories(path_.substr(0, slash)))
    return false;
  // In the same directory, hence on the same file system, so that rename can replace the old cache
  // in one step and a reader sees either the old file or the new one whole.
  std::string temporary = path_ + ".XXXXXX";
  layer::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return false;
  const bool written = writeWhole(fd.get(), bytes);
  // Closed by hand because close can still report a failed write; release() gives up the
  // descriptor so that it is not closed twice.
  const bool closed = ::close(fd.release()) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

DigestCacheSession::DigestCacheSession() {
  // cache_ stays null when the cache is off or has no path, and the destructor then saves nothing.
  if (!digestCacheEnabled()) return;
  std::string path = digestCachePath();
  if (!path.empty()) cache_ = std::make_unique<DigestCache>(std::move(path));
}

DigestCacheSession::~DigestCacheSession() {
  // A cache that cannot be written only costs the next search its reads.
  if (cache_) (void)cache_->save();
}

}  // namespace os2
