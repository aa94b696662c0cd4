// The differences between the lists of two unpacked snapshots: each routine compares one kind
// of list of the earlier snapshot (names ending in 1) with the same kind of the later (ending
// in 2) and writes what only the earlier holds (…1) and what only the later holds or holds
// changed (…2). Six walk two lists sorted alike in one merged pass; diffconfig compares two
// unsorted lists of configuration lines.
//
//   diffdirs     SORTDS1/2.LST   lines                 DIFFDS1/2.LST
//   difffiles    SORTFS1/2.LST   lines                 DIFFFS1/2.LST
//   diffclass    CLASS1/2.LST    lines                 DIFFCLS1/2.LST
//   diffpacks    PACKED1/2.LST   packed records, by path           DIFFPK1/2.LST
//   diffpackdsk  PCKDESK1/2.LST  desktop entries, by path and seven fields  DPCKDSK1/2.LST
//   diffhanddsk  DSKHAND1/2.LST  signed 32-bit handles DDSKHND1/2.LST
//   diffconfig   CONFIG1/2.LST   non-blank lines, anywhere in the other file  DIFFCFG1/2.LST
//
// The readers trust no length they read: a short record, or an fsize / easize that the input
// does not hold behind its record, ends that side there. A pass whose input cannot be opened
// counts that side as empty; one whose output cannot be created writes nothing for that side.
// Each returns 0.
#pragma once

#include "os2/os2def.h"

constexpr ULONG kDiffLineSize = 700;
constexpr ULONG kCfgLineSize = 3000;
constexpr ULONG kDeskDataPiece = 9999;

LONG diffdirs();
LONG difffiles();
LONG diffclass();
LONG diffpacks();
LONG diffpackdsk();
LONG diffhanddsk();
LONG diffconfig();

// Line order: unsigned bytes up to the terminator, a beginning before the longer line.
LONG compdiffs(PCSZ earlier, PCSZ later);
