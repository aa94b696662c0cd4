// Message boxes.
//
// WinMessageBox blocks the calling thread in a modal loop until the box is answered, by the
// display (a button) or by the robot; meanwhile the thread still serves messages sent or
// posted to its windows. The owner window, when there is one, is disabled until the box is
// answered, as a dialog's owner is. The calling thread needs a message queue; without one
// the box cannot be shown and MBID_ERROR is returned. Other threads go on running.
#pragma once

#include "os2/pm/pmwin.h"

constexpr ULONG MB_OK = 0x0000;
constexpr ULONG MB_OKCANCEL = 0x0001;
constexpr ULONG MB_RETRYCANCEL = 0x0002;
constexpr ULONG MB_ABORTRETRYIGNORE = 0x0003;
constexpr ULONG MB_YESNO = 0x0004;
constexpr ULONG MB_YESNOCANCEL = 0x0005;
constexpr ULONG MB_CANCEL = 0x0006;
constexpr ULONG MB_ENTER = 0x0007;
constexpr ULONG MB_ENTERCANCEL = 0x0008;
constexpr ULONG MB_NOICON = 0x0000;
constexpr ULONG MB_ICONQUESTION = 0x0010;
constexpr ULONG MB_ICONEXCLAMATION = 0x0020;
constexpr ULONG MB_ICONASTERISK = 0x0030;
constexpr ULONG MB_ICONHAND = 0x0040;
constexpr ULONG MB_QUERY = MB_ICONQUESTION;
constexpr ULONG MB_WARNING = MB_ICONEXCLAMATION;
constexpr ULONG MB_INFORMATION = MB_ICONASTERISK;
constexpr ULONG MB_ERROR = MB_ICONHAND;
constexpr ULONG MB_DEFBUTTON1 = 0x0000;
constexpr ULONG MB_DEFBUTTON2 = 0x0100;
constexpr ULONG MB_DEFBUTTON3 = 0x0200;
constexpr ULONG MB_APPLMODAL = 0x0000;
constexpr ULONG MB_SYSTEMMODAL = 0x1000;
constexpr ULONG MB_HELP = 0x2000;
constexpr ULONG MB_MOVEABLE = 0x4000;

constexpr ULONG MBID_OK = 1;
constexpr ULONG MBID_CANCEL = 2;
constexpr ULONG MBID_ABORT = 3;
constexpr ULONG MBID_RETRY = 4;
constexpr ULONG MBID_IGNORE = 5;
constexpr ULONG MBID_YES = 6;
constexpr ULONG MBID_NO = 7;
constexpr ULONG MBID_HELP = 8;
constexpr ULONG MBID_ENTER = 9;
constexpr ULONG MBID_ERROR = 0xFFFF;

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle);
