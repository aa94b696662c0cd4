// Window classes, windows, frames and the window messages.
//
// Thread rules: a window's procedure runs only on the thread that created it. Every call here
// may come from any thread: the calls that change a window (WinSetWindowPos, WinShowWindow,
// WinDestroyWindow...) change the model at once and send the messages they cause (WM_SIZE,
// WM_SHOW, WM_DESTROY) to the owner's thread, waiting for them as WinSendMsg does. Creating a
// window needs a message queue on the calling thread, which then owns the window.
#pragma once

#include "os2/pm/pmqueue.h"
#include "os2/pm/pmtypes.h"

// ---- Window messages ----------------------------------------------------------------------
constexpr ULONG WM_NULL = 0x0000;
constexpr ULONG WM_CREATE = 0x0001;  // mp1 control data, mp2 PCREATESTRUCT; result 1 aborts
constexpr ULONG WM_DESTROY = 0x0002;
constexpr ULONG WM_ENABLE = 0x0004;
constexpr ULONG WM_SHOW = 0x0005;  // mp1 BOOL shown
constexpr ULONG WM_MOVE = 0x0006;
constexpr ULONG WM_SIZE = 0x0007;  // mp1 MPFROM2SHORT(old cx, old cy), mp2 (new cx, new cy)
constexpr ULONG WM_ACTIVATE = 0x000D;
constexpr ULONG WM_SETFOCUS = 0x000F;
constexpr ULONG WM_COMMAND = 0x0020;  // mp1 SHORT1 command id; mp2 MPFROM2SHORT(CMDSRC_*, fPointer)
constexpr ULONG WM_SYSCOMMAND = 0x0021;  // mp1 SHORT1 SC_* command
constexpr ULONG WM_HELP = 0x0022;
constexpr ULONG WM_PAINT = 0x0023;
constexpr ULONG WM_TIMER = 0x0024;
constexpr ULONG WM_CLOSE = 0x0029;
constexpr ULONG WM_CONTROL = 0x0030;  // mp1 MPFROM2SHORT(control id, notify code), mp2 control data
constexpr ULONG WM_VSCROLL = 0x0031;
constexpr ULONG WM_HSCROLL = 0x0032;
constexpr ULONG WM_INITDLG = 0x003B;  // mp1 focus window, mp2 creation parameters
constexpr ULONG WM_CHAR = 0x007A;  // mp1 MPFROMSH2CH(fs, repeat, scan), mp2 MPFROM2SHORT(chr, vkey)
constexpr ULONG WM_USER = 0x1000;

// Help manager messages (sent to a help instance).
constexpr ULONG HM_HELP_CONTENTS = 0x022B;

// Command sources (low half of WM_COMMAND's mp2).
constexpr USHORT CMDSRC_OTHER = 0;
constexpr USHORT CMDSRC_PUSHBUTTON = 1;
constexpr USHORT CMDSRC_MENU = 2;
constexpr USHORT CMDSRC_ACCELERATOR = 3;

// System commands.
constexpr USHORT SC_SIZE = 0x8000;
constexpr USHORT SC_MOVE = 0x8001;
constexpr USHORT SC_MINIMIZE = 0x8002;
constexpr USHORT SC_MAXIMIZE = 0x8003;
constexpr USHORT SC_CLOSE = 0x8004;
constexpr USHORT SC_RESTORE = 0x8008;

// WM_CHAR flags and virtual keys.
constexpr USHORT KC_CHAR = 0x0001;
constexpr USHORT KC_VIRTUALKEY = 0x0002;
constexpr USHORT KC_SCANCODE = 0x0004;
constexpr USHORT KC_SHIFT = 0x0008;
constexpr USHORT KC_CTRL = 0x0010;
constexpr USHORT KC_ALT = 0x0020;
constexpr USHORT KC_KEYUP = 0x0040;
constexpr USHORT VK_BACKSPACE = 0x05;
constexpr USHORT VK_TAB = 0x06;
constexpr USHORT VK_NEWLINE = 0x08;
constexpr USHORT VK_ESC = 0x0F;
constexpr USHORT VK_SPACE = 0x10;
constexpr USHORT VK_LEFT = 0x15;
constexpr USHORT VK_UP = 0x16;
constexpr USHORT VK_RIGHT = 0x17;
constexpr USHORT VK_DOWN = 0x18;
constexpr USHORT VK_DELETE = 0x1B;
constexpr USHORT VK_ENTER = 0x1E;

// ---- Window styles ------------------------------------------------------------------------
constexpr ULONG WS_VISIBLE = 0x80000000;
constexpr ULONG WS_DISABLED = 0x40000000;
constexpr ULONG WS_CLIPCHILDREN = 0x20000000;
constexpr ULONG WS_CLIPSIBLINGS = 0x10000000;
constexpr ULONG WS_PARENTCLIP = 0x08000000;
constexpr ULONG WS_SAVEBITS = 0x04000000;
constexpr ULONG WS_SYNCPAINT = 0x02000000;
constexpr ULONG WS_MINIMIZED = 0x01000000;
constexpr ULONG WS_MAXIMIZED = 0x00800000;
constexpr ULONG WS_ANIMATE = 0x00400000;
constexpr ULONG WS_GROUP = 0x00010000;
constexpr ULONG WS_TABSTOP = 0x00020000;
constexpr ULONG WS_MULTISELECT = 0x00040000;

// Class styles.
constexpr ULONG CS_MOVENOTIFY = 0x00000001;
constexpr ULONG CS_SIZEREDRAW = 0x00000004;
constexpr ULONG CS_HITTEST = 0x00000008;
constexpr ULONG CS_PUBLIC = 0x00000010;
constexpr ULONG CS_FRAME = 0x00000020;
constexpr ULONG CS_CLIPCHILDREN = 0x20000000;
constexpr ULONG CS_CLIPSIBLINGS = 0x10000000;
constexpr ULONG CS_PARENTCLIP = 0x08000000;
constexpr ULONG CS_SAVEBITS = 0x04000000;
constexpr ULONG CS_SYNCPAINT = 0x02000000;

// Frame creation flags (WinCreateStdWindow, dialog templates).
constexpr ULONG FCF_TITLEBAR = 0x00000001;
constexpr ULONG FCF_SYSMENU = 0x00000002;
constexpr ULONG FCF_MENU = 0x00000004;
constexpr ULONG FCF_SIZEBORDER = 0x00000008;
constexpr ULONG FCF_MINBUTTON = 0x00000010;
constexpr ULONG FCF_MAXBUTTON = 0x00000020;
constexpr ULONG FCF_MINMAX = 0x00000030;
constexpr ULONG FCF_VERTSCROLL = 0x00000040;
constexpr ULONG FCF_HORZSCROLL = 0x00000080;
constexpr ULONG FCF_DLGBORDER = 0x00000100;
constexpr ULONG FCF_BORDER = 0x00000200;
constexpr ULONG FCF_SHELLPOSITION = 0x00000400;
constexpr ULONG FCF_TASKLIST = 0x00000800;
constexpr ULONG FCF_NOBYTEALIGN = 0x00001000;
constexpr ULONG FCF_NOMOVEWITHOWNER = 0x00002000;
constexpr ULONG FCF_ICON = 0x00004000;
constexpr ULONG FCF_ACCELTABLE = 0x00008000;
constexpr ULONG FCF_SYSMODAL = 0x00010000;
constexpr ULONG FCF_STANDARD = 0x0000CC3F;

// Frame styles.
constexpr ULONG FS_ICON = 0x00000001;
constexpr ULONG FS_ACCELTABLE = 0x00000002;
constexpr ULONG FS_SHELLPOSITION = 0x00000004;
constexpr ULONG FS_TASKLIST = 0x00000008;
constexpr ULONG FS_NOBYTEALIGN = 0x00000010;
constexpr ULONG FS_NOMOVEWITHOWNER = 0x00000020;
constexpr ULONG FS_SYSMODAL = 0x00000040;
constexpr ULONG FS_DLGBORDER = 0x00000080;
constexpr ULONG FS_BORDER = 0x00000100;
constexpr ULONG FS_SCREENALIGN = 0x00000200;
constexpr ULONG FS_MOUSEALIGN = 0x00000400;
constexpr ULONG FS_SIZEBORDER = 0x00000800;
constexpr ULONG FS_AUTOICON = 0x00001000;
constexpr ULONG FS_STANDARD = 0x0000000F;

// Frame control ids.
constexpr ULONG FID_SYSMENU = 0x8002;
constexpr ULONG FID_TITLEBAR = 0x8003;
constexpr ULONG FID_MINMAX = 0x8004;
constexpr ULONG FID_MENU = 0x8005;
constexpr ULONG FID_VERTSCROLL = 0x8006;
constexpr ULONG FID_HORZSCROLL = 0x8007;
constexpr ULONG FID_CLIENT = 0x8008;

// ---- Positions ----------------------------------------------------------------------------
constexpr ULONG SWP_SIZE = 0x0001;
constexpr ULONG SWP_MOVE = 0x0002;
constexpr ULONG SWP_ZORDER = 0x0004;
constexpr ULONG SWP_SHOW = 0x0008;
constexpr ULONG SWP_HIDE = 0x0010;
constexpr ULONG SWP_NOREDRAW = 0x0020;
constexpr ULONG SWP_NOADJUST = 0x0040;
constexpr ULONG SWP_ACTIVATE = 0x0080;
constexpr ULONG SWP_DEACTIVATE = 0x0100;
constexpr ULONG SWP_MINIMIZE = 0x0400;
constexpr ULONG SWP_MAXIMIZE = 0x0800;
constexpr ULONG SWP_RESTORE = 0x1000;

constexpr HWND HWND_DESKTOP = 1;
constexpr HWND HWND_OBJECT = 2;
constexpr HWND HWND_TOP = 3;
constexpr HWND HWND_BOTTOM = 4;

// WinQueryWindow relations.
constexpr LONG QW_NEXT = 0;
constexpr LONG QW_PREV = 1;
constexpr LONG QW_TOP = 2;
constexpr LONG QW_BOTTOM = 3;
constexpr LONG QW_OWNER = 4;
constexpr LONG QW_PARENT = 5;

// Window words (WinSetWindowULong / WinSetWindowPtr).
constexpr LONG QWL_USER = 0;

// ---- Preregistered classes ----------------------------------------------------------------
// Class names of the system's own controls: small integers in the low half of a pointer, as on
// the platform. A class name is either one of these or a NUL-terminated name.
inline const PCSZ WC_FRAME = reinterpret_cast<PCSZ>(std::uintptr_t{0xFFFF0001});
inline const PCSZ WC_BUTTON = reinterpret_cast<PCSZ>(std::uintptr_t{0xFFFF0003});
inline const PCSZ WC_MENU = reinterpret_cast<PCSZ>(std::uintptr_t{0xFFFF0004});
inline const PCSZ WC_STATIC = reinterpret_cast<PCSZ>(std::uintptr_t{0xFFFF0005});
inline const PCSZ WC_TITLEBAR = reinterpret_cast<PCSZ>(std::uintptr_t{0xFFFF0009});
inline const PCSZ WC_MLE = reinterpret_cast<PCSZ>(std::uintptr_t{0xFFFF000A});
inline const PCSZ WC_CONTAINER = reinterpret_cast<PCSZ>(std::uintptr_t{0xFFFF0025});

// What WM_CREATE receives in mp2.
struct CREATESTRUCT {
  PVOID pPresParams;
  PVOID pCtlData;
  ULONG id;
  HWND hwndInsertBehind;
  HWND hwndOwner;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  ULONG flStyle;
  PCSZ pszText;
  PCSZ pszClass;
  HWND hwndParent;
};
using PCREATESTRUCT = CREATESTRUCT*;

// ---- Classes and procedures ---------------------------------------------------------------
// Registers a class for the whole process (the platform keeps them per anchor block; the
// program registers each name once). cbWindowData bytes of window words, read and written
// with WinQueryWindowULong/WinSetWindowULong at multiples of 4 (QWL_USER is always there).
BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                      ULONG cbWindowData);
// Default handling. WM_CLOSE posts WM_QUIT to the window's queue; WM_SYSCOMMAND SC_CLOSE
// sends WM_CLOSE; anything else returns 0. (A frame's own procedure passes WM_COMMAND,
// WM_CONTROL and WM_HELP on to its client and turns SC_CLOSE into WM_CLOSE to the client.)
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);

// ---- Windows ------------------------------------------------------------------------------
// Sends WM_CREATE before it returns; a result of 1 (TRUE) destroys the new window and
// WinCreateWindow returns 0. Coordinates are relative to the parent, origin bottom left.
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams);
// A frame (id idResources) with the parts that *pflCreateFlags names, and, when
// pszClientClass is given, a client window (id FID_CLIENT) of that class filling the frame.
// FCF_MENU loads the action bar from menu resource idResources of hmod. If the client's
// WM_CREATE returns 1 the frame and everything made so far are destroyed and 0 is returned.
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        PHWND phwndClient);
// Destroys the window's children first, sending each WM_DESTROY, then the window itself.
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinIsWindow(HAB hab, HWND hwnd);

// A size change sends WM_SIZE to the window; a frame's size change also resizes its client
// to the frame's inner area, which sends the client WM_SIZE with its new size.
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
// The window's own rectangle: 0, 0, width, height.
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
BOOL WinIsWindowVisible(HWND hwnd);
BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL WinIsWindowEnabled(HWND hwnd);
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus);

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
// Copies at most cchBufferMax - 1 characters and a NUL; returns the number copied.
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer);
LONG WinQueryWindowTextLength(HWND hwnd);

HWND WinWindowFromID(HWND hwndParent, ULONG id);
HWND WinQueryWindow(HWND hwnd, LONG cmd);
ULONG WinQueryWindowUShort(HWND hwnd, LONG index);  // QWS_ID = -1 gives the id
constexpr LONG QWS_ID = -1;
constexpr LONG QWL_STYLE = -2;

ULONG WinQueryWindowULong(HWND hwnd, LONG index);
BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
PVOID WinQueryWindowPtr(HWND hwnd, LONG index);
BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);

// ---- The mouse pointer --------------------------------------------------------------------
// System pointers (WinQuerySysPointer).
constexpr LONG SPTR_ARROW = 1;
constexpr LONG SPTR_TEXT = 2;
constexpr LONG SPTR_WAIT = 3;

// The handle of a system pointer; 0 for an id that names none.
HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad);
// The pointer shown over the program's windows, from any thread; the display is told.
// Until it is set, the arrow.
BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew);
HPOINTER WinQueryPointer(HWND hwndDesktop);
