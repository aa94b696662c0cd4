// A search stops at the first work file it cannot write. Whoever runs a search, a snapshot
// capture or a comparison puts a WorkWriteWatch in place for it; a stage that finds a write,
// a close or the opening of a work file for writing failing reports it here and ends early,
// and the report reaches the watch in place, from whichever thread it comes. The runner reads
// its watch after each stage, and a stopped search shows no results. With no watch in place a
// report is dropped, as a log text with no sink installed is.
#pragma once

#include <string>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/os2def.h"

// What one search (or capture step, or comparison) heard of its work files: the first failure
// reported while it was in place, on any thread. Watches nest: a new one takes the place of
// the one before and, when it ends, puts it back and hands it what it heard, so that whoever
// watches around a search (the job, a companion program) learns why it stopped, and a later
// search begins with nothing heard. As scope objects they end in the reverse order they were
// made; only one search, capture or comparison runs at a time.
class WorkWriteWatch {
 public:
  WorkWriteWatch();
  ~WorkWriteWatch();
  WorkWriteWatch(const WorkWriteWatch&) = delete;
  WorkWriteWatch& operator=(const WorkWriteWatch&) = delete;

  bool failed() const;
  // The log line of the failure heard: "Search stopped: cannot write <file> (<reason>)", the
  // file named by its native path (/home/ann/work/ALLDIRS.LST), as the user knows it.
  std::string stopline() const;
  // The work file of the failure heard (as the user knows it) and the reason in a few words,
  // for a companion that says it in its own words; empty when none was heard.
  std::string failedpath() const;
  std::string failedreason() const;

 private:
  friend class WorkWriteReports;  // workwrites.cpp: the reports into the watch in place
  WorkWriteWatch* outer_;
  bool failed_ = false;
  std::string path_;
  std::string reason_;
};

// Reports that the work file at the platform path `path` could not be written; `error` is the
// errno of the failure (0 when unknown). The first report a watch hears stands.
void noteworkwritefailure(PCSZ path, int error);
// The same for the work file called `name` in the work directory.
void noteworkfilefailure(PCSZ name, int error);
// The same for a failed Control Program call on the work file at `path`.
void noteworkwritefailure(PCSZ path, APIRET rc);

// Whether the watch in place has heard of a failure: a long stage asks, to end early.
bool workwritefailed();

// Closes a write-through work file (DosOpen) at the platform path `path`. While a search's
// WorkSyncs is in place its sync is left to the background, else it is durable at once; a
// failure of the close is reported.
void closeWorkHandle(HFILE handle, PCSZ path);

// For the run of one search: the work files closed meanwhile are synced in the background,
// and waitWorkSyncs waits for them, reporting a failed sync as a failed write. The last waits as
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

// Closes a stream that wrote the work file called `name`, and reports a failure of any write
// to it or of the close itself. True when everything written reached the file.
bool closewrittenwork(crt::Stream& stream, PCSZ name);
// Opens the work file `name` for writing (crt::fopen mode), reporting a failure to open it.
crt::Stream openworkforwriting(PCSZ name, const char* mode);
