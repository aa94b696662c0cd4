// The settings record, the work directory and the drive probe.
#include "settings/settings.h"

#include "os2/dos/dos.h"
#include "os2/dos/drives.h"

#include <cstdio>
#include <cstring>

CFG cfg{};
LONG availdrives[27]{};
LONG locwdrivenum = 0;
CHAR locwdrivenam[8]{};
CHAR locwpath[500]{};
CHAR ptemp[200]{};

namespace {

// Copies `text` into `out` of `size` bytes when it fits with its terminator.
bool copyIfFits(CHAR* out, std::size_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  if (length >= size) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

}  // namespace

LONG getconfig() {
  getcwdir();
  // The work directory holds at most 199 characters. A longer current directory cannot be
  // the work directory: cutting it would put the work files into another directory, so the
  // work directory stays empty (every work-file path is then refused) and we say why.
  if (!copyIfFits(ptemp, sizeof ptemp, locwpath)) {
    ptemp[0] = '\0';
    // Named as the user knows it, not by its platform path.
    std::fprintf(stderr,
                 "zorvak: the current directory %s is longer than %zu characters and cannot "
                 "hold the work files; start from a shorter directory\n",
                 os2::nativeForDisplay(locwpath).c_str(), sizeof ptemp - 1);
  }
  initconfig();
  return 0;
}

LONG getcwdrive() {
  ULONG disk = 0, map = 0;
  if (DosQueryCurrentDisk(&disk, &map) != NO_ERROR) return 1;
  locwdrivenum = static_cast<LONG>(disk);
  return 0;
}

LONG getcwdir() {
  getcwdrive();  // its result is not examined
  locwdrivenam[0] = static_cast<CHAR>(64 + locwdrivenum);
  locwdrivenam[1] = ':';
  locwdrivenam[2] = '\\';
  locwdrivenam[3] = '\0';
  BYTE directory[260] = {};
  ULONG length = sizeof directory;
  if (DosQueryCurrentDir(static_cast<ULONG>(locwdrivenum), directory, &length) != NO_ERROR)
    return 1;
  std::strcpy(locwpath, locwdrivenam);
  const char* rest = reinterpret_cast<const char*>(directory);
  if (rest[0] == '\0') return 0;  // the root: "C:\"
  if (rest[0] == '\\') ++rest;
  // At most 3 + 259 characters: always fits the 500 bytes.
  std::strncat(locwpath, rest, sizeof locwpath - std::strlen(locwpath) - 1);
  return 0;
}

LONG initconfig() {
  enumdrives();
  for (int n = 0; n <= 25; ++n) writesetting(cfg.incdrives[n], availdrives[n]);
  writesetting(cfg.idletime, 1);
  return 0;
}

LONG enumdrives() {
  availdrives[0] = availdrives[1] = availdrives[2] = 0;
  for (LONG n = 3; n <= 26; ++n) {
    availdrives[n] = 0;
    if (getalldrives(n) == 0) availdrives[n] = 1;
  }
  return 0;
}

LONG getalldrives(LONG n) {
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  BYTE info[40] = {};
  return DosQueryFSInfo(static_cast<ULONG>(n), FSIL_ALLOC, info, sizeof info) == NO_ERROR ? 0 : 1;
}

LONG setconfig() {
  getcwdir();
  return 0;
}
