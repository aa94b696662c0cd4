// The external merge of ALLFILES.LST (or another list), for lists of MERGESIZE lines or more:
// sorted runs TMRG0, TMRG1, ... merged into MRGWRITE.LST and MRGREAD.LST, the first copied
// over the list.
#pragma once

#include <cstddef>
#include <string_view>

#include "os2/os2def.h"
#include "pipeline/sort/searchkind.h"
#include "pipeline/sort/sortkeys.h"

class SortDigests;
class ContentKeysAhead;  // pipeline/sort/keysahead.h

// Where the merge leaves its last run, sorted, as an in-memory sort of that run leaves it: the
// sort's tables (pipeline/sort/sort.h), which the sort hands to the merge (sortTables()).
class RunTables {
 public:
  // Empties the side store of long lines before the lines are set again.
  virtual void clearlines() = 0;
  // Line `index`, line end included; its keys are set apart.
  virtual void setline(LONG index, std::string_view line) = 0;
  // The name key of the path `text` of line `index`.
  virtual void setnamekey(LONG index, PCSZ text) = 0;
  virtual void setdatekey(LONG index, const DateKey& key) = 0;
  virtual void setcontentkey(LONG index, const ContentKey& key) = 0;
  // How many lines the tables now hold, for the writers and the Shell sort.
  virtual void setcount(LONG lines) = 0;

 protected:
  ~RunTables() = default;
};

// Above this many runs the merge reads each run file a block at a time, opening it for the
// block, instead of holding every run file open.
constexpr std::size_t kDefaultMergeOpenRuns = 256;

// The merge for one key (filesortmerge*). By content it takes digests from `cache` when one is
// given, and leaves the digest of every sorted line in `digests` when that is given. Above
// `openruns` runs each run file is opened a block at a time (tests lower it; the files are the
// same either way). By content the keys read ahead in `ahead` are taken where they belong.
LONG mergefiles(SearchKind kind, RunTables& tables, os2::DigestCache* cache = nullptr,
                SortDigests* digests = nullptr, std::size_t openruns = kDefaultMergeOpenRuns,
                ContentKeysAhead* ahead = nullptr);
// The same merge of the work file `listname` by whole lines, line ends included, compared as
// unsigned bytes (the snapshot engine's lists).
LONG mergelines(PCSZ listname, RunTables& tables);
