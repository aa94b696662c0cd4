// The comparison of two snapshot archives: its entry point getalldiffs (unpack both, compare
// their settings) and, around it, every pass of one comparison in its order, as zorvak-snap
// and the fuzz target run it. Nothing here prints: the caller reports what it found.
#pragma once

#include <string>

#include "os2/os2def.h"
#include "snapshot/snapreport.h"

// unpacktemp1, unpacktemp2 (selsnap1, selsnap2), then get2cfgs; its result.
LONG getalldiffs();

// What one comparison took from each side and how far it came.
struct SnapComparison {
  bool unpacked = false;  // both archives were unpacked without a work file that failed
  bool settings = false;  // both held their settings, which were compared (getalldiffs: 0)
  bool compared = false;  // every pass wrote its outputs: the report can be collected
  snapreport::Taken taken;
  // What one capture took and the other did not.
  bool directoriesoneside = false;  // directories and files
  bool desktoponeside = false;      // the desktop and classes
  bool configoneside = false;       // CONFIG.SYS
  // The work file that stopped it, as the user knows it, and why in a few words; empty when
  // none did.
  std::string failedpath;
  std::string failedreason;
};

// One comparison of the archives `earlier` and `later` (platform paths): clears the work-file
// failure and the unpacked lists and outputs of a previous comparison, unpacks both sides and
// compares their settings (getalldiffs), writes SORTDS1/2.LST and SORTFS1/2.LST from the
// packed lists, then runs diffdirs, difffiles, diffclass, diffpacks, diffpackdsk, diffhanddsk
// and diffconfig. A work file that cannot be written stops it after the unpacking or after the
// passes (failedpath and failedreason then say which, and the watch of the caller, if one is
// in place, hears it too); the flags say how far it came.
SnapComparison runComparisonSteps(PCSZ earlier, PCSZ later);
