// Packing: turns the sorted file list ALLFILES.LST into PACKED.LST, one 308-byte packed record
// (scan/packrec.h) per listed file, in list order. Lines too long for a record's path are
// left out. The two root files "EA DATA. SF" and "WP ROOT. SF" are skipped with a notice and
// a one-second pause. The three searches differ only in the checksums: by content a record
// carries the CRC and byte sum of the contents, taken from the digests the content sort
// handed over (the file is read here only when they hold none for its line); by name and by
// date they are 0. fsize is the real size, saturated at 4294967295.
//
// Log lines: "Begin Packing" and "End Packing" (the latter only when PACKED.LST could be
// created).
#pragma once

#include <cstddef>
#include <cstdio>

#include "os2/os2def.h"
#include "pipeline/sort/searchkind.h"

class RecordTags;   // pipeline/recordtags.h
class SortDigests;  // pipeline/sort/sortdigests.h

// The pack stages. 0, or 1 when PACKED.LST cannot be created.
// `tags` (when given) receives, record by record, which file each packed record names, for
// the grouping (pipeline/recordtags.h). The "Skipping EA DATA. SF or WP ROOT. SF; NOT AN
// ERROR" notice goes to `notices`, standard output when null (the command-line companions
// keep standard output for their results and pass standard error).
LONG packdupsname(RecordTags* tags = nullptr, std::FILE* notices = nullptr);
LONG packdated(std::FILE* notices = nullptr);
// `digests`: what the content sort took of each line (pipeline/sort/sortdigests.h); without them
// every file is read here.
LONG packdupscont(const SortDigests* digests = nullptr, RecordTags* tags = nullptr,
                  std::FILE* notices = nullptr);

// The list loops: read ALLFILES.LST and pack each line's file into the open PACKED.LST, the
// notices on standard output. 0, or 1 when ALLFILES.LST cannot be opened.
LONG packnocrcdupsname();
LONG packnocrc();
LONG packwithcrcdupcont();

// One file, given its line of the list (line end allowed): fills packhdr and appends it to
// the open PACKED.LST. 0, or 1 when the line was not packed (a path longer than a record can
// hold).
LONG packfilenocrcdupsname(PCSZ line);
LONG packfilenocrc(PCSZ line);
LONG packfilewithcrcdupcont(PCSZ line);

// The pack stage of one search by its plain steps, one file after the other, each through
// retfilesize, dogetdateattr and, by content, a read of the file (chksumafile). The stages
// above pack many files at once and take the sort's digests; their PACKED.LST is the same,
// byte for byte, which the tests check against this one.
LONG packplainly(SearchKind kind, std::FILE* notices = nullptr);
