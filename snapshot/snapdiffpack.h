// Packing what only the later of two compared snapshots holds: its directories and files that
// the comparison found, as packed records in one list.
#pragma once

#include "os2/os2def.h"

// DIFFDS2.LST as directory records, then DIFFFS2.LST as file records, into DIFFPK2.LST.
// 1 when DIFFPK2.LST cannot be created, else 0.
LONG dodiffpack2();
