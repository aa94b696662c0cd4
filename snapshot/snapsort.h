// The snapshot list sort: ALLDIRS.LST and ALLFILES.LST sorted by the whole line (unsigned
// bytes, line end included), so that two snapshots can be compared line by line; copies kept
// as SORTDS.LST and SORTFS.LST; and the desktop object handles of persist.jnk sorted without
// repeats into DESKHAND.LST.
//
// It shares the line table, the counters, the Shell sort and the external merge with the
// file-list sort (pipeline/sort/sort.h). A list of MERGESIZE lines or more, directories as well as
// files, goes through the merge. Loads and writers return 0, or 1 when their file cannot be
// opened.
#pragma once

#include "os2/os2def.h"

constexpr LONG BIGINTSSIZE = 10001;

extern LONG xdircnt;               // directory lines loaded
extern LONG bigints[BIGINTSSIZE];  // desktop object handles

// Logs "Sorting directories...\n" (when ALLDIRS.LST can be read), "Sorting files...\n" and
// "Sorting Done\n". Returns 0.
LONG sortsnap();

LONG getalldirs();
LONG putalldirs();
LONG getallfiles();
LONG putallfiles();
LONG getspecfiles(PCSZ path);
LONG putspecfiles(PCSZ path);
void doshellsort();    // the first xsortcnt lines of the table
LONG filesortmerge();  // ALLFILES.LST through the merge

// Copies ALLFILES.LST over SORTFS.LST and ALLDIRS.LST over SORTDS.LST. Returns 0.
LONG savesorted();

// persist.jnk -> DESKHAND.LST: distinct handles in ascending signed order, without 0. Handles
// past the table's BIGINTSSIZE are left out. Returns 0.
LONG sortobjs();
LONG getsortobjs();
void sortints();
LONG putallobjs();
