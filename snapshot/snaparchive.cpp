#include "snapshot/snaparchive.h"

#include <array>
#include <string>
#include <cstdio>
#include <cstring>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "scan/filefacts.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "settings/settings.h"
#include "snapshot/snapdrives.h"
#include "snapshot/snapfiles.h"

CHAR selsnap1[kSnapPathSize];
CHAR selsnap2[kSnapPathSize];
CHAR selfilename[kSnapPathSize];

const char* const kSnapPartNames[kSnapParts] = {kWfPackdesk, kWfDeskhand, kWfPacked,
                                                kWfPackwin,  kWfSnapcfg,  kWfTos2ini,
                                                kWfTsysini,  kWfConfig,   kWfClass};
const char* const kSnapUnpack1Names[kSnapParts] = {kWfPckdesk1, kWfDskhand1, kWfPacked1,
                                                   kWfPackwin1, kWfSnapcfg1, kWfTos21ini,
                                                   kWfTsys1ini, kWfConfig1,  kWfClass1};
const char* const kSnapUnpack2Names[kSnapParts] = {kWfPckdesk2, kWfDskhand2, kWfPacked2,
                                                   kWfPackwin2, kWfSnapcfg2, kWfTos22ini,
                                                   kWfTsys2ini, kWfConfig2,  kWfClass2};
const char* const kSnapDiffNames[kSnapParts] = {kWfDpckdsk2, kWfDdskhnd2, kWfDpacked2,
                                                kWfDpckwin2, kWfDsnpcfg2, kWfTos2dif2,
                                                kWfTsysdif2, kWfDiffcfg3, kWfDiffcls2};
const char* const kRepackNames[kRepackCount] = {kWfDiffpk2,  kWfDiffwin2, kWfDiffdsk3,
                                                kWfTos2dif2, kWfTsysdif2, kWfDiffcfg3};

namespace {

using Sizes = std::array<LONG, kSnapParts>;

// A Control Program file handle that closes itself.
class DosFile {
 public:
  DosFile() = default;
  ~DosFile() {
    if (open_) DosClose(handle_);
  }
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  APIRET create(PCSZ path) {
    ULONG action = 0;
    const APIRET rc =
        DosOpen(path, &handle_, &action, 0, FILE_NORMAL,
                OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                OPEN_FLAGS_WRITE_THROUGH | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, nullptr);
    open_ = rc == NO_ERROR;
    return rc;
  }
  void write(LONG value) {
    ULONG written = 0;
    DosWrite(handle_, &value, sizeof value, &written);
  }

 private:
  HFILE handle_ = 0;
  bool open_ = false;
};

// The size of each named work file, 0 for a missing one; false when one passes kMaxPartSize.
template <std::size_t N>
bool partsizes(const char* const (&names)[N], std::array<LONG, N>& sizes) {
  for (std::size_t i = 0; i < N; ++i) {
    WorkPath path;
    const LONGLONG size = getworkpath(path, names[i]) == 0 ? retfilesize(path) : -1;
    if (size > kMaxPartSize) return false;
    sizes[i] = size < 0 ? 0 : static_cast<LONG>(size);
  }
  return true;
}

void appendparts(PCSZ archive, const char* const (&names)[kSnapParts]) {
  for (const char* name : names) {
    WorkPath path;
    if (getworkpath(path, name) == 0) catafile(archive, path);
  }
}

// Reads the header; false when the archive is shorter than it.
bool readsizes(std::FILE* archive, Sizes& sizes) {
  return std::fread(sizes.data(), sizeof(LONG), kSnapParts, archive) == kSnapParts;
}

LONGLONG streamlength(std::FILE* stream) {
  const long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(stream);
  std::fseek(stream, here, SEEK_SET);
  return end;
}

// Unpacks the parts of an open archive into the named work files.
void unpackparts(std::FILE* archive, const char* const (&names)[kSnapParts]) {
  Sizes sizes{};
  if (!readsizes(archive, sizes)) return;
  LONGLONG remaining = streamlength(archive) - static_cast<LONGLONG>(kSnapHeaderSize);
  static BYTE piece[kUnpackPiece];
  for (int part = 0; part < kSnapParts; ++part) {
    const LONG size = sizes[static_cast<std::size_t>(part)];
    if (size <= 0) continue;
    if (size > remaining) return;  // the archive does not hold this part whole
    remaining -= size;
    // An output that cannot be created or written is reported (scan/work/workwrites.h), so that
    // the comparison that asked for it stops instead of reading less, or an older file.
    crt::Stream output = openworkforwriting(names[part], "wb");
    if (!output) {
      // Nothing is written through a file that is not there: the part is stepped over.
      if (std::fseek(archive, size, SEEK_CUR) != 0) return;
      continue;
    }
    LONG left = size;
    while (left > 0) {
      const std::size_t want =
          static_cast<std::size_t>(left >= static_cast<LONG>(kUnpackPiece) ? kUnpackPiece : left);
      const std::size_t got = std::fread(piece, 1, want, archive);
      if (got == 0) break;
      std::fwrite(piece, 1, got, output.get());
      left -= static_cast<LONG>(got);
    }
    closewrittenwork(output, names[part]);
    if (left > 0) return;  // the archive could not be read on
  }
}

LONG unpackfrom(PCSZ archivepath, const char* const (&names)[kSnapParts], bool createonfailure) {
  crt::Stream archive = crt::open(archivepath, "rb");
  if (!archive) {
    if (createonfailure) {
      for (const char* name : names) {
        WorkPath path;
        if (getworkpath(path, name) == 0) crt::open(path, "wb");
      }
    }
    return 1;
  }
  unpackparts(archive.get(), names);
  return 0;
}

}  // namespace

LONG snaparchivepath(CHAR (&out)[kSnapPathSize], LONG n) {
  const int len = std::snprintf(out, sizeof out, "%s\\%s\\%s%04ld%s", ptemp, kSnapsFolder,
                                kSnapArchivePrefix, static_cast<long>(n), kSnapArchiveSuffix);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof out) {
    out[0] = '\0';
    return 1;
  }
  return 0;
}

LONG buildsnap() {
  CHAR archivepath[kSnapPathSize];
  if (snaparchivepath(archivepath, readsetting(cfg.cursnap)) != 0) return 1;
  Sizes sizes{};
  if (!partsizes(kSnapPartNames, sizes)) return 1;
  // Built under a new name, made durable, then moved into place: an archive of that name is
  // always whole. Its length is checked against its header before it is moved.
  const std::string building = std::string(archivepath) + ".new";
  {
    crt::Stream archive = crt::open(building.c_str(), "wb");
    if (!archive) return 1;
    std::fwrite(sizes.data(), sizeof(LONG), kSnapParts, archive.get());
  }
  appendparts(building.c_str(), kSnapPartNames);
  ULONGLONG expected = kSnapHeaderSize;
  for (LONG size : sizes) expected += static_cast<ULONGLONG>(size);
  SnapDrives measured;
  CHAR besidepath[kSnapPathSize];
  if (!measureSnapArchive(building.c_str(), measured) || measured.length != expected ||
      snapDrivesPath(besidepath, archivepath) != 0) {
    DosDelete(building.c_str());
    return 1;
  }
  // An archive of this number from before (the numbers wrap at maxsnaps) goes with its file.
  DosDelete(besidepath);
  DosDelete(archivepath);
  if (DosMove(building.c_str(), archivepath) != NO_ERROR) {
    DosDelete(building.c_str());
    return 1;
  }
  // Beside the archive: the drives it was taken with and what it holds (snapdrives.h).
  const LONG described = writeSnapDrives(archivepath, measured);
  LONG next = readsetting(cfg.cursnap) + 1;
  if (next == readsetting(cfg.maxsnaps)) next = 0;
  writesetting(cfg.cursnap, next);
  setconfig();
  return described;
}

LONG buildalldiff() {
  Sizes sizes{};
  if (!partsizes(kSnapDiffNames, sizes)) return 1;
  {
    DosFile archive;
    if (archive.create(selfilename) != NO_ERROR) return 1;
    for (LONG size : sizes) archive.write(size);
  }
  appendparts(selfilename, kSnapDiffNames);
  return 0;
}

LONG repackit() {
  std::array<LONG, kRepackCount> sizes{};
  if (!partsizes(kRepackNames, sizes)) return 1;
  DosFile header;
  if (header.create(selfilename) != NO_ERROR) return 1;
  for (LONG size : sizes) header.write(size);
  return 0;
}

LONG unpacktemp1() { return unpackfrom(selsnap1, kSnapUnpack1Names, true); }
LONG unpacktemp2() { return unpackfrom(selsnap2, kSnapUnpack2Names, false); }
LONG unpackall() { return unpackfrom(selfilename, kSnapDiffNames, false); }

LONG checksnapheader(PCSZ path) {
  crt::Stream archive = crt::open(path, "rb");
  if (!archive) return 1;
  Sizes sizes{};
  if (!readsizes(archive.get(), sizes)) return 1;
  LONGLONG total = kSnapHeaderSize;
  for (LONG size : sizes) {
    if (size < 0) return 1;
    total += size;
  }
  return total == streamlength(archive.get()) ? 0 : 1;
}
