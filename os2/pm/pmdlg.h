// Dialogs made from templates (os2/pm/resources.h) and their modal loops.
//
// WinDlgBox runs a modal loop on the calling thread until the dialog is dismissed. An owner
// is disabled while the dialog runs; with no owner nothing else is disabled, so other windows of the thread (and of other threads) keep
// working; nested WinDlgBox calls nest their loops. A dialog's procedure runs on the thread
// that called WinDlgBox / WinLoadDlg.
#pragma once

#include "os2/pm/pmwin.h"
#include "os2/pm/resources.h"

constexpr ULONG DID_OK = 1;
constexpr ULONG DID_CANCEL = 2;
constexpr ULONG DID_ERROR = 0xFFFF;

// Creates the dialog (hidden until WM_INITDLG has run, then shown when the template says
// WS_VISIBLE), sends WM_INITDLG (mp1 = first control, mp2 = pCreateParams), runs the modal
// loop, destroys the dialog and returns the value given to WinDismissDlg. Returns DID_ERROR
// when the template is unknown. A WM_QUIT met by the loop ends it with DID_ERROR and is
// posted again so that the thread's own loop sees it too.
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
// Creates the dialog without running it; WinProcessDlg runs its modal loop.
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
ULONG WinProcessDlg(HWND hwndDlg);
// Ends the dialog's modal loop with usResult; the dialog is hidden at once.
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
// Default dialog handling: WM_COMMAND from a push button dismisses the dialog with the
// button's id (a DID_CANCEL command likewise); WM_CHAR Escape and WM_SYSCOMMAND SC_CLOSE /
// WM_CLOSE dismiss it with DID_CANCEL; WM_INITDLG returns FALSE; anything else 0.
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer);
