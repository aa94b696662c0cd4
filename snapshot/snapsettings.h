// The settings two snapshots were taken with, compared: what each held, what both share, and
// a log line for every field in which they differ.
#pragma once

#include "os2/os2def.h"
#include "settings/settings.h"

extern CFG cfg1;  // the settings of the earlier snapshot
extern CFG cfg2;  // of the later
extern CFG cfg3;  // what both share: each compared field where they agree, 0 where they differ

// Compares SNAPCFG1.LST with SNAPCFG2.LST, logging "Snapshot Options Differ; ..." once per
// differing field. 1 when either cannot be opened, else 0. A file shorter than the record
// leaves the missing fields 0.
LONG get2cfgs();
