#include "pipeline/stages.h"

#include "scan/workwrites.h"
#include "scan/log.h"

namespace {

// After a stage: whether the search goes on; a work file that could not be written ends it,
// with a line in the log that names the file.
bool goeson() {
  if (!workwritefailed()) return true;
  plotnott(workwritestopline().c_str());
  return false;
}

}  // namespace

LONG runsearchstages(SearchKind kind, GroupingObserver* observer) {
  clearworkwritefailure();
  delprev();
  snapalldirs();
  if (!goeson()) return 1;
  switch (kind) {
    case SearchKind::name: sortsnapdupname(); break;
    case SearchKind::content: sortsnapdupcont(); break;
    case SearchKind::date: sortsnapdate(); break;
  }
  if (!goeson()) return 1;
  switch (kind) {
    case SearchKind::name: packdupsname(); break;
    case SearchKind::content: packdupscont(); break;
    case SearchKind::date: packdated(); break;
  }
  if (!goeson()) return 1;
  const LONG grouped = splitpages(kind, observer);
  if (!goeson()) return 1;
  return grouped;
}

bool searchstopped() { return workwritefailed(); }
