// A search stops at the first work file it cannot write. A stage that finds a write, a close
// or the opening of a work file for writing failing notes it here and ends early; the stage
// runner asks after each stage, and a stopped search shows no results. Like the work files
// themselves, this serves the one search that runs at a time.
#pragma once

#include <string>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/os2def.h"

// Notes that the work file at the platform path `path` could not be written; `error` is the
// errno of the failure (0 when unknown). The first note of a search stands.
void noteworkwritefailure(PCSZ path, int error);
// The same for the work file called `name` in the work directory.
void noteworkfilefailure(PCSZ name, int error);
// The same for a failed Control Program call on the work file at `path`.
void noteworkwritefailure(PCSZ path, APIRET rc);

bool workwritefailed();
// The log line of the failure noted: "Search stopped: cannot write <file> (<reason>)", the
// file named by its native path (/home/ann/work/ALLDIRS.LST), as the user knows it.
std::string workwritestopline();
void clearworkwritefailure();
// The work file of the failure noted (a platform path) and the reason in a few words, for a
// companion that says it in its own words; empty when none is noted.
std::string workWriteFailedPath();
std::string workWriteFailedReason();

// Closes a write-through work file (DosOpen) at the platform path `path`. While a search's
// WorkSyncs is in place its sync is left to the background, else it is durable at once; a
// failure of the close is noted.
void closeWorkHandle(HFILE handle, PCSZ path);

// For the run of one search: the work files closed meanwhile are synced in the background,
// and waitWorkSyncs waits for them, noting a failed sync as a failed write. The last waits as
// it goes, so that a search's work files are durable by the time it ends.
class WorkSyncs {
 public:
  WorkSyncs();
  ~WorkSyncs();
  WorkSyncs(const WorkSyncs&) = delete;
  WorkSyncs& operator=(const WorkSyncs&) = delete;
};
void waitWorkSyncs();
// Whether syncs left to the background are not done yet (asks without waiting).
bool workSyncsPending();

// Closes a stream that wrote the work file called `name`, and notes a failure of any write to
// it or of the close itself. True when everything written reached the file.
bool closewrittenwork(crt::Stream& stream, PCSZ name);
// Opens the work file `name` for writing (crt::fopen mode), noting a failure to open it.
crt::Stream openworkforwriting(PCSZ name, const char* mode);
