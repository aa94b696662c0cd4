// The packed file record: the fixed 308-byte description of one file (path, attributes,
// last-write date and time, size, checksums) that packing writes to PACKED.LST and every later
// step reads back. Integers are little-endian; the struct is the on-disk layout byte for byte.
#pragma once

#include <bit>
#include <cstddef>

#include "os2/dos/dos.h"
#include "os2/os2def.h"

struct PackRec {
  char fpath[CCHMAXPATH];  // zero-terminated full path, at most 259 characters
  ULONG fattr;             // attribute word (FILE_READONLY, FILE_HIDDEN, ... FILE_ARCHIVED)
  USHORT fyear;            // last write: years since 1980
  USHORT fmonth;           // 1..12
  USHORT fday;             // 1..31
  USHORT fhour;            // 0..23
  USHORT fminute;          // 0..59
  USHORT ftwosecs;         // 0..29, seconds divided by two
  ULONG easize;            // length of extended-attribute data after the record
  ULONG fsize;             // size in bytes, saturated at 4294967295
  ULONG fmark;             // always kPackFmark
  ULONG dirflag;           // record kind, see packdirflag*
  ULONG crc;               // CRC-16 of the contents, zero-extended
  ULONG chksum;            // 16-bit byte sum of the contents, zero-extended
  ULONG eacrc;             // CRC of the extended-attribute data
  ULONG eachksum;          // byte sum of the extended-attribute data
};

constexpr ULONG kPackRecSize = 308;
constexpr ULONG kPackFmark = 165;
constexpr ULONG kPackDirFlagDir = 1;
constexpr ULONG kPackDirFlagFile = 2;
constexpr ULONG kPackDirFlagNoData = 32768;
constexpr ULONG kPackDirFlagPlainFile = kPackDirFlagFile + kPackDirFlagNoData;  // 32770

static_assert(std::endian::native == std::endian::little,
              "packed records are written as they lie in memory");
static_assert(sizeof(PackRec) == kPackRecSize);
static_assert(offsetof(PackRec, fpath) == 0);
static_assert(offsetof(PackRec, fattr) == 260);
static_assert(offsetof(PackRec, fyear) == 264);
static_assert(offsetof(PackRec, fmonth) == 266);
static_assert(offsetof(PackRec, fday) == 268);
static_assert(offsetof(PackRec, fhour) == 270);
static_assert(offsetof(PackRec, fminute) == 272);
static_assert(offsetof(PackRec, ftwosecs) == 274);
static_assert(offsetof(PackRec, easize) == 276);
static_assert(offsetof(PackRec, fsize) == 280);
static_assert(offsetof(PackRec, fmark) == 284);
static_assert(offsetof(PackRec, dirflag) == 288);
static_assert(offsetof(PackRec, crc) == 292);
static_assert(offsetof(PackRec, chksum) == 296);
static_assert(offsetof(PackRec, eacrc) == 300);
static_assert(offsetof(PackRec, eachksum) == 304);

// The last-write date and time fields of `record`, from the platform's date and time.
inline void setwritefields(PackRec& record, const FDATE& date, const FTIME& time) {
  record.fyear = date.year;
  record.fmonth = date.month;
  record.fday = date.day;
  record.fhour = time.hours;
  record.fminute = time.minutes;
  record.ftwosecs = time.twosecs;
}

// The record being built. Packing fills it afresh for every file; dogetdateattr stores the
// attribute word and the date and time fields into it. Used by the search worker only.
extern PackRec packhdr;

// A 64-bit size as the 32-bit fsize field holds it: 0 for an unreadable size (negative),
// 4294967295 for anything that does not fit.
ULONG packfsize(LONGLONG size);
