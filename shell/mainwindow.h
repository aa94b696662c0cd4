// The main window: start-up and shutdown, the client window procedure, the log pane,
// message boxes and the help instance.
#pragma once

#include "help/helpinstance.h"  // hwndHelp
#include "os2/pm/pm.h"

// Written on the main thread only.
extern HAB hab;          // the main thread's anchor block
extern HWND hwndFrame;   // 0 until WinCreateStdWindow has returned
extern HWND hwndMLE;     // the log pane, from the client's WM_CREATE on
extern char xxstr[200];  // the log pane's transfer buffer
extern LONG expcnt;      // the log pane's insertion point

constexpr LONG kLogPaneClearLimit = 16000;

// Start-up, the message loop and shutdown, up to the point where the process ends: the real
// entry point calls this and then exit(0). Tests run it on a thread of their own with the
// headless display.
int runzorvak();

MRESULT wpClient(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
LONG InitMainWindow(HWND hwndClient);
// An OK message box titled "Zorvak Message", owned by the main frame; blocks the calling
// thread (which needs a message queue) until it is answered.
ULONG mymsgbox(PCSZ text);
LONG helpinit();
