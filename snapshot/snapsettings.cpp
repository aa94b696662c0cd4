#include "snapshot/snapsettings.h"

#include <cstdio>
#include <cstring>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/wps/wps.h"
#include "scan/filefacts.h"
#include "scan/workfiles.h"
#include "log/log.h"
#include "snapshot/snaparchive.h"
#include "snapshot/snapdiffs.h"
#include "snapshot/snapfiles.h"
#include "snapshot/snappack.h"

CFG cfg1;
CFG cfg2;
CFG cfg3;

namespace {

APIRET (*builddtsleep)(ULONG) = nullptr;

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

// Packs each line of a list with `pack` into the open DIFFPK2.LST.
void packlist(PCSZ name, LONG (*pack)(PCSZ line)) {
  crt::Stream list = openworkfile(name, "rb");
  if (!list) return;
  char line[difflinesize];
  while (std::fgets(line, sizeof line, list.get()) != nullptr) pack(line);
}

}  // namespace

void setbuilddtsleep(APIRET (*sleep)(ULONG msec)) { builddtsleep = sleep; }

LONG getalldiffs() {
  unpacktemp1();
  unpacktemp2();
  return get2cfgs();
}

LONG get2cfgs() {
  if (readsettings("SNAPCFG1.LST", cfg1) != 0) return 1;
  if (readsettings("SNAPCFG2.LST", cfg2) != 0) return 1;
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

LONG dodiffpack2() {
  crt::Stream output = openworkfile("DIFFPK2.LST", "wb");
  if (!output) return 1;
  setpackoutput(output.get());
  packlist("DIFFDS2.LST", packdirinfo);
  packlist("DIFFFS2.LST", packfileinfo);
  setpackoutput(nullptr);
  return 0;
}

LONG builddt() {
  workpath done;
  if (getworkpath(done, wfdonejnk) != 0) return 0;
  DosDelete(done);
  const HOBJECT object =
      WinCreateObject(desktoplistclass, "Zorvak Desktop List", "", "<WP_DESKTOP>", CO_FAILIFEXISTS);
  WinOpenObject(object, OPEN_SETTINGS, FALSE);
  for (ULONG step = 0; step < builddtsteps; ++step) {
    if (builddtsleep != nullptr)
      builddtsleep(1000);
    else
      DosSleep(1000);
    if (retfilesize(done) > 1) break;
  }
  WinDestroyObject(object);
  return 0;
}
