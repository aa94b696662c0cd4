#include "pipeline/stages.h"

LONG runsearchstages(SearchKind kind, GroupingObserver* observer) {
  delprev();
  snapalldirs();
  switch (kind) {
    case SearchKind::name:
      sortsnapdupname();
      packdupsname();
      break;
    case SearchKind::content:
      sortsnapdupcont();
      packdupscont();
      break;
    case SearchKind::date:
      sortsnapdate();
      packdated();
      break;
  }
  return splitpages(kind, observer);
}
