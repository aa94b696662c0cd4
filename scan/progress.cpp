/*
 * Keeps two independent running totals; relaxed atomics lose no count, but a snapshot may pair a
 * newer value of one with an older value of the other.
 */
#include "scan/progress.h"

#include <atomic>

namespace {
std::atomic<ULONGLONG> fileslisted{0};
std::atomic<ULONGLONG> bytesread{0};
}  // namespace

void countfileslisted(ULONG files) { fileslisted.fetch_add(files, std::memory_order_relaxed); }
void countbytesread(ULONGLONG bytes) { bytesread.fetch_add(bytes, std::memory_order_relaxed); }

SearchProgress searchprogress() {
  return {fileslisted.load(std::memory_order_relaxed), bytesread.load(std::memory_order_relaxed)};
}
