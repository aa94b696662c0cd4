// The first phase of the external merge: the list cut into runs of realmergesize lines, each
// sorted in memory and written to TMRG<n>, with its keys kept in sorted order and its run file
// marked every kMarkStep lines; the last run left in the sort's tables.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os2/os2def.h"
#include "pipeline/sort/searchkind.h"
#include "pipeline/sort/sort.h"
#include "pipeline/sort/sortkeys.h"
#include "scan/work/workfiles.h"

class RunTables;         // pipeline/sort/sortmerge.h
class ContentKeysAhead;  // pipeline/sort/keysahead.h

// Where a run file's lines begin, for every kMarkStep-th line in sorted order, and by name and
// whole lines that line's key: what the merge cuts the runs by, to merge parts of the key range
// on threads of their own.
constexpr std::size_t kMarkStep = 64;
struct RunMarks {
  std::vector<long> offsets;       // offsets[j]: where line j * kMarkStep begins
  std::vector<std::string> names;  // names[j]: its name or whole line
  long bytes = 0;                  // the size of the run file
};

// The keys of every run, each run's in its sorted order, and the marks of every run file.
struct RunKeys {
  std::vector<std::vector<DateKey>> dates;
  std::vector<std::vector<ContentKey>> contents;
  std::vector<RunMarks> marks;
};

// The key the merge compares lines by, by name and by whole lines.
std::string_view mergeName(std::optional<SearchKind> kind, std::string_view line);

// The path of the run file TMRG<run>; false when it cannot be formed.
bool runpath(WorkPath& path, ULONG run);

// How the list is cut: runs of MERGESIZE lines, or of one line less when the list is one line
// over a multiple of it; one run more than the full ones (the last may be empty).
struct RunPlan {
  LONG runsize = MERGESIZE;
  LONG runs = 1;
};

RunPlan planruns(LONG lines);

// Cuts the list `allfiles` into the plan's runs, each sorted into TMRG<run> with its keys kept
// in `keys`, and leaves the last run in `tables`; runcounts[r] is the number of lines of run r.
// false when the list cannot be read or a run file cannot be written. With `opened`, what the
// opens told of the files read is handed to it (SortDigests::addOpened). By content the keys
// read ahead in `ahead` (when given) are taken where they belong to the list's lines.
bool cutruns(std::optional<SearchKind> kind, const RunPlan& plan, PCSZ allfiles,
             os2::DigestCache* cache, RunKeys& keys, std::vector<std::size_t>& runcounts,
             RunTables& tables, SortDigests* opened = nullptr, ContentKeysAhead* ahead = nullptr);
