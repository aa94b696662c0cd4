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

// Process-wide: the layer's guard against the file system's timestamp granularity, the same
// for every cache and every search; only tests lower it. (Whether a search uses the cache is
// its own: the caller's choice or the platform's setting, handed to its DigestCacheSession.)
std::atomic<long long> digestCacheSettleNanoseconds{2'000'000'000LL};

namespace {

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
constexpr char kMagic[8] = {'Z', 'V', 'K', 'D', 'I', 'G', 'S', '\n'};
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

constexpr std::size_t kKeySize = 5 * 8;
// Entries read or written at a time when the whole file is gone through.
constexpr std::size_t kChunkEntries = 8192;
// The digests kept in a session that are held in memory before they go to the unnamed file.
constexpr std::size_t kNewBytesHeld = kChunkEntries * kEntrySize;

// The key's bytes as an entry of the file begins with them.
void encodeKey(const DigestKey& key, unsigned char* out) {
  char* at = reinterpret_cast<char*>(out);
  putUnsigned(at, key.device, 8);
  putUnsigned(at + 8, key.inode, 8);
  putUnsigned(at + 16, static_cast<std::uint64_t>(key.size), 8);
  putUnsigned(at + 24, static_cast<std::uint64_t>(key.writeNanoseconds), 8);
  putUnsigned(at + 32, static_cast<std::uint64_t>(key.changeNanoseconds), 8);
}

void encodeEntry(const DigestKey& key, const CachedDigest& digest, unsigned char* out) {
  encodeKey(key, out);
  char* at = reinterpret_cast<char*>(out);
  putUnsigned(at + 40, digest.crc, 2);
  putUnsigned(at + 42, digest.sum, 2);
  std::memcpy(at + 44, digest.xxh128, sizeof digest.xxh128);
}

CachedDigest decodeDigest(const unsigned char* entry) {
  CachedDigest digest;
  digest.crc = static_cast<USHORT>(getUnsigned(entry + 40, 2));
  digest.sum = static_cast<USHORT>(getUnsigned(entry + 42, 2));
  std::memcpy(digest.xxh128, entry + 44, sizeof digest.xxh128);
  return digest;
}

std::uint64_t hashOfKeyBytes(const unsigned char* key) { return XXH3_64bits(key, kKeySize); }

// What the table holds of a loaded entry: the high half of its key's hash, to pass over other
// keys without reading them back, and the low half of the whole entry's hash, to notice an
// entry that is no longer what was loaded.
constexpr std::uint64_t kKeyHalf = 0xFFFFFFFF00000000ULL;
std::uint64_t entryCheck(const unsigned char* entry) {
  return XXH3_64bits(entry, kEntrySize) & ~kKeyHalf;
}

// Exactly `size` bytes at `offset`, or false.
bool readAt(int fd, unsigned char* out, std::size_t size, std::uint64_t offset) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = ::pread(fd, out + have, size - have, static_cast<off_t>(offset + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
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

struct HashStateDeleter {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};
using HashState = std::unique_ptr<XXH3_state_t, HashStateDeleter>;

HashState newHashState() {
  HashState state(XXH3_createState());
  if (state) XXH3_64bits_reset(state.get());
  return state;
}

// Writes a file through a buffer of bounded size, hashing every byte it writes.
class CheckedWriter {
 public:
  CheckedWriter(int fd, XXH3_state_t* state) : fd_(fd), state_(state) {
    buffer_.reserve(kBufferSize);
  }
  void put(const void* bytes, std::size_t size) {
    XXH3_64bits_update(state_, bytes, size);
    buffer_.append(static_cast<const char*>(bytes), size);
    if (buffer_.size() >= kBufferSize) flush();
  }
  bool finish() {
    flush();
    return ok_;
  }

 private:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  void flush() {
    if (ok_ && !writeWhole(fd_, buffer_)) ok_ = false;
    buffer_.clear();
  }
  int fd_;
  XXH3_state_t* state_;
  std::string buffer_;
  bool ok_ = true;
};

}  // namespace

bool digestCacheEnabled() { return environmentEnables(); }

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
  if (load()) return;
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  loadedCount_ = 0;
  std::vector<std::uint64_t>().swap(hashes_);
  std::vector<std::uint32_t>().swap(slots_);
}

// Goes through the file once, a chunk at a time, keeping a hash of each entry's key.
bool DigestCache::load() {
  file_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (file_ < 0) return false;
  struct stat st {};
  if (::fstat(file_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto limit =
      static_cast<std::uint64_t>(kHeaderSize + kTrailerSize) + kMaxEntries * kEntrySize;
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  if (st.st_size <= 0 || fileSize > limit || fileSize < kHeaderSize + kTrailerSize) return false;
  unsigned char header[kHeaderSize];
  if (!readAt(file_, header, kHeaderSize, 0) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
    return false;
  const std::uint64_t count = getUnsigned(header + 16, 8);
  if (getUnsigned(header + 8, 4) != kFormatVersion || getUnsigned(header + 12, 4) != kEntrySize ||
      count > kMaxEntries || fileSize != kHeaderSize + count * kEntrySize + kTrailerSize)
    return false;

  const HashState state = newHashState();
  if (!state) return false;
  XXH3_64bits_update(state.get(), header, kHeaderSize);
  // Every entry goes in, in the file's order, so that of entries of one key the first is the
  // one a probe meets first.
  std::size_t slotCount = 16;
  while (slotCount < count + count / 2) slotCount *= 2;
  slots_.assign(slotCount, ~0u);
  hashes_.reserve(static_cast<std::size_t>(count));
  std::vector<unsigned char> chunk(kChunkEntries * kEntrySize);
  for (std::uint64_t done = 0; done < count;) {
    const auto entries =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunkEntries, count - done));
    if (!readAt(file_, chunk.data(), entries * kEntrySize, kHeaderSize + done * kEntrySize))
      return false;
    XXH3_64bits_update(state.get(), chunk.data(), entries * kEntrySize);
    for (std::size_t i = 0; i < entries; ++i) {
      const unsigned char* entry = chunk.data() + i * kEntrySize;
      const std::uint64_t keyHash = hashOfKeyBytes(entry);
      std::size_t at = keyHash & (slotCount - 1);
      while (slots_[at] != ~0u) at = (at + 1) & (slotCount - 1);
      slots_[at] = static_cast<std::uint32_t>(hashes_.size());
      hashes_.push_back((keyHash & kKeyHalf) | entryCheck(entry));
    }
    done += entries;
  }
  unsigned char trailer[kTrailerSize];
  if (!readAt(file_, trailer, kTrailerSize, fileSize - kTrailerSize)) return false;
  loadedCheck_ = getUnsigned(trailer, 8);
  if (XXH3_64bits_digest(state.get()) != loadedCheck_) return false;

  loadedCount_ = hashes_.size();
  used_ = std::make_unique<std::atomic<unsigned char>[]>(loadedCount_);
  return true;
}

DigestCache::~DigestCache() {
  if (file_ >= 0) ::close(file_);
  if (newFile_ >= 0) ::close(newFile_);
}

bool DigestCache::findLoaded(const DigestKey& key, std::size_t& at, CachedDigest& digest) const {
  if (slots_.empty()) return false;
  unsigned char wanted[kKeySize];
  encodeKey(key, wanted);
  const std::uint64_t hash = hashOfKeyBytes(wanted);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask; slots_[slot] != ~0u; slot = (slot + 1) & mask) {
    const std::uint32_t index = slots_[slot];
    if ((hashes_[index] & kKeyHalf) != (hash & kKeyHalf)) continue;
    unsigned char entry[kEntrySize];
    if (!readAt(file_, entry, kEntrySize, kHeaderSize + std::uint64_t{index} * kEntrySize))
      return false;
    if (std::memcmp(entry, wanted, kKeySize) != 0) continue;
    if (entryCheck(entry) != (hashes_[index] & ~kKeyHalf)) return false;  // changed since loaded
    at = index;
    digest = decodeDigest(entry);
    return true;
  }
  return false;
}

bool DigestCache::lookup(const DigestKey& key, CachedDigest& out) {
  std::size_t at = 0;
  CachedDigest found;
  if (!findLoaded(key, at, found)) return false;
  out = found;
  used_[at].store(askedAbout, std::memory_order_relaxed);
  return true;
}

bool DigestCache::lookup(const ReadHandle& file, CachedDigest& out) {
  return lookup(file.digestKey(), out);
}

void DigestCache::keep(const DigestKey& key, const CachedDigest& digest) {
  std::size_t at = 0;
  CachedDigest found;
  if (findLoaded(key, at, found)) {
    if (found == digest) {
      used_[at].store(askedAbout, std::memory_order_relaxed);
      return;
    }
    used_[at].store(replaced, std::memory_order_relaxed);
  }
  unsigned char bytes[kEntrySize];
  encodeEntry(key, digest, bytes);
  const std::lock_guard lock(newLock_);
  newBytes_.append(reinterpret_cast<const char*>(bytes), kEntrySize);
  ++newCount_;
  if (newBytes_.size() < kNewBytesHeld) return;
  if (!newFileTried_) {
    newFileTried_ = true;
    const std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash != 0 &&
        layer::makeDirectories(path_.substr(0, slash))) {
      std::string name = path_ + ".XXXXXX";
      newFile_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (newFile_ >= 0) ::unlink(name.c_str());
      newFileWritable_ = newFile_ >= 0;
    }
  }
  if (!newFileWritable_) return;  // held in memory, then
  std::string_view rest(newBytes_);
  while (!rest.empty()) {
    const ssize_t put =
        ::pwrite(newFile_, rest.data(), rest.size(),
                 static_cast<off_t>(newFileBytes_ + (newBytes_.size() - rest.size())));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      newFileWritable_ = false;  // what it holds so far stays good
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  newFileBytes_ += newBytes_.size();
  newBytes_.clear();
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
  const std::size_t slash = path_.rfind('/');
  if (slash == std::string::npos || slash == 0 || !layer::makeDirectories(path_.substr(0, slash)))
    return false;
  std::string temporary = path_ + ".XXXXXX";
  layer::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return false;
  const auto discard = [&temporary] {
    ::unlink(temporary.c_str());
    return false;
  };

  // The digests read in this session, then the loaded entries asked about and not replaced,
  // copied from the loaded file. A key kept twice (one file read by two threads at once) is
  // written twice; a load takes the first, and the next save drops the other.
  const std::lock_guard lock(newLock_);
  std::uint64_t count = newCount_;
  for (std::size_t i = 0; i < loadedCount_; ++i)
    if (used_[i].load(std::memory_order_relaxed) == askedAbout) ++count;

  const HashState state = newHashState();
  const HashState loadedState = newHashState();
  if (!state || !loadedState) return discard();
  CheckedWriter out(fd.get(), state.get());
  char header[kHeaderSize];
  std::memcpy(header, kMagic, sizeof kMagic);
  putUnsigned(header + 8, kFormatVersion, 4);
  putUnsigned(header + 12, kEntrySize, 4);
  putUnsigned(header + 16, count, 8);
  out.put(header, kHeaderSize);
  if (newFileBytes_ > 0) {
    std::vector<unsigned char> chunk(kChunkEntries * kEntrySize);
    for (std::uint64_t done = 0; done < newFileBytes_;) {
      const auto size =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), newFileBytes_ - done));
      if (!readAt(newFile_, chunk.data(), size, done)) return discard();
      out.put(chunk.data(), size);
      done += size;
    }
  }
  out.put(newBytes_.data(), newBytes_.size());
  if (loadedCount_ > 0) {
    // The loaded file is read through once more, its check value taken again, so that a file
    // changed in place since loading is not copied.
    unsigned char loadedHeader[kHeaderSize];
    if (!readAt(file_, loadedHeader, kHeaderSize, 0)) return discard();
    XXH3_64bits_update(loadedState.get(), loadedHeader, kHeaderSize);
    std::vector<unsigned char> chunk(kChunkEntries * kEntrySize);
    for (std::size_t done = 0; done < loadedCount_;) {
      const std::size_t entries = std::min(kChunkEntries, loadedCount_ - done);
      if (!readAt(file_, chunk.data(), entries * kEntrySize,
                  kHeaderSize + std::uint64_t{done} * kEntrySize))
        return discard();
      XXH3_64bits_update(loadedState.get(), chunk.data(), entries * kEntrySize);
      for (std::size_t i = 0; i < entries; ++i)
        if (used_[done + i].load(std::memory_order_relaxed) == askedAbout)
          out.put(chunk.data() + i * kEntrySize, kEntrySize);
      done += entries;
    }
    if (XXH3_64bits_digest(loadedState.get()) != loadedCheck_) return discard();
  }
  char trailer[kTrailerSize];
  putUnsigned(trailer, XXH3_64bits_digest(state.get()), 8);
  const bool written =
      out.finish() && writeWhole(fd.get(), std::string_view(trailer, kTrailerSize));
  const bool closed = ::close(fd.release()) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path_.c_str()) != 0) return discard();
  return true;
}

DigestCacheSession::DigestCacheSession(bool enabled) {
  if (!enabled) return;
  std::string path = digestCachePath();
  if (!path.empty()) cache_ = std::make_unique<DigestCache>(std::move(path));
}

DigestCacheSession::~DigestCacheSession() {
  // A cache that cannot be written only costs the next search its reads.
  if (cache_) (void)cache_->save();
}

}  // namespace os2
