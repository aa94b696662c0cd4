// How far a search has come.
//
// For a companion program that shows it while the stages run: files listed by the drive
// scanner, bytes read to checksum contents. Counted from any thread; only ever read for
// display.
//
// For the log pane: a long stage's progress (StageProgress).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "os2/os2def.h"

void countfileslisted(ULONG files);
void countbytesread(ULONGLONG bytes);

struct SearchProgress {
  ULONGLONG fileslisted = 0;
  ULONGLONG bytesread = 0;
};
SearchProgress searchprogress();

// The files ALLFILES.LST lists, and their sizes added up (one path query each; a file that
// cannot be queried counts 0 bytes).
struct ListedFiles {
  ULONGLONG files = 0;
  ULONGLONG bytes = 0;
};
ListedFiles listedfiles();

// A long stage's progress in the log pane. A stage that goes through every listed file (the
// content sort while it reads them, the pack stage) installs one for its run, and counts each
// file it is done with through countfiledone, from any thread. From two seconds after the
// stage began, at most one line every two seconds tells the files done and the sizes of their
// contents against the stage's totals:
//   "  12,345 of 60,000 files, 1.2 of 8.8 GB read"
// A stage done within two seconds logs nothing. One stage at a time; it is destroyed once the
// stage's threads are done counting.
class StageProgress {
 public:
  // `totals` gives the stage's totals, asked once, when the first line is due, so that only a
  // long stage pays for it.
  explicit StageProgress(ListedFiles (*totals)() = listedfiles);
  ~StageProgress();
  StageProgress(const StageProgress&) = delete;
  StageProgress& operator=(const StageProgress&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// One file done by the stage whose StageProgress is installed (nothing without one); `bytes`
// is the size of its contents.
void countfiledone(ULONGLONG bytes);

// The line for `files` of `totalfiles` done, `bytes` of `totalbytes`.
std::string stageprogressline(ULONGLONG files, ULONGLONG totalfiles, ULONGLONG bytes,
                              ULONGLONG totalbytes);

// The clock the lines keep time by: the steady clock unless a test sets its own (nullptr
// restores the steady clock).
using ProgressClock = std::chrono::steady_clock::time_point (*)();
void setprogressclock(ProgressClock clock);
