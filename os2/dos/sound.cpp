// DosSleep and DosBeep.
#include "os2/dos/dos.h"
#include "os2/dos/sound.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {
std::atomic<os2::BeepSink> beepSink{nullptr};
std::mutex beepsMutex;
std::vector<os2::Beep> beeps;
std::atomic<unsigned long long> sleptTotal{0};
}  // namespace

namespace os2 {
void setBeepSink(BeepSink sink) { beepSink.store(sink); }

std::vector<Beep> recordedBeeps() {
  std::lock_guard lock(beepsMutex);
  return beeps;
}

void clearRecordedBeeps() {
  std::lock_guard lock(beepsMutex);
  beeps.clear();
}

unsigned long long sleptMilliseconds() { return sleptTotal.load(); }
}  // namespace os2

APIRET DosSleep(ULONG msec) {
  // The total counts the time asked for and is raised before the sleep, so another thread sees it
  // while this one still sleeps.
  sleptTotal.fetch_add(msec);
  if (msec == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(msec));
  return NO_ERROR;
}

APIRET DosBeep(ULONG freq, ULONG dur) {
  {
    // The lock ends before the sink runs, so a sink may call recordedBeeps or clearRecordedBeeps
    // without deadlock; the beep is already recorded by then.
    std::lock_guard lock(beepsMutex);
    beeps.push_back({freq, dur});
  }
  if (auto sink = beepSink.load()) sink(freq, dur);
  return NO_ERROR;
}
