// Grouping: cuts PACKED.LST into the numbered result pages PACKED1.LST, PACKED2.LST, ... of
// the work directory. Page n covers records 1000(n-1)+1 to 1000n of PACKED.LST. The two
// duplicate searches keep only the records that have a neighbour with the same key within
// the page's span (each group a run of consecutive records, in input order); the listing by
// date keeps every record. The page during which PACKED.LST ends is always written, even
// empty, and counted.
//
// Beside each page of the two duplicate searches stands its group-start file GROUPS<n>.LST: a
// byte per record of PACKED<n>.LST, in the page's order, 1 where the record begins a group and
// 0 where it goes on the group of the record before. Two groups that follow each other with
// keys alike (by content: other bytes under one crc and size) are told apart by it alone.
//
// Keys: by name the file name (after the last backslash of fpath, letter case significant);
// by content two neighbours are alike only when crc and fsize agree, their real sizes agree
// and their contents are byte for byte the same; a file that cannot be read is alike to
// nothing. Contents are compared only for neighbours whose crc and fsize agree, a run of them
// in one pass that opens and reads each file once, several runs at once. In both searches one file is never its own copy: before the walk over a span,
// every record naming the same file (device and inode) as an earlier record of the span is
// dropped, so hard links, drives whose directories overlap and bind mounts give no group.
#pragma once

#include "os2/os2def.h"
#include "pipeline/sort/searchkind.h"
#include "scan/packrec.h"

class RecordTags;  // pipeline/recordtags.h

constexpr ULONG kPageSpan = 1000;  // records of PACKED.LST per page

// Page counts of the last grouping that reached the end of PACKED.LST: fdupscnt for the two
// duplicate searches, fdatedcnt for the listing by date. 0 until a grouping has run.
extern LONG fdupscnt;
extern LONG fdatedcnt;

// The grouping stages. 0 when PACKED.LST was read to its end, 1 when it or a page file could
// not be opened (the page count then keeps its value).
LONG splitdupname();  // logs "Finding Duplicates By Name"
LONG splitdupcont();  // logs "Finding Duplicates By Content"
LONG splitdated();

// Told about every page as it is begun and every record as it is written to it; a record that
// begins a new group says so (by date, the first record of each page does).
class GroupingObserver {
 public:
  virtual ~GroupingObserver() = default;
  virtual void pagebegun(ULONG page) = 0;
  virtual void recordwritten(ULONG page, const PackRec& record, bool startsgroup) = 0;
};

// The grouping of one search, as the stage above, telling `observer` (may be null) what it
// writes. `tags`, when given, are the packing's tags of the records of PACKED.LST
// (pipeline/recordtags.h): only records that share a tag within a span are looked up to find
// one file named twice.
LONG splitpages(SearchKind kind, GroupingObserver* observer, const RecordTags* tags = nullptr);

// The grouping of one search over the whole of PACKED.LST as one span, as splitpages would
// group it if a span had no end: no group is cut at a page boundary. It writes no page file
// and changes no page count; `observer` (may be null) is told of page 1 and of every record
// that span would keep. 0 when PACKED.LST was read to its end, 1 when it could not be opened.
// One file is never its own copy here either: a record naming the same file as an earlier
// record of PACKED.LST is dropped first. Memory holds a batch of records and, for that rule,
// the identities of the records whose tags meet another's (all of them without tags).
LONG groupwhole(SearchKind kind, GroupingObserver* observer, const RecordTags* tags = nullptr);

// Whether two packed files are copies for the search by content: equal crc and fsize, equal
// real sizes, byte-identical contents, two files and not one; false when either cannot be
// read.
bool samecontents(const PackRec& a, const PackRec& b);
