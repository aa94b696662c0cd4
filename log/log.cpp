/*
 * Passes texts to a sink held atomically, loaded once per call so the null test and the call
 * agree.
 */
#include "log/log.h"

#include <atomic>

namespace {
std::atomic<LogSink> installedSink{nullptr};
}

LONG plotnott(PCSZ text) {
  if (LogSink sink = installedSink.load(); sink != nullptr) sink(text);
  return 0;
}

void setlogsink(LogSink sink) { installedSink.store(sink); }
