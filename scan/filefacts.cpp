/*
 * Gathers a file's size, attributes, last write and content checksums. chksumafile and
 * chksumachunk leave their results in gcrc and gchk, and dogetdateattr fills packhdr, while the
 * digest functions write their results only to objects the caller passes in. digestafile with a
 * scratch first asks the cache through a path query, then opens and reads the file, and falls back
 * to digestbypath when that open fails. The scratch carries its buffer from one file to the next.
 */
#include "scan/filefacts.h"

#include <xxhash.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "log/stripcr.h"
#include "scan/crc16.h"
#include "scan/crcstream.h"
#include "scan/packrec.h"
#include "scan/progress.h"

USHORT gcrc = 0;
USHORT gchk = 0;

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct XxhStateDeleter {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};

}  // namespace

// The CRC's high byte and the new byte choose the table entry, and the low byte moves up. For crc
// 0x1234 and byte 0x56 the index is 0x12 ^ 0x56 = 0x44, giving 0x3400 ^ crctttab[0x44].
USHORT updcrc(USHORT crc, BYTE byte) {
  return static_cast<USHORT>(((crc << 8) ^ crctttab[((crc >> 8) ^ byte) & 0xFF]) & 0xFFFF);
}

LONGLONG retfilesize(PCSZ path) {
  FILESTATUS3L info{};
  if (DosQueryPathInfo(path, FIL_STANDARDL, &info, sizeof info) != NO_ERROR) return -1;
  return info.cbFile;
}

LONG dogetdateattr(PCSZ path) {
  FILESTATUS3 info{};
  if (DosQueryPathInfo(path, FIL_STANDARD, &info, sizeof info) != NO_ERROR) return 1;
  packhdr.fattr = info.attrFile;
  setwritefields(packhdr, info.fdateLastWrite, info.ftimeLastWrite);
  return 0;
}

LONG chksumafile(PCSZ path) {
  const FileHandle file(crt::fopen(path, "rb"));
  if (!file) {
    gcrc = 0;
    gchk = 0;
    return 1;
  }
  const crc16::StreamTotals totals = crc16::checksumstream(file.get(), nullptr, 0);
  gcrc = totals.crc;
  gchk = totals.sum;
  return 0;
}

// Both globals are passed by reference as running values, so successive chunks give the result of
// one pass, provided both start at 0. The length check also keeps a negative len from becoming a
// huge size_t.
LONG chksumachunk(const BYTE* bytes, LONG len) {
  if (len > 0) crc16::checksumblock(gcrc, gchk, bytes, static_cast<std::size_t>(len));
  return 0;
}

LONG isgoodfile(PCSZ path) {
  const std::size_t length = strippedlength(path, std::strlen(path));
  // Past the drive letter, the colon and the first backslash.
  if (length < 3) return 0;
  // For "C:\EA DATA. SF" the rest is the 11 characters after the root, compared case-sensitively.
  // The three characters skipped here are not checked themselves.
  const std::string_view rest(path + 3, length - 3);
  // The third and ninth characters of the rest are not compared (both names hold spaces there).
  const auto matches = [rest](std::string_view name) {
    if (rest.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (i != 2 && i != 8 && rest[i] != name[i]) return false;
    return true;
  };
  return matches("EA DATA. SF") || matches("WP ROOT. SF") ? 1 : 0;
}

namespace {

void setfacts(PathFacts* facts, const FILESTATUS3L& info) {
  if (facts == nullptr) return;
  facts->known = true;
  facts->size = info.cbFile;
  facts->attributes = static_cast<BYTE>(info.attrFile);
  facts->writeDate = info.fdateLastWrite;
  facts->writeTime = info.ftimeLastWrite;
}

// The canonical form is big-endian whatever the processor, so digests compare byte for byte across
// machines.
void storexxh(ContentDigest* out, XXH3_state_t* xxh) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(xxh));
  static_assert(sizeof canonical.digest == sizeof ContentDigest{}.xxh128);
  std::memcpy(out->xxh128, canonical.digest, sizeof out->xxh128);
}

// The plain steps: a path query, then an open of the stream.
DigestStatus digestbypath(PCSZ path, ContentDigest* out, PathFacts* facts) {
  *out = ContentDigest{};
  if (facts != nullptr) *facts = PathFacts{};
  FILESTATUS3L info{};
  if (DosQueryPathInfo(path, FIL_STANDARDL, &info, sizeof info) != NO_ERROR)
    return DigestStatus::noInfo;
  setfacts(facts, info);

  const FileHandle file(crt::fopen(path, "rb"));
  if (!file) {
    out->size = info.cbFile;
    return DigestStatus::unreadable;
  }
  const std::unique_ptr<XXH3_state_t, XxhStateDeleter> xxh(XXH3_createState());
  if (!xxh) {
    out->size = info.cbFile;
    return DigestStatus::unreadable;
  }
  XXH3_128bits_reset(xxh.get());
  // A negative size would turn into a huge unsigned value, so it becomes 0, which checksumstream
  // takes as unknown.
  const ULONGLONG hint = info.cbFile > 0 ? static_cast<ULONGLONG>(info.cbFile) : 0;
  const crc16::StreamTotals totals = crc16::checksumstream(file.get(), xxh.get(), hint);

  out->crc = totals.crc;
  out->sum = totals.sum;
  // The count really read, which can differ from info.cbFile when the file changes or a read
  // fails.
  out->size = static_cast<LONGLONG>(totals.bytes);
  storexxh(out, xxh.get());
  return DigestStatus::ok;
}

}  // namespace

DigestStatus digestafile(PCSZ path, ContentDigest* out) { return digestbypath(path, out, nullptr); }

void settledates(PathFacts& facts) {
  if (!facts.datesPending) return;
  os2::DosSplitLastWrite(facts.writeSeconds, facts.writeDate, facts.writeTime);
  facts.datesPending = false;
}

namespace {

void noteopened(DigestScratch& scratch, const os2::DigestKey& key, bool changed) {
  if (!scratch.notesOpened) return;
  scratch.hasOpened = true;
  scratch.opened.device = key.device;
  scratch.opened.inode = key.inode;
  scratch.opened.writeNs = key.writeNanoseconds;
  scratch.opened.changed = changed;
}

// The cache's digest of the file `path` names, found by one query of the path and no open;
// false when the cache holds nothing for the file as it is now.
bool digestfromcache(PCSZ path, os2::InfoDates dates, ContentDigest* out, PathFacts* facts,
                     DigestScratch& scratch) {
  FILESTATUS3L info{};
  os2::FileMark mark;
  os2::DigestKey key;
  os2::CachedDigest cached;
  // The lookup runs only with a key from a successful query. On false, out and facts are still
  // untouched, and digestafile goes on to open the file.
  if (os2::DosQueryPathDigestKey(path, scratch.drives, info, mark, key, dates) != NO_ERROR ||
      !scratch.cache->lookup(key, cached))
    return false;
  noteopened(scratch, key, false);
  *out = ContentDigest{};
  out->crc = cached.crc;
  out->sum = cached.sum;
  out->size = info.cbFile;
  std::memcpy(out->xxh128, cached.xxh128, sizeof out->xxh128);
  if (facts != nullptr) {
    *facts = PathFacts{};
    setfacts(facts, info);
    facts->marked = true;
    facts->writeSeconds = mark.writeSeconds;
    facts->datesPending = dates == os2::InfoDates::none;
  }
  return true;
}

}  // namespace

DigestStatus digestafile(PCSZ path, ContentDigest* out, PathFacts* facts, DigestScratch& scratch) {
  const os2::InfoDates dates = scratch.deferdates ? os2::InfoDates::none : os2::InfoDates::all;
  // Reset first, because the scratch is reused and the plain steps never set it; otherwise the
  // note on an earlier file would seem to belong to this one.
  scratch.hasOpened = false;
  // A file the cache knows needs no open: its key comes from a query of the path, which is
  // what the plain steps ask too.
  if (scratch.cache != nullptr && scratch.cache->loadedCount() > 0 &&
      digestfromcache(path, dates, out, facts, scratch))
    return DigestStatus::ok;
  os2::ReadHandle file;
  FILESTATUS3L info{};
  os2::FileMark mark;
  if (os2::DosOpenReadInfo(path, scratch.drives, file, info, &mark, dates) != NO_ERROR)
    return digestbypath(path, out, facts);
  // Created before out and facts are filled. If it fails, digestbypath starts over and makes its
  // own attempt.
  const std::unique_ptr<XXH3_state_t, XxhStateDeleter> xxh(XXH3_createState());
  if (!xxh) return digestbypath(path, out, facts);
  *out = ContentDigest{};
  if (facts != nullptr) *facts = PathFacts{};
  setfacts(facts, info);
  if (facts != nullptr) {
    facts->marked = true;
    facts->writeSeconds = mark.writeSeconds;
    facts->datesPending = dates == os2::InfoDates::none;
  }
  // This lookup goes by the open file and, unlike the first, does not depend on loadedCount. A hit
  // returns before countbytesread, so its bytes are not counted as read.
  if (os2::CachedDigest cached; scratch.cache != nullptr && scratch.cache->lookup(file, cached)) {
    out->crc = cached.crc;
    out->sum = cached.sum;
    out->size = info.cbFile;
    std::memcpy(out->xxh128, cached.xxh128, sizeof out->xxh128);
    noteopened(scratch, file.digestKey(), false);
    return DigestStatus::ok;
  }
  XXH3_128bits_reset(xxh.get());

  // One byte more than the expected size lets the first read take the whole file; the next
  // read meets its end.
  std::size_t want = crc16::kStreamBlock;
  // A 10,000-byte file asks for 10,001 bytes, and a 100-byte file for the minimum of 4,096. A size
  // of 262,144 or more, or a negative one, keeps the full block.
  if (info.cbFile >= 0 && static_cast<ULONGLONG>(info.cbFile) < crc16::kStreamBlock)
    want = static_cast<std::size_t>(info.cbFile) + 1;
  if (want < 4096) want = 4096;
  // The buffer is replaced only when too small. Its old contents are not needed, so nothing is
  // copied.
  if (scratch.capacity < want) {
    scratch.buffer = std::make_unique_for_overwrite<BYTE[]>(want);
    scratch.capacity = want;
  }
  BYTE* const buffer = scratch.buffer.get();
  // Can exceed want, since a buffer grown for an earlier, larger file is used up to one block.
  const std::size_t room =
      scratch.capacity < crc16::kStreamBlock ? scratch.capacity : crc16::kStreamBlock;
  ULONGLONG bytes = 0;
  USHORT crc = 0, sum = 0;
  // A read error ends the checksum there, as the end of the file does.
  for (long got; (got = file.read(buffer, room)) > 0;) {
    const auto n = static_cast<std::size_t>(got);
    crc16::checksumblock(crc, sum, buffer, n);
    XXH3_128bits_update(xxh.get(), buffer, n);
    bytes += n;
  }
  // Asked of the descriptor after its last read: no walk of the path.
  if (scratch.notesOpened) noteopened(scratch, file.digestKey(), file.changedSinceOpen());
  file.close();
  countbytesread(bytes);
  out->crc = crc;
  out->sum = sum;
  out->size = static_cast<LONGLONG>(bytes);
  storexxh(out, xxh.get());
  if (scratch.cache != nullptr) {
    os2::CachedDigest read;
    read.crc = crc;
    read.sum = sum;
    std::memcpy(read.xxh128, out->xxh128, sizeof read.xxh128);
    scratch.cache->keep(file, read, bytes);
  }
  return DigestStatus::ok;
}
