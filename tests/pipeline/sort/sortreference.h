// A plain rendering of the file-list sort, step by step as the stage is defined: whole entries
// copied by the insertion passes, runs cut into TMRG<n> in list order and then rewritten
// sorted, one merge pass per run that reads MRGREAD.LST again, every key derived again from
// its line whenever a line is read. Slow on purpose; the tests compare the stage with it.
#pragma once

#include "os2/os2def.h"
#include "pipeline/sort/searchkind.h"

namespace sortreference {

using Key = SearchKind;

// The stage driver for one key, on ALLFILES.LST in the work directory (ptemp).
void sortstage(Key key);

}  // namespace sortreference
