// The drive scanner: walks every selected drive breadth first and writes the full path of
// every directory to ALLDIRS.LST and of every file in those directories to ALLFILES.LST, both
// in the work directory.
//
// The walk keeps its queue of directory paths in a fixed 15,000-byte table. When the table
// passes the flush threshold, the directories already taken are appended to TALLDIRS.LST and
// the waiting ones move to the front. Should the waiting ones alone fill the table, further
// paths wait in TWAITDIR.LST, in order, until the table has room again; the breadth-first
// order is kept either way, and the spill file is gone when the walk ends.
//
// Log lines, per selected drive in ascending drive order: "Begin complete Snapshot of C:",
// "End complete Snapshot of C:", and after them, only when the directory search had to leave
// entries out (hidden directories, which are not walked, and links, special files, other file
// systems, unusable names, long paths), one line with their count (leftOutLine).
#pragma once

#include <string>

#include "os2/os2def.h"

class WrittenMark;  // scan/work/writtenmark.h

constexpr ULONG kDirTableSize = 15000;       // bytes of the directory table
constexpr ULONG kDirFlushThreshold = 14700;  // flush before queueing when the end passes this

// The whole scan: every drive selected in cfg.incdrives, then the final lists. Returns 0.
LONG snapalldirs();
// The same for a search that does (or does not) read the files' contents: the files this
// user may not read are listed all the same, and counted with what a drive left out only
// where their contents were wanted. snapalldirs() counts them. With `allfileswritten`, the
// first drive's ALLFILES.LST (the beginning of the final one) publishes there how far it is
// written, so that the sort may begin on it; the mark is withdrawn before the file is written
// anew or replaced, and when the scan ends.
LONG snapalldirs(bool readscontents, WrittenMark* allfileswritten = nullptr);

// The line that tells what the directory search left out of one drive: `hidden` hidden
// entries, `unusable` ones it could not take or read. Empty when both are 0.
std::string leftOutLine(PCSZ drivetext, ULONG hidden, ULONG unusable);

// One drive, given its drive text ("C:"): walk, directory list, file list. Returns the file
// listing's result (0, or 1 when a list file cannot be opened).
LONG parsemdirs(PCSZ drivetext);

// The breadth-first walk of one drive into the table and TALLDIRS.LST. Returns 0.
LONG parsealldir(PCSZ startpath);

// Sets the directory table to `entry` alone, already taken, or empties it (read and end
// position 0) for null; the waiting spill is dropped. For walks of one level.
void setdirtable(PCSZ entry);

// Deletes TALLDIRS.LST.
LONG preparse();

// Queues the subdirectories of one directory (hidden and system ones are not returned).
LONG parseadir(PCSZ dirpath);

// 1 for "." and ".."; otherwise flushes the table when it is past the threshold and returns
// the flush's result (0: queue the name, 1: drop it).
LONG valdir(PCSZ name);

// Appends the taken entries to TALLDIRS.LST and moves the waiting ones to the front.
// Returns 0, or 1 (nothing changed) when TALLDIRS.LST cannot be opened.
LONG storepartdirs();

// Writes one drive's ALLDIRS.LST: TALLDIRS.LST, then the table. 0, or 1 when it cannot be
// created.
LONG putallpdirs();

// Writes one drive's ALLFILES.LST from its ALLDIRS.LST. 0, or 1 when a list cannot be opened.
LONG parsesomefiles();

// Appends the files of one directory to the ALLFILES.LST that parsesomefiles has open.
LONG parsefewfiles(PCSZ dirpath);
