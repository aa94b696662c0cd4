#include "pipeline/stages.h"

#include "pipeline/recordtags.h"
#include "pipeline/sortdigests.h"
#include "scan/workwrites.h"
#include "log/log.h"

namespace {

// After a stage: whether the search goes on; a work file that could not be written ends it,
// with a line in the log that names the file.
bool goeson() {
  if (!workwritefailed()) return true;
  plotnott(workwritestopline().c_str());
  return false;
}

}  // namespace

LONG runsearchstages(SearchKind kind, GroupingObserver* observer, Grouping grouping,
                     SortedContentObserver* sorted) {
  clearworkwritefailure();
  delprev();
  snapalldirs(kind == SearchKind::content);
  if (!goeson()) return 1;
  // Which file each packed record names, as packing found it, handed to the grouping.
  RecordTags tags;
  {
    // What the content sort read of every file, handed to packing and let go before grouping.
    SortDigests digests;
    switch (kind) {
      case SearchKind::name: sortsnapdupname(); break;
      case SearchKind::content: sortsnapdupcont(&digests); break;
      case SearchKind::date: sortsnapdate(); break;
    }
    if (!goeson()) return 1;
    if (sorted != nullptr && kind == SearchKind::content) sorted->contentsorted(digests);
    switch (kind) {
      case SearchKind::name: packdupsname(&tags); break;
      case SearchKind::content: packdupscont(&digests, &tags); break;
      case SearchKind::date: packdated(); break;
    }
    if (!goeson()) return 1;
  }
  const bool whole = grouping == Grouping::whole;
  const LONG grouped = splitpages(kind, whole ? nullptr : observer, &tags);
  if (!goeson()) return 1;
  if (!whole || grouped != 0) return grouped;
  return groupwhole(kind, observer, &tags);
}

bool searchstopped() { return workwritefailed(); }
