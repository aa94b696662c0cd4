// Commands from other programs of the same user. On the platform any program could post a
// WM_COMMAND to a window it knew; here the main window offers a channel that only processes
// of the same user can reach, and that carries nothing but WM_COMMAND with a command id.
#pragma once

#include "os2/pm/pmtypes.h"

// Starts serving the channel of this user (os2/ipc/channel.h) for hwnd: every accepted
// command id reaches hwnd as WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(id),
// MPFROM2SHORT(CMDSRC_OTHER, FALSE)), in the order the commands came. Serving another window
// replaces the earlier one. When another live process of this user serves the channel, it is
// taken over as soon as that process stops serving it (says so on standard error). Returns
// FALSE when the channel cannot be opened (its directory is unsafe); the reason goes to
// standard error.
// May be called from any thread.
BOOL WinServeCommands(HWND hwnd);

// Stops serving: the socket is gone when this returns. TRUE when a channel was served.
BOOL WinStopServingCommands();
