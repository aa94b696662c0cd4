// The progress line zorvak-find keeps on a terminal's standard error while a search runs:
// how many files the scan has listed and how many bytes have been read, rewritten in place.
// The search's own log lines go above it, each on a line of its own.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "os2/os2def.h"
#include "pipeline/group.h"

namespace findwork {

class ProgressLine {
 public:
  // Shows nothing unless `terminal` is a terminal.
  explicit ProgressLine(std::FILE* terminal);
  ~ProgressLine();  // the line is cleared
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Writes one log text to the terminal (or to the stream as it is, off a terminal).
  void log(PCSZ text);
  // Clears the line for good: the results are about to be printed, perhaps on the same
  // terminal. Later log texts still go out.
  void stop();

 private:
  void run(std::stop_token stop);
  void drawLocked();
  void clearLocked();

  std::FILE* out_;
  bool shown_ = false;  // a progress line stands on the terminal
  std::mutex lock_;
  std::condition_variable_any tick_;
  std::jthread thread_;
};

// Passes the grouping's pages and records on to the printer, stopping the progress line when
// the first page begins.
class StopAtFirstPage : public GroupingObserver {
 public:
  StopAtFirstPage(GroupingObserver& printer, ProgressLine& line) : printer_(printer), line_(line) {}
  void pagebegun(ULONG page) override;
  void recordwritten(ULONG page, const PackRec& record, bool startsgroup) override;

 private:
  GroupingObserver& printer_;
  ProgressLine& line_;
};

}  // namespace findwork
