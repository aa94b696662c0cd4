// The Help buttons of the results, Options and Select Drives dialogs.
#pragma once

#include "os2/pm/pmtypes.h"

// The help instance that the main window made at start-up, 0 when there is none (declared
// with the main window's state in shell/mainwindow.h, and defined there).
extern HWND hwndHelp;

// Sends the help instance HM_HELP_CONTENTS (1, 0) when there is one; otherwise does nothing.
// Returns 0.
LONG showhelpcontents();
