// The snapshot capture job: records the directories of the selected drives (whole trees, the
// root level, or each drive's OS2 directory), the desktop's tree, the registered object
// classes and the boot drive's CONFIG.SYS in work files, runs the archive stage over them and
// ends by building the next snapshot archive.
//
// The settings that steer it (cfg): alldirs, rootdirs, os2dirs choose the directory capture;
// incdesktop, incconfig, incwinini, incsysini switch the others on; a switch is on only when
// it is exactly 1. A finished capture sets the busy state back to idle, so that searches can
// start again.
#pragma once

#include "os2/os2def.h"

constexpr LONG jobsnapshot = 3;  // busy state while the capture runs
constexpr ULONG classbuffersize = 102400;

// Start: 1 when another job runs, else the result of the thread creation.
APIRET dosnapshot();
void thrsnapshot(ULONG param);

// The job's steps from the clean-up to "Snapshot Done", on the calling thread. Returns the
// result of buildsnap.
LONG runsnapshotsteps();

LONG idleprio();
LONG initsnap();
LONG snapsnpcfg();
LONG snaprootdirs();
LONG parsemrootdirs(PCSZ drivetext);
LONG snapos2dirs();
LONG parsemos2dirs(PCSZ drivetext);
LONG isadir(PCSZ path);  // 1 when the path is a directory
LONG savealllist();
LONG appendalllist();
LONG delforsnap();
LONG snapdeskobjs();
LONG parsedtdir();
LONG snapclass();
LONG snapconfig();
LONG getabootdrive();
LONG snapwinini();
LONG snapsysini();
LONG snapos2ini();
LONG snapdtfromini();

// The 29 names delforsnap deletes, in order.
constexpr int delforsnapcount = 29;
extern const char* const delforsnapnames[delforsnapcount];
