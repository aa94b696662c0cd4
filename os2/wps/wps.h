// The Workplace Shell as the program uses it: window positions in the user profile, the
// desktop's directory, the registered object classes and the desktop's objects.
#pragma once

#include <string>

#include "os2/pm/pm.h"

// Stores the frame's position and size in the user profile under the application and key
// names. FALSE when the window does not exist or the profile cannot be written.
BOOL WinStoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd);
// Moves and sizes the frame as stored; FALSE (and the window unchanged) when the profile has
// no usable entry for the names.
BOOL WinRestoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd);

// ---- The desktop and its objects -----------------------------------------------------------
// The active desktop's directory as a platform path; FALSE when the desktop directory does not
// exist or its path does not fit ulSize bytes with its zero.
BOOL WinQueryActiveDesktopPathname(PSZ pszPathName, ULONG ulSize);

// One registered object class; the entries form a chain through pNext, the last one's null.
struct OBJCLASS {
  OBJCLASS* pNext;
  PSZ pszClassName;  // the class: the id of an installed desktop application ("foo.desktop")
  PSZ pszModName;    // always "": a desktop entry has no module
};
using POBJCLASS = OBJCLASS*;
// The object classes are the desktop applications installed for the user and the system (the
// .desktop entries under the applications directories of $XDG_DATA_HOME and $XDG_DATA_DIRS,
// each id once, in byte order). With pObjClass null, *pulSize receives the size needed;
// otherwise the chain is built in the *pulSize bytes at pObjClass. FALSE (and *pulSize the
// size needed) when it does not fit.
BOOL WinEnumObjectClasses(POBJCLASS pObjClass, PULONG pulSize);

using HOBJECT = LHANDLE;
constexpr ULONG CO_FAILIFEXISTS = 0;
constexpr ULONG CO_REPLACEIFEXISTS = 1;
constexpr ULONG CO_UPDATEIFEXISTS = 2;
constexpr ULONG OPEN_SETTINGS = 2;
// The one class of objects the layer can create: opened, it writes "done.jnk" into the current
// directory, a description of the desktop directory with one entry a line.
inline constexpr char kDesktopListClass[] = "ZorvakDesktopList";
// Creates an object of a class the layer knows at a location ("<WP_DESKTOP>"); NULLHANDLE for
// another class or location.
HOBJECT WinCreateObject(PCSZ pszClassName, PCSZ pszTitle, PCSZ pszSetupString, PCSZ pszLocation,
                        ULONG ulFlags);
// Opens a view of the object; FALSE for an unknown object or when it cannot do its work.
BOOL WinOpenObject(HOBJECT hObject, ULONG ulView, BOOL fFlag);
BOOL WinDestroyObject(HOBJECT hObject);

namespace os2 {
// The user's desktop directory as a native path (XDG_DESKTOP_DIR from user-dirs.dirs, else
// ~/Desktop).
std::string desktopDirectory();
}  // namespace os2
