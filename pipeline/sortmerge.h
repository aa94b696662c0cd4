// The external merge of ALLFILES.LST (or another list), for lists of MERGESIZE lines or more:
// sorted runs TMRG0, TMRG1, ... merged into MRGWRITE.LST and MRGREAD.LST, the first copied
// over the list.
#pragma once

#include <cstddef>
#include <string_view>

#include "os2/os2def.h"
#include "pipeline/searchkind.h"
#include "pipeline/sortkeys.h"

class SortDigests;

namespace sortcore {

// The merge for one key (filesortmerge*). By content it takes digests from `cache` when one is
// given, and leaves the digest of every sorted line in `digests` when that is given.
LONG mergefiles(SearchKind kind, os2::DigestCache* cache = nullptr, SortDigests* digests = nullptr);
// The same merge of the work file `listname` by whole lines, line ends included, compared as
// unsigned bytes (the snapshot engine's lists).
LONG mergelines(PCSZ listname);

// Above this many runs the merge reads each run file a block at a time, opening it for the
// block, instead of holding every run file open. Tests lower it.
constexpr std::size_t defaultmergeopenruns = 256;
extern std::size_t mergeopenruns;

// The tables of pipeline/sort.h, which the merge leaves holding its last run.
void cleartablelines();
void settableentry(LONG index, std::string_view line);
void settablecontentkey(LONG index, const ContentKey& key);

}  // namespace sortcore
