// Search jobs: what the search commands of the main window start. Each job runs its whole
// pipeline (clean-up, scan, sort, pack, grouping) on a worker thread of its own and then shows
// its results dialog on that same thread. One busy state lets only one job exist at a time.
#pragma once

#include "os2/os2def.h"

// Busy values of workinprog.
constexpr LONG jobidle = 0;
constexpr LONG jobdups = 1;    // a duplicates search (by name or by content)
constexpr LONG jobdated = 13;  // the listing by date

// The busy state. Read and written only inside DosEnterCritSec / DosExitCritSec: only the
// main thread sets a busy value, only a worker sets it back to idle.
extern LONG workinprog;

// Container titles of the results dialogs, filled by the job before its dialog opens.
constexpr ULONG jobtitlesize = 300;
extern char dupstitle[jobtitlesize];
extern char dupconttitle[jobtitlesize];
extern char datedtitle[jobtitlesize];

// 1 when no job runs (the caller may start one); 0 after showing "Already Searching for Dups".
LONG isworking();

// Called on the main thread by the search commands 600, 900 and 308. Each returns 1 when it
// refused to start, otherwise the result of DosCreateThread.
APIRET startdupname();
APIRET startdupcont();
APIRET startdated();

// The worker threads' procedures.
void thrdupname(ULONG param);
void thrdups(ULONG param);
void thrdated(ULONG param);

// The drivers: every stage of the search once, in order; the result of the last.
LONG getalldupname();
LONG getalldupcont();
LONG getalldated();
