// The snapshot packed lists: ALLDIRS.LST and ALLFILES.LST turned into one 308-byte packed
// record (scan/packrec.h) per directory and per file, directories first, in list order.
//
//   packsnap        PACKED.LST    plain records
//   packsnapwin     PACKWIN.LST   plain records
//   packsnapconfig  CONFIG.LST    plain records (no routine calls it)
//   packsnapdesk    PACKDESK.LST  each record followed by its data: a directory's
//                                 extended-attribute block, a file's contents and then its block
//
// A plain directory record carries the length of its attribute block (the block itself is not
// stored), a plain file record its size, attributes and last write; with cfg.crcsnap 1 they
// carry the CRC and byte sum of the block and of the contents. Desktop records always carry
// them. The root files EA DATA. SF and WP ROOT. SF are skipped with a notice.
// A desktop record always says exactly what follows it: fsize is the number of content bytes
// actually copied behind it and its checksums are theirs, even when the file changed, vanished
// or could not be opened after its size was read.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "os2/os2def.h"

constexpr ULONG kEasBufferSize = 66000;        // one attribute block
constexpr ULONG kDeskCopyBufferSize = 100000;  // desktop contents pass through this
constexpr ULONG kPackLineSize = 700;           // a list line, line end and terminator included

LONG packsnap();
LONG packsnapwin();
LONG packsnapdesk();
LONG packsnapconfig();

// The loops over ALLDIRS.LST and ALLFILES.LST into the open output. 0, or 1 when the list
// cannot be opened.
LONG packdirs();
LONG packfiles();
LONG packdeskdirs();
LONG packdeskfiles();

// One entry from one list line (line end allowed) into the open output. 0, or 1 when nothing
// was written (no output open, or a path longer than a record holds).
LONG packdirinfo(PCSZ line);
LONG packfileinfo(PCSZ line);
LONG packdeskdirinfo(PCSZ line);
LONG packdeskfileinfo(PCSZ line);

// Packs into a stream of the caller's instead of a stage's own output (the comparison packs
// what only the later snapshot holds); nullptr: back to the stage's output.
void setpackoutput(std::FILE* stream);

// On its first call in a program run, writes the block to teas.eas in the current directory.
LONG undispeas(const BYTE* block, ULONG length);

// All extended attributes of a file or directory as one FEA2LIST block. 0 with the block and
// its length; 1 with length 0 (and no block) when it has none or they cannot be read.
LONG GetEAs(PCSZ path, std::unique_ptr<BYTE[]>& block, ULONG& length);

// Continues gcrc and gchk over the whole file. 0, or 1 when it cannot be opened.
LONG dopackcrc(PCSZ path);

// The user attributes that the packed lists could not record since the last reset: those that
// an attribute block (FEA2LIST) cannot hold, such as a value of 65535 bytes or more
// (os2/dos/eas.h). A change inside one of them is not seen by a comparison.
struct AttributesNotRecorded {
  ULONG count = 0;                 // attributes
  std::vector<std::string> paths;  // the first objects that had any (platform paths)
};
constexpr std::size_t kNotRecordedPathLimit = 20;
const AttributesNotRecorded& attributesNotRecorded();
void resetAttributesNotRecorded();

// Tests only: called with a desktop file's path once its record is written, before its
// contents are copied, so that a test can change the file in between (nullptr: nothing).
void setdeskcopyhook(void (*hook)(PCSZ path));

// Where the "Skipping EA DATA. SF or WP ROOT. SF; NOT AN ERROR" notice goes (standard output
// unless set).
void setsnapnoticestream(std::FILE* stream);
