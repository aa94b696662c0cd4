// The file-list sort: rewrites ALLFILES.LST with the same lines in the order of one search's
// key (file name, last-write date and time, contents), so that the files a search treats as
// alike stand next to each other for packing and grouping.
//
// A list of fewer than MERGESIZE lines is sorted in memory by a Shell sort; a longer one is cut
// into sorted runs TMRG0, TMRG1, ... and merged through MRGREAD.LST / MRGWRITE.LST into
// ALLFILES.LST. The order of equal keys is part of the behaviour (the results dialog shows it):
// by name and date equal keys keep their order within a run, by content they reverse; in the
// merge equal keys take the earlier run first by name and content, the later run first by date.
//
// All functions work on the process-wide tables and work files below; only one search runs at
// a time, so they hold no lock. Loads, writers and merges return 0, or 1 when a file cannot be
// opened; the stage drivers log "Sorting files...\n" and "Sorting Done\n" whatever happens.
#pragma once

#include <cstddef>
#include <string_view>

#include "os2/dos/dos.h"
#include "os2/os2def.h"

class SortDigests;       // pipeline/sort/sortdigests.h
class RunTables;         // pipeline/sort/sortmerge.h
class ContentKeysAhead;  // pipeline/sort/keysahead.h

// The line count from which the merge is used, the normal run size, the tables' capacity.
constexpr LONG MERGESIZE = 10000;
// One line-table or name-key entry: at most 259 characters and the terminator.
constexpr std::size_t SORTENTRYSIZE = 260;
constexpr std::size_t SORTDIGESTSIZE = 16;

// ---- Tables (entry i of every table belongs to line i; the sort moves them together) ------
// A line as read, line end included, zero-terminated. A line that does not fit (259 characters
// or more with its line end, or one holding a NUL byte) keeps its first 259 bytes here and its
// whole text in a side store; sortlinetext() gives the whole line either way.
extern CHAR biguns[MERGESIZE][SORTENTRYSIZE];
extern CHAR sortdupname[MERGESIZE][SORTENTRYSIZE];   // file name of line i (first 259 bytes)
extern ULONG sortyears[MERGESIZE];                   // year field of the last write (0 = 1980)
extern ULONG sortdates[MERGESIZE];                   // date value of the last write
extern ULONG sortcont[MERGESIZE];                    // CRC-16 of the contents, zero-extended
extern ULONGLONG sortcontsize[MERGESIZE];            // real size of the file in bytes
extern BYTE sortcontxxh[MERGESIZE][SORTDIGESTSIZE];  // canonical XXH3-128 of the contents

// ---- Counters ---------------------------------------------------------------------------------
extern LONG xfilecnt;       // lines in the line table that a writer writes back
extern LONG xsortcnt;       // entries that the Shell sort sorts
extern LONG realmergesize;  // run size of the last merge (10000 or 9999); information only
extern LONG mergefilecnt;   // number of runs of the last merge; information only

// ---- Stage drivers (one per search) --------------------------------------------------------
// Whether a content sort takes digests from the digest cache and keeps them there: as the
// platform's setting says (os2::digestCacheEnabled), or on or off for this search.
enum class DigestCaching { setting, on, off };

LONG sortsnapdupname();
LONG sortsnapdate();
// By content, `digests` (when given) receives the digest of every sorted line, for packing.
// With `ahead`, begun while the scan listed, the sort takes the keys read there and its
// digest cache (`caching` was given to it), and finishes it.
LONG sortsnapdupcont(SortDigests* digests = nullptr, DigestCaching caching = DigestCaching::setting,
                     ContentKeysAhead* ahead = nullptr);

// Lines of ALLFILES.LST (a last line without a line end counts); sets xfilecnt and xsortcnt.
// 0, counters unchanged, when the file cannot be opened.
LONG countfiles();

// ---- Loads: ALLFILES.LST or a run file into the tables, keys derived -------------------------
LONG getallfilesdupname();
LONG getallfilesdate();
LONG getallfilesdupcont();
LONG getspecfilesdupname(PCSZ path);
LONG getspecfilesdate(PCSZ path);
LONG getspecfilesdupcont(PCSZ path);

// ---- Shell sort of the first xsortcnt entries ----------------------------------------------
void doshellsortdupname();
void doshellsortdate();
void doshellsortdupcont();

// ---- Writers: the first xfilecnt lines, each with its own line end --------------------------
LONG putallfilesdupname();
LONG putallfilesdate();
LONG putallfilesdupcont();
LONG putspecfilesdupname(PCSZ path);
LONG putspecfilesdate(PCSZ path);
LONG putspecfilesdupcont(PCSZ path);

// ---- External merge of ALLFILES.LST ---------------------------------------------------------
LONG filesortmergedupname();
LONG filesortmergedate();
LONG filesortmergedupcont();

// ---- Keys -------------------------------------------------------------------------------------
// The name key of `text`: its file name (line end cut off), the bytes after its last
// backslash, the whole text when it has none, cut to 259 bytes. Touches no table, so the
// grouping stage takes its keys of packed paths from it and compares the names the sort did.
std::string_view nameKeyOf(std::string_view text);
// The name key of `text`, stored in sortdupname[index].
void getadupname(PCSZ text, LONG index);
// Queries `path` and stores its year key and date value at `index` (both 0 when it fails).
void getatime(PCSZ path, LONG index);
// year key = the FDATE's year field; date value = month*2678400 + day*86400 + hours*3600 +
// minutes*60 + two-second count, of the last write.
void setdatesort(const FILESTATUS3* info, LONG index);
// Reads `path` once and stores its CRC, real size and XXH3-128 at `index`: CRC 0 and zero
// digest when it cannot be read (its size as known), all 0 when its information cannot be read.
void getadupcont(PCSZ path, LONG index);

// The whole text of line `index` of the line table, line end included.
std::string_view sortlinetext(LONG index);

// The tables above as the merge and the snapshot engine's list sort set them: a line, its
// keys, the count.
RunTables& sortTables();
