// The facts of one file that the searches need: its size, its attributes and last-write date
// and time, a CRC-16/XMODEM and 16-bit byte sum of its contents; and the test for the two root
// files packing skips.
#pragma once

#include <cstddef>
#include <memory>

#include "os2/dos/dos.h"
#include "os2/dos/openinfo.h"
#include "os2/os2def.h"
#include "scan/crctable.h"  // crctttab, the CRC table

// CRC and byte sum of the last checksum. chksumafile sets both; chksumachunk continues from
// them. Used by the search worker only.
extern USHORT gcrc;
extern USHORT gchk;

// The file's real size in bytes, or -1 when its information cannot be read.
LONGLONG retfilesize(PCSZ path);

// Stores the attribute word and the last-write date and time into packhdr and returns 0;
// returns 1 and stores nothing when the information cannot be read.
LONG dogetdateattr(PCSZ path);

// Sets gcrc and gchk to the CRC and byte sum of the file's contents and returns 0; sets both to
// 0 and returns 1 when the file cannot be opened. A read error midway ends the checksum there
// (the pair covers the bytes read) and still returns 0.
LONG chksumafile(PCSZ path);

// Continues gcrc and gchk over the first len bytes (nothing for len <= 0). Returns 0.
LONG chksumachunk(const BYTE* bytes, LONG len);

// One step of the CRC: the running CRC updated by one byte.
USHORT updcrc(USHORT crc, BYTE byte);

// 1 when the path (line end allowed) names EA DATA. SF or WP ROOT. SF in a drive's root (the
// third character after the root is not compared), else 0.
LONG isgoodfile(PCSZ path);

// Everything the search by content needs from one read of a file.
struct ContentDigest {
  USHORT crc;       // CRC-16/XMODEM of the bytes read
  USHORT sum;       // 16-bit byte sum of the bytes read
  LONGLONG size;    // bytes actually read (the path info's size when unreadable)
  BYTE xxh128[16];  // XXH3-128 in canonical form: big-endian high 64 bits, then low 64 bits
};

enum class DigestStatus {
  ok,          // the file was read to its end (or to a read error)
  noInfo,      // its information could not be read: crc 0, sum 0, size 0, xxh128 all zero
  unreadable,  // it could not be opened: crc 0, sum 0, xxh128 all zero, size from its info
};

// Thread-safe: touches no global state, may run on several threads at once.
DigestStatus digestafile(PCSZ path, ContentDigest* out);

// The facts of a file that packing records, as its path information gave them. Kept for
// every listed file, so packed small.
struct PathFacts {
  LONGLONG size = 0;           // real size from the information, not the bytes read
  long long writeSeconds = 0;  // the last write as the system keeps it, when marked
  FDATE writeDate{};
  FTIME writeTime{};
  BYTE attributes = 0;
  bool known : 1 = false;   // false: the information could not be read, all the rest is 0
  bool marked : 1 = false;  // the facts came from an open descriptor, writeSeconds is set
  // writeDate and writeTime are still 0, to be derived from writeSeconds by settledates.
  bool datesPending : 1 = false;
  // The mark the file had when the facts were taken; meaningful when marked.
  os2::FileMark mark() const { return {size, writeSeconds, (attributes & FILE_READONLY) == 0}; }
};

// What the open that read a file told of it, for a caller that records which file it read:
// the file's identity and last write as it was opened, and whether it changed while it was
// read.
struct OpenedFile {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long writeNs = 0;  // last write, nanoseconds since the epoch
  bool changed = false;
};

// What a run of digests on one thread reuses: the drives' open directories and the read buffer;
// and the digest cache the run may take digests from and keep them in (none: every file read).
struct DigestScratch {
  os2::DriveDirectories drives;
  std::unique_ptr<BYTE[]> buffer;
  std::size_t capacity = 0;
  os2::DigestCache* cache = nullptr;
  // Facts from an open descriptor come with their dates pending (see PathFacts), for a caller
  // that digests on many threads and settles the dates on one.
  bool deferdates = false;
  // With notesOpened, each digest that came from the file itself (its open, or the cache's
  // query of its key) leaves what that told of the file in `opened`, and hasOpened true; one
  // taken by the plain steps (links, paths that leave their drive) leaves hasOpened false.
  bool notesOpened = false;
  bool hasOpened = false;
  OpenedFile opened;
};

// Gives pending facts their last-write date and time, exactly as the query would have.
void settledates(PathFacts& facts);

// The same digest and status as digestafile, and the file's facts besides, with one open, one
// fstat, the reads and one close for a regular file: the facts (and their mark) come from the
// open descriptor.
// Whatever that open cannot do is left to the steps of digestafile, so links, paths that leave
// their drive and unreadable files end exactly as there. With a cache in the scratch, a file
// whose every key field matches an entry is not read: its digest and size come from the entry
// and the open descriptor. For one thread per scratch.
DigestStatus digestafile(PCSZ path, ContentDigest* out, PathFacts* facts, DigestScratch& scratch);
