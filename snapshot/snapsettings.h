// The comparison's entry point and its companions: unpacking two snapshot archives side by
// side, comparing the settings each was taken with, packing what only the later one holds,
// and asking the desktop for a description of itself.
#pragma once

#include "os2/os2def.h"
#include "settings/settings.h"

extern CFG cfg1;  // the settings of the earlier snapshot
extern CFG cfg2;  // of the later
extern CFG cfg3;  // what both share: each compared field where they agree, 0 where they differ

// unpacktemp1, unpacktemp2 (selsnap1, selsnap2), then get2cfgs; its result.
LONG getalldiffs();
// Compares SNAPCFG1.LST with SNAPCFG2.LST, logging "Snapshot Options Differ; ..." once per
// differing field. 1 when either cannot be opened, else 0. A file shorter than the record
// leaves the missing fields 0.
LONG get2cfgs();
// DIFFDS2.LST as directory records, then DIFFFS2.LST as file records, into DIFFPK2.LST.
// 1 when DIFFPK2.LST cannot be created, else 0.
LONG dodiffpack2();
// Has a desktop-list object write done.jnk and waits for it, one second a step, at most 1001
// steps. Returns 0.
LONG builddt();
constexpr ULONG builddtsteps = 1001;
// Tests only: replaces DosSleep in builddt's wait (nullptr: DosSleep).
void setbuilddtsleep(APIRET (*sleep)(ULONG msec));
