// Snapshot archives: the nine work files of a capture kept together in one numbered file
// SNAPS\SNAPnnnn.SNP below the start-up directory, and unpacked again side by side into work
// files ending in 1 (the earlier snapshot) and 2 (the later). A difference archive of the same
// form keeps the nine difference files of a comparison.
//
// Form: nine signed 32-bit little-endian sizes (36 bytes), then the nine parts byte for byte,
// in order, nothing between them. A part missing when the archive was written has size 0.
//
// The readers never trust a size: a part of size 0 or less is skipped, a part that the archive
// does not hold whole ends the unpacking there (that part and the following ones create and
// change no file), and a part whose output cannot be created is stepped over. An output that
// cannot be created or written is noted as a work-file failure (scan/work/workwrites.h).
#pragma once

#include <cstddef>

#include "os2/os2def.h"

constexpr int kSnapParts = 9;
constexpr ULONG kSnapHeaderSize = kSnapParts * 4;
constexpr ULONG kUnpackPiece = 10000;
constexpr std::size_t kSnapPathSize = 300;
constexpr LONG kMaxPartSize = 2147483647;

extern CHAR selsnap1[kSnapPathSize];     // the earlier snapshot archive of a comparison
extern CHAR selsnap2[kSnapPathSize];     // the later one
extern CHAR selfilename[kSnapPathSize];  // the difference archive

// The capture's part files, the unpacked names of each side, the difference files.
extern const char* const kSnapPartNames[kSnapParts];
extern const char* const kSnapUnpack1Names[kSnapParts];
extern const char* const kSnapUnpack2Names[kSnapParts];
extern const char* const kSnapDiffNames[kSnapParts];
constexpr int kRepackCount = 6;
extern const char* const kRepackNames[kRepackCount];

// realbase (the start-up directory, the work directory's text) + "\SNAPS\SNAP" + n as four
// digits + ".SNP". 1 (out empty) when it does not fit.
LONG snaparchivepath(CHAR (&out)[kSnapPathSize], LONG n);

// Writes the next snapshot archive (cursnap) and the file beside it (snapshot/snapdrives.h),
// and advances cursnap (back to 0 at maxsnaps). The archive is built as SNAPnnnn.SNP.new,
// made durable and moved into place, replacing an archive of that number and its file. 1 when
// the archive cannot be created or written whole, or a part is longer than a size can say
// (kMaxPartSize): nothing is kept then; 1 too when the file beside it cannot be written (the
// archive stays, and cursnap is advanced).
LONG buildsnap();
LONG buildalldiff();
LONG repackit();
LONG unpacktemp1();
LONG unpacktemp2();
LONG unpackall();

// 0 when the archive at `path` can be read and its header is sound: every size at least 0,
// and the 36 header bytes plus the sizes' sum equal to the file's length; 1 otherwise.
LONG checksnapheader(PCSZ path);
