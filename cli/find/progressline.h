// The progress line zorvak-find keeps on a terminal's standard error while a search runs:
// how many files the scan has listed and how many bytes have been read, rewritten in place.
// The search's own log lines go above it, each on a line of its own.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "os2/os2def.h"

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

}  // namespace findwork
