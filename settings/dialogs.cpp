/*
 * Both dialog procedures pass each message on to WinDefDlgProc, and the option and list functions
 * return 0 without touching the dialog or the settings; drnumtostr alone computes something.
 */
#include "settings/dialogs.h"

#include "shell/log.h"

LONG tempsel[27];

MRESULT DlgOptions(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
MRESULT DlgDrives(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

LONG LoadOpts(HWND) { return 0; }
LONG GetOpts(HWND) { return 0; }
LONG LoadDrives(HWND) { return 0; }
LONG GetDrives(HWND) { return 0; }
LONG SelDriveAdd(HWND) { return 0; }
LONG SelDriveDel(HWND) { return 0; }
LONG plotavail(HWND, PCSZ) { return 0; }
LONG plotseldrive(HWND, PCSZ) { return 0; }
LONG plotselline(HWND, PCSZ, LONG) { return 0; }
LONG numseltoline(LONG) { return 0; }
LONG lineavailtonum(LONG) { return 0; }
LONG lineseltonum(LONG) { return 0; }
// Drive 3 gives 64 + 3 = 67, 'C'; out needs room for 4 bytes.
LONG drnumtostr(LONG n, char* out) {
  out[0] = static_cast<char>(64 + n);
  out[1] = ':';
  out[2] = '\\';
  out[3] = '\0';
  return 0;
}
