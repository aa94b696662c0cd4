// The program's help instance and the one request the dialogs make of it: the Help buttons of
// the results, Options and Select Drives dialogs and the main window's Help command show the
// contents. It lies below the main window, which creates and destroys the instance, and the
// dialogs, which use it.
#pragma once

#include "os2/pm/pmtypes.h"

// The help instance that the main window made at start-up, 0 when there is none. Written on
// the main thread only.
extern HWND hwndHelp;

// Sends the help instance HM_HELP_CONTENTS (1, 0) when there is one; otherwise does nothing.
// Returns 0.
LONG showhelpcontents();
