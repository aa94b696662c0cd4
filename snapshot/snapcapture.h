// The snapshot capture job: records the directories of the selected drives (whole trees, the
// root level, or each drive's OS2 directory), the desktop's tree, the registered object
// classes and the boot drive's CONFIG.SYS in work files, runs the archive stage over them and
// ends by building the next snapshot archive.
//
// The settings that steer it (cfg): alldirs, rootdirs, os2dirs choose the directory capture;
// incdesktop, incconfig, incwinini, incsysini switch the others on; a switch is on only when
// it is exactly 1.
#pragma once

#include "os2/os2def.h"

constexpr ULONG kClassBufferSize = 102400;

// The job's start routine and thread procedure, dosnapshot and thrsnapshot, are the search
// jobs' neighbours in shell/jobs.h: starting a job belongs to the room that owns the busy state.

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
constexpr int kDelforsnapCount = 29;
extern const char* const kDelforsnapNames[kDelforsnapCount];
