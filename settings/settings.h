// The settings record, the work directory and the drive probe. Everything here lives in
// memory from start-up to exit; nothing is read from or written to disk.
#pragma once

#include "os2/os2def.h"

#include <atomic>
#include <cstddef>

// The settings record: 37 signed 32-bit fields in this order, a stored format of the
// snapshot engine. Only incdrives and idletime take part in the searches.
struct CFG {
  LONG rootdirs;
  LONG os2dirs;
  LONG alldirs;
  LONG incdesktop;
  LONG incsysini;
  LONG incconfig;
  LONG incwinini;
  LONG incdrives[26];  // entry n: drive n (1 = A: .. 25 = Y:) is searched; 0, 1, 2 stay 0
  LONG maxsnaps;
  LONG cursnap;
  LONG idletime;  // 1: the name search runs at idle-time priority
  LONG crcsnap;
};
static_assert(sizeof(CFG) == 148);
static_assert(offsetof(CFG, rootdirs) == 0 && offsetof(CFG, incwinini) == 24);
static_assert(offsetof(CFG, incdrives) == 28 && offsetof(CFG, maxsnaps) == 132);
static_assert(offsetof(CFG, cursnap) == 136 && offsetof(CFG, idletime) == 140);
static_assert(offsetof(CFG, crcsnap) == 144);

extern CFG cfg;
extern LONG availdrives[27];  // entry n: drive n answered the probe at start-up (3..26)
extern LONG locwdrivenum;     // current drive at start-up
extern CHAR locwdrivenam[8];  // its root, e.g. "C:\"
extern CHAR locwpath[500];    // current drive and directory, e.g. "C:\WORK\LISTS" or "C:\"
extern CHAR ptemp[200];       // the work directory, fixed at start-up; empty when unusable

// The main thread writes cfg while a worker reads it, with no lock: each field is one whole
// 32-bit value. The fields stay plain LONGs so that the record keeps its layout; a field that
// another thread may be writing is read and written through these, which make the access
// atomic (relaxed: a reader needs the old or the new value, no ordering with anything else).
static_assert(std::atomic_ref<LONG>::is_always_lock_free);
static_assert(alignof(LONG) >= std::atomic_ref<LONG>::required_alignment);
inline LONG readsetting(const LONG& field) {
  return std::atomic_ref<LONG>(const_cast<LONG&>(field)).load(std::memory_order_relaxed);
}
inline void writesetting(LONG& field, LONG value) {
  std::atomic_ref<LONG>(field).store(value, std::memory_order_relaxed);
}

// Start-up, before anything else: the work directory from the current directory, then the
// defaults. Returns 0.
LONG getconfig();
// locwdrivenum, locwdrivenam and locwpath from the current drive and directory; 1 when the
// current directory cannot be read (locwpath then keeps its content), else 0.
LONG getcwdir();
// locwdrivenum <- the current drive; 1, leaving it unchanged, when that cannot be read.
LONG getcwdrive();
// The defaults: every available drive C: to Y: selected, idle-time priority on. Returns 0.
LONG initconfig();
// availdrives from a probe of drives 3 (C:) to 26 (Z:); A: and B: are never probed.
LONG enumdrives();
// 0 when drive n answers the probe, 1 when it does not.
LONG getalldrives(LONG n);
// After the dialogs changed cfg: reads the current directory again. Writes nothing to disk
// and never touches ptemp. Returns 0.
LONG setconfig();
