// Every stage of the three searches, in the order a search runs them:
//
//   clean-up  delprev                         the previous run's work files are gone
//   scan      snapalldirs                     ALLDIRS.LST, ALLFILES.LST of the selected drives
//   sort      sortsnapdupname / sortsnapdupcont / sortsnapdate
//                                             ALLFILES.LST in the search's order
//   pack      packdupsname / packdupscont / packdated
//                                             PACKED.LST, one record per listed file
//   group     splitdupname / splitdupcont / splitdated
//                                             PACKED1.LST, PACKED2.LST, ... and the page count
//   whole     groupwhole (when asked for)     the groups of PACKED.LST as one span, told only
//
// The search jobs and the command-line finder include this one header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "os2/os2def.h"
#include "pipeline/group.h"
#include "pipeline/pack.h"
#include "pipeline/sort/sort.h"
#include "scan/scanner.h"
#include "scan/work/workfiles.h"

// What the observer of a search is told: the pages as the grouping writes them, or, once the
// pages are written, the groups of a pass of its own over the whole of PACKED.LST as one span
// (groupwhole), in which no group is cut at a page boundary. The page files are the same.
enum class Grouping { pages, whole };

class SortDigests;       // pipeline/sort/sortdigests.h
class ContentKeysAhead;  // pipeline/sort/keysahead.h

// Told, by content, what the sort read of every listed file, once the sorted ALLFILES.LST is
// complete in the work directory and before packing takes the digests: `digests` holds the
// digest and facts of each of its lines, in its order (SortDigests::take). The observer may go
// on reading `digests` while packing runs; contentPacked() is called once packing is done and
// before `digests` is let go, and returns only when the observer no longer reads it.
// An observer that takes only what the sort read needs no packing and no pages: it says so by
// wantsPages(), and then the search ends after the sort, contentPacked() called right after
// contentSorted() (no PACKED.LST, no pages, the grouping observer told nothing).
// An observer that records the files asks by wantsOpenedFiles() for what the sort's opens told
// of each (SortDigests::opened); a search keeps none of it.
class SortedContentObserver {
 public:
  virtual ~SortedContentObserver() = default;
  virtual void contentSorted(const SortDigests& digests) = 0;
  virtual void contentPacked() {}
  virtual bool wantsPages() const { return true; }
  virtual bool wantsOpenedFiles() const { return false; }
};

// What the caller of one search chooses beyond its key, its observers and its grouping; the
// defaults are the window program's.
struct SearchChoices {
  std::FILE* notices = nullptr;  // packing's notices (pipeline/pack.h); null: standard output
  DigestCaching caching = DigestCaching::setting;  // the content sort's digest cache
  // By content, the sort begins reading the files of the list's part that the scan has
  // written while the scan lists the rest (pipeline/sort/keysahead.h); false: each stage
  // begins when the one before has ended. The work files are the same either way.
  bool overlapping = true;
  // For tests: while overlapping, called on the scan's thread each time it publishes how far
  // ALLFILES.LST is written (the bytes), with the sort begun ahead, before the scan goes on.
  std::function<void(ContentKeysAhead&, std::uint64_t)> listpublished = nullptr;
};

// Runs the stages of one search in order, each once, and tells `observer` (may be null) what
// the grouping finds, as `grouping` says, and `sorted` (may be null) what the content sort
// read, as `choices` say. Returns the grouping's result. A stage whose work file cannot be written stops the
// search there: the log says "Search stopped: cannot write <file> (<reason>)", no later stage
// runs, and the result is 1. The search watches its own work files (a WorkWriteWatch of its
// own, scan/work/workwrites.h) and hands what stopped it to the watch of its caller, if the
// caller has one in place: a stopped search has no results to show.
LONG runsearchstages(SearchKind kind, GroupingObserver* observer,
                     Grouping grouping = Grouping::pages, SortedContentObserver* sorted = nullptr,
                     const SearchChoices& choices = {});

// The state that the stages share process-wide, as the system lays it out (the page counts
// fdupscnt and fdatedcnt, the sort's counters, the checksum pair gcrc and gchk, the record
// buffer packhdr), set as at program start. Every stage sets what it reads before reading it,
// so a search needs no reset; a test that checks one stage alone starts from here.
void resetsearchstate();
