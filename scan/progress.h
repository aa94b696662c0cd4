// How far a search has come, for a companion program that shows it while the stages run:
// files listed by the drive scanner, bytes read to checksum contents. Counted from any thread;
// only ever read for display.
#pragma once

#include "os2/os2def.h"

void countfileslisted(ULONG files);
void countbytesread(ULONGLONG bytes);

struct SearchProgress {
  ULONGLONG fileslisted = 0;
  ULONGLONG bytesread = 0;
};
SearchProgress searchprogress();
