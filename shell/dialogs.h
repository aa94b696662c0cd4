// The Options dialog (template 706) and the Select Drives dialog (template 300): the user's
// only way to change the settings. Both run modally on the main thread, change the settings
// record in memory only, and log every button press.
#pragma once

#include "os2/os2def.h"
#include "os2/pm/pm.h"
#include "resources/ids.h"

// The working selection while Select Drives is open: entry n is 1 while drive n stands in the
// Selected Drives list. Indexed by drive number 0..26.
extern LONG tempsel[27];

// Dialog procedures, for WinDlgBox(HWND_DESKTOP, 0, proc, 0, id, nullptr).
MRESULT DlgOptions(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT DlgDrives(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The check box 708 from idletime, and idletime from the check box.
LONG LoadOpts(HWND hwnd);
LONG GetOpts(HWND hwnd);

// Both lists and tempsel from availdrives and incdrives; incdrives 3..25 from tempsel.
LONG LoadDrives(HWND hwnd);
LONG GetDrives(HWND hwnd);

// The Add and Delete buttons: move the drive on the caret's line.
LONG SelDriveAdd(HWND hwnd);
LONG SelDriveDel(HWND hwnd);

// Append a drive line (the drive text, its line end cut, plus one line feed) to the Available
// or the Selected list; insert one into the Selected list at character offset p.
LONG plotavail(HWND hwnd, PCSZ text);
LONG plotseldrive(HWND hwnd, PCSZ text);
LONG plotselline(HWND hwnd, PCSZ text, LONG p);

// Line arithmetic of the two lists. numseltoline: the Selected line at which drive n stands.
// lineavailtonum / lineseltonum: the drive shown on line k, 0 when that line shows none.
LONG numseltoline(LONG n);
LONG lineavailtonum(LONG k);
LONG lineseltonum(LONG k);

// The drive text of drive n ("C:\"): letter, colon, backslash, NUL; out holds 4 bytes.
LONG drnumtostr(LONG n, char* out);

// What the lists show for drive n: its drive text and, beside it after a space, the directory
// the drive stands for ("C:\ /home/ann"), cut to fit `size` bytes with the NUL. A control
// character of the directory's name shows as '?', so that every drive keeps one line and the
// lines still map to drives by their number.
LONG drivetext(LONG n, char* out, ULONG size);
