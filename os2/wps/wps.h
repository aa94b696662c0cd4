// The Workplace Shell as the program uses it: window positions in the user profile, and the
// desktop's directory.
#pragma once

#include <string>

#include "os2/pm/pm.h"

// Stores the frame's position and size in the user profile under the application and key
// names. FALSE when the window does not exist or the profile cannot be written.
BOOL WinStoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd);
// Moves and sizes the frame as stored; FALSE (and the window unchanged) when the profile has
// no usable entry for the names.
BOOL WinRestoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd);

namespace os2 {
// The user's desktop directory as a native path (XDG_DESKTOP_DIR from user-dirs.dirs, else
// ~/Desktop).
std::string desktopDirectory();
}  // namespace os2
