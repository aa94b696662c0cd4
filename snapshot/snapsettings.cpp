/*
 * Loads the settings records of two snapshots and merges them into a third that keeps a value only
 * where both agree. get2cfgs fills the globals cfg1 and cfg2 first, then runs a table of fields
 * and the drive array through the comparison, logging each difference.
 */
#include "snapshot/snapsettings.h"

#include <cstdio>
#include <cstring>

#include "os2/crt/crt.h"
#include "scan/work/workfiles.h"
#include "log/log.h"
#include "snapshot/snapfiles.h"

CFG cfg1;
CFG cfg2;
CFG cfg3;

namespace {

// The file is opened before the record is cleared, so a missing file leaves the earlier contents
// of `into` untouched.
LONG readsettings(PCSZ name, CFG& into) {
  crt::Stream file = openworkfile(name, "rb");
  if (!file) return 1;
  std::memset(&into, 0, sizeof into);
  const std::size_t got = std::fread(&into, 1, sizeof into, file.get());
  (void)got;  // a short file leaves the rest of the record 0
  return 0;
}

void compareone(LONG CFG::*field, PCSZ line) {
  if (cfg1.*field == cfg2.*field) {
    cfg3.*field = cfg1.*field;
  } else {
    plotnott(line);
    cfg3.*field = 0;
  }
}

}  // namespace

LONG get2cfgs() {
  // On either failure cfg3 keeps its old contents, and cfg1 may already be new.
  if (readsettings(kWfSnapcfg1, cfg1) != 0) return 1;
  if (readsettings(kWfSnapcfg2, cfg2) != 0) return 1;
  struct Compared {
    LONG CFG::*field;
    PCSZ line;
  };
  static constexpr Compared compared[] = {
      {&CFG::rootdirs, "Snapshot Options Differ; Root Directories\n"},
      {&CFG::os2dirs, "Snapshot Options Differ; \\OS2 Directories\n"},
      {&CFG::alldirs, "Snapshot Options Differ; All Directories\n"},
      {&CFG::incdesktop, "Snapshot Options Differ; Desktop\n"},
      {&CFG::incsysini, "Snapshot Options Differ; OS2 .INI\n"},
      {&CFG::incconfig, "Snapshot Options Differ; CONFIG.SYS\n"},
      {&CFG::incwinini, "Snapshot Options Differ; Others\n"},
      {&CFG::crcsnap, "Snapshot Options Differ; CRC on Snapshots\n"},
  };
  for (const Compared& c : compared) compareone(c.field, c.line);
  // Drives are compared one by one, so three differing drives log the same line three times.
  for (int n = 0; n < 26; ++n) {
    if (cfg1.incdrives[n] == cfg2.incdrives[n]) {
      cfg3.incdrives[n] = cfg1.incdrives[n];
    } else {
      plotnott("Snapshot Options Differ; Selected Drives\n");
      cfg3.incdrives[n] = 0;
    }
  }
  return 0;
}
