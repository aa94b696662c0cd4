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

class SortDigests;  // pipeline/sort/sortdigests.h

// Told, by content, what the sort read of every listed file, once the sorted ALLFILES.LST is
// complete in the work directory and before packing takes the digests: `digests` holds the
// digest and facts of each of its lines, in its order (SortDigests::take). The observer may go
// on reading `digests` while packing runs; contentpacked() is called once packing is done and
// before `digests` is let go, and returns only when the observer no longer reads it.
class SortedContentObserver {
 public:
  virtual ~SortedContentObserver() = default;
  virtual void contentsorted(const SortDigests& digests) = 0;
  virtual void contentpacked() {}
};

// Runs the stages of one search in order, each once, and tells `observer` (may be null) what
// the grouping finds, as `grouping` says, and `sorted` (may be null) what the content sort
// read. Returns the grouping's result. A stage whose work file cannot be written stops the
// search there: the log says "Search stopped: cannot write <file> (<reason>)", no later stage
// runs, and the result is 1.
LONG runsearchstages(SearchKind kind, GroupingObserver* observer,
                     Grouping grouping = Grouping::pages, SortedContentObserver* sorted = nullptr);

// Whether the last search was stopped by a work file that could not be written; a stopped
// search has no results to show.
bool searchstopped();
