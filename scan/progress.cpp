/*
 * Keeps two process-wide counters for display and writes timed progress lines for a running stage.
 * Constructing a StageProgress publishes its state through installed, and countfiledone finds it
 * there and passes each finished file to filedone. Any thread may count; the one that finds a line
 * due, and gets the lock, writes it. The totals are fetched only for the first line, by default by
 * walking the list of files in listedfiles.
 */
#include "scan/progress.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "os2/dos/dos.h"
#include "log/stripcr.h"
#include "log/log.h"
#include "scan/work/workfiles.h"

namespace {
// Relaxed order is enough, as no other data depends on these counts.
std::atomic<ULONGLONG> fileslisted{0};
std::atomic<ULONGLONG> bytesread{0};

std::atomic<ProgressClock> testclock{nullptr};
std::chrono::steady_clock::time_point progressnow() {
  const ProgressClock clock = testclock.load();
  return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

constexpr std::chrono::seconds progressinterval{2};

// Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
// 1234,567 and then 1,234,567.
std::string withthousands(ULONGLONG value) {
  std::string digits = std::to_string(value);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  return digits;
}

// The stage whose progress the files done count into, while it runs.
std::atomic<StageProgress::State*> installed{nullptr};
}  // namespace

void countfileslisted(ULONG files) { fileslisted.fetch_add(files, std::memory_order_relaxed); }
void countbytesread(ULONGLONG bytes) { bytesread.fetch_add(bytes, std::memory_order_relaxed); }

SearchProgress searchprogress() {
  return {fileslisted.load(std::memory_order_relaxed), bytesread.load(std::memory_order_relaxed)};
}

ListedFiles listedfiles() {
  ListedFiles listed;
  crt::Stream list = openworkfile(wfallfiles, "rb");
  if (!list) return listed;
  char line[CCHMAXPATH + 8];
  while (std::fgets(line, sizeof line, list.get()) != nullptr) {
    // A last line that ends at the end of the file without a newline is still taken as a path.
    if (std::strchr(line, '\n') == nullptr && !std::feof(list.get())) {
      // Longer than any path: the rest of the line is no file of its own.
      for (int c = std::fgetc(list.get()); c != EOF && c != '\n';) c = std::fgetc(list.get());
      // Counted as a file, but without a query it adds no bytes.
      ++listed.files;
      continue;
    }
    stripcr(line);
    ++listed.files;
    FILESTATUS3L info{};
    if (DosQueryPathInfo(line, FIL_STANDARDL, &info, sizeof info) == NO_ERROR && info.cbFile > 0)
      listed.bytes += static_cast<ULONGLONG>(info.cbFile);
  }
  return listed;
}

std::string stageprogressline(ULONGLONG files, ULONGLONG totalfiles, ULONGLONG bytes,
                              ULONGLONG totalbytes) {
  char gigabytes[64];
  // A gigabyte is 1e9 bytes here, so 1,234,000,000 bytes show as 1.2.
  std::snprintf(gigabytes, sizeof gigabytes, "%.1f of %.1f GB read",
                static_cast<double>(bytes) / 1e9, static_cast<double>(totalbytes) / 1e9);
  return "  " + withthousands(files) + " of " + withthousands(totalfiles) + " files, " + gigabytes +
         "\n";
}

struct StageProgress::State {
  ListedFiles (*totals)();
  std::atomic<ULONGLONG> files{0};
  std::atomic<ULONGLONG> bytes{0};
  // The earliest moment of the next line, in the clock's ticks.
  std::atomic<std::chrono::steady_clock::rep> nextline;
  std::mutex writing;                // one line at a time; a thread that finds it taken writes none
  std::optional<ListedFiles> known;  // the totals, once asked

  void filedone(ULONGLONG size) {
    const ULONGLONG nowfiles = files.fetch_add(1, std::memory_order_relaxed) + 1;
    const ULONGLONG nowbytes = bytes.fetch_add(size, std::memory_order_relaxed) + size;
    const auto now = progressnow();
    // Most calls between two lines can leave here without touching the mutex.
    if (now.time_since_epoch().count() < nextline.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(writing, std::try_to_lock);
    // The time is checked again under the lock, because another thread may have written this line
    // and moved nextline since the first check.
    if (!lock.owns_lock() || now.time_since_epoch().count() < nextline.load()) return;
    // The lock also guards known, so only one thread asks for the totals while others go on
    // counting.
    if (!known) known = totals();
    nextline.store((now + progressinterval).time_since_epoch().count());
    plotnott(stageprogressline(nowfiles, known->files, nowbytes, known->bytes).c_str());
  }
};

StageProgress::StageProgress(ListedFiles (*totals)()) : state_(std::make_unique<State>()) {
  state_->totals = totals;
  state_->nextline = (progressnow() + progressinterval).time_since_epoch().count();
  // Published last, once totals and nextline are set, so a counting thread never meets a
  // half-filled state.
  installed.store(state_.get());
}

// Runs before state_ is freed, so later calls of countfiledone find no stage.
StageProgress::~StageProgress() { installed.store(nullptr); }

void countfiledone(ULONGLONG bytes) {
  if (StageProgress::State* stage = installed.load()) stage->filedone(bytes);
}

void setprogressclock(ProgressClock clock) { testclock.store(clock); }
