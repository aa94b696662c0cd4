// The desktop's description of itself: a desktop-list object asked to write done.jnk into the
// work directory, and the wait for it.
#pragma once

#include "os2/os2def.h"

// Has a desktop-list object write done.jnk and waits for it, one second a step, at most 1001
// steps. Returns 0.
LONG builddt();
constexpr ULONG kBuilddtSteps = 1001;
// Tests only: replaces DosSleep in builddt's wait (nullptr: DosSleep).
void setbuilddtsleep(APIRET (*sleep)(ULONG msec));
