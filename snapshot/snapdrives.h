// The file beside each snapshot archive (SNAPS\SNAPnnnn.drives beside SNAPS\SNAPnnnn.SNP): the
// drive table the capture was taken with, whether it took checksums, and the archive's length
// and XXH3-128, so that a reader can show the capture's paths as they were and refuse an
// archive that is not the one written. The archive's own form stays as it is.
//
// Form: text lines, each ending in a line feed, in this order:
//   zorvak snapshot drives 1
//   length <decimal bytes of the archive>
//   xxh3-128 <32 lower-case hex digits, the canonical form>
//   checksums yes|no
//   drive <L> <directory>        one line per drive, letters C to Y, each once
// A directory's backslashes and line feeds are written as \\ and \n. Nothing else is allowed.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "os2/os2def.h"
#include "snapshot/snaparchive.h"

struct SnapDrive {
  char letter = 'C';      // 'C' .. 'Y'
  std::string directory;  // the native directory the letter stood for
};

struct SnapDrives {
  std::vector<SnapDrive> drives;
  bool checksums = false;
  ULONGLONG length = 0;
  std::array<BYTE, 16> xxh128{};  // canonical: big-endian high 64 bits, then low 64 bits
};

constexpr std::size_t kSnapDrivesMaxSize = 1 << 16;  // a longer file is not one of ours

std::string formatSnapDrives(const SnapDrives& drives);
// False when the text is not exactly of the form above (`out` then holds nothing of use).
bool parseSnapDrives(std::string_view text, SnapDrives& out);

// The platform path of the file beside an archive: its ".SNP" (any case) replaced by
// ".drives", or ".drives" appended when it has none. 1 (out empty) when it does not fit.
LONG snapDrivesPath(CHAR (&out)[kSnapPathSize], PCSZ archive);

// Makes the archive durable (it is opened written-through and closed) and measures it: its
// length and XXH3-128 into `into`. False when it cannot be read.
bool measureSnapArchive(PCSZ archive, SnapDrives& into);

// Writes the file beside `archive`, with the length and XXH3-128 of `measured` (the archive
// as it now is when not given), the drive table in effect and cfg.crcsnap: under a new name,
// written through and closed, then moved into place. 0, or 1 when the archive cannot be read
// or the file cannot be written.
LONG writeSnapDrives(PCSZ archive);
LONG writeSnapDrives(PCSZ archive, const SnapDrives& measured);

enum class SnapSeal {
  sound,       // the file is there and the archive is the one it describes
  missing,     // there is no file beside the archive
  unreadable,  // the file or the archive cannot be read
  malformed,   // the file is not of the form above
  mismatch,    // the archive's length or XXH3-128 is not the file's
};

// Reads the file beside `archive` into `found` and checks the archive against it.
SnapSeal checkSnapDrives(PCSZ archive, SnapDrives& found);

// The native path that a platform path stood for under `drives`: "C:\A\B" is C's directory
// joined with A/B, Z: is "/". Empty when the path names no drive among `drives`.
std::string nativeUnder(const std::vector<SnapDrive>& drives, std::string_view platformpath);
