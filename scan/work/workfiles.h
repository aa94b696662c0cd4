// Work files: every search keeps its intermediate data in files with fixed upper-case names in
// the work directory. Here: forming their paths, clearing the previous run's files, and
// copying or appending one file to another.
#pragma once

#include <cstddef>

#include "os2/crt/crt.h"
#include "os2/os2def.h"

// A work-file path is built in a buffer of this size (299 characters and the terminator).
constexpr std::size_t kWorkPathSize = 300;
using WorkPath = char[kWorkPathSize];

// Room for a numbered name: "PACKED" + up to 10 digits + ".LST" and the terminator.
constexpr std::size_t kWorkNameSize = 24;
using WorkName = char[kWorkNameSize];

// The fixed names of the searches' own work files.
inline constexpr char kWfAlldirs[] = "ALLDIRS.LST";
inline constexpr char kWfAllfiles[] = "ALLFILES.LST";
inline constexpr char kWfTalldirs[] = "TALLDIRS.LST";
inline constexpr char kWfTsnpdirs[] = "TSNPDIRS.LST";
inline constexpr char kWfTsnpfile[] = "TSNPFILE.LST";
inline constexpr char kWfMrgread[] = "MRGREAD.LST";
inline constexpr char kWfMrgwrite[] = "MRGWRITE.LST";
inline constexpr char kWfPacked[] = "PACKED.LST";

// The names delprev removes, in the order it removes them.
constexpr std::size_t kDelprevCount = 46;
extern const char* const kDelprevNames[kDelprevCount];

// out = workdir, one backslash, name, joined byte for byte. Returns 0, or 1 (out empty) when
// the result would not fit in the buffer.
LONG formworkpath(WorkPath& out, PCSZ workdir, PCSZ name);

// The same in the program's work directory (ptemp).
LONG getworkpath(WorkPath& out, PCSZ name);

// Opens the work file `name` (crt::fopen mode); empty when its path cannot be formed or the
// file cannot be opened.
crt::Stream openworkfile(PCSZ name, const char* mode);

// Numbered names: "TMRG<n>" (merge runs, from 0), "PACKED<n>.LST" (result pages, from 1) and
// "GROUPS<n>.LST" (where the groups of page n begin, pipeline/group.h), decimal without
// leading zeros. delprev removes none of the group-start files: a page's is written with it.
void tmrgname(WorkName& out, ULONG n);
void packedname(WorkName& out, ULONG n);
void groupStartsName(WorkName& out, ULONG n);

// Deletes the 46 kDelprevNames from the work directory, in order, ignoring every failure.
// Returns the result of the last deletion.
APIRET delprev();

// Makes dest a byte-for-byte copy of src (79,000-byte blocks, dest opened write-through).
// Always returns 0: a source that cannot be opened leaves dest as it was, and a destination
// that cannot be opened or take the bytes is reported to the work-write watch in place
// (scan/work/workwrites.h), so that the search it serves stops instead of going on with less.
LONG copyafile(PCSZ dest, PCSZ src);

// The same copy, writing over dest in place and then cutting it to the copy's length: for a
// destination already on the disk, whose blocks are then written over instead of given up and
// taken again, so that making the copy durable writes the bytes alone. (A destination still
// waiting to be written out is better replaced, as copyafile does: its blocks were never
// taken.) The bytes it leaves, and its failures, are those of copyafile.
LONG copyOverFile(PCSZ dest, PCSZ src);

// Appends src to the end of dest, creating dest when missing (81,000-byte blocks). Always
// returns 0: a missing source neither creates nor changes dest, and a destination that cannot
// be opened or take the bytes is reported as copyafile reports it.
LONG catafile(PCSZ dest, PCSZ src);
