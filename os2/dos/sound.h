// Where DosBeep's tones go: a sink that the display installs, and a record of every beep for
// tests and the test robot; and how long DosSleep has slept, for tests.
#pragma once

#include "os2/os2def.h"

#include <vector>

namespace os2 {

struct Beep {
  ULONG frequency;  // Hz
  ULONG duration;   // ms
  bool operator==(const Beep&) const = default;
};

using BeepSink = void (*)(ULONG frequency, ULONG duration);
void setBeepSink(BeepSink sink);  // nullptr: beeps are only recorded

std::vector<Beep> recordedBeeps();
void clearRecordedBeeps();

// Every millisecond that DosSleep has been asked for since the process started, on any thread.
unsigned long long sleptMilliseconds();

}  // namespace os2
