/*
 * Runs the options dialog and the drive dialog opened from it. The drive dialog fills two text
 * panes, the available drives from availdrives and the selected ones from cfg.incdrives, one line
 * per drive in ascending drive number. Add and Delete turn the caret's line into a drive number by
 * counting marked table entries, so the panes' lines and the tables must stay in step. Edits are
 * held in tempsel until OK writes them to cfg.
 */
#include "shell/dialogs.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "os2/dos/drives.h"
#include "help/helpinstance.h"
#include "log/stripcr.h"
#include "settings/settings.h"
#include "log/log.h"

LONG tempsel[27];

namespace {

// The drive lists' own transfer buffer, apart from the log pane's.
constexpr ULONG kDriveBufferSize = 200;
char drivexfer[kDriveBufferSize];

// Drive Z: is the whole tree "/": it answers the probe, but the settings have no entry for it
// and no search covers it, so the lists offer drives up to Y: only. Offering it would let Add
// show a selection that Save cannot keep.
constexpr LONG kLastListedDrive = 25;

// The drive line of a drive text: its line end cut, one line feed added, in drivexfer.
ULONG formdriveline(PCSZ text) {
  // strncpy writes no terminator when the text fills the count, so index 198 is set by hand; that
  // leaves room for the line feed at 198 and the terminator at 199.
  std::strncpy(drivexfer, text, kDriveBufferSize - 2);
  drivexfer[kDriveBufferSize - 2] = '\0';
  stripcr(drivexfer);
  std::strcat(drivexfer, "\n");
  return static_cast<ULONG>(std::strlen(drivexfer));
}

LONG sendlist(HWND hwnd, ULONG list, ULONG msg, MPARAM mp1 = MPVOID, MPARAM mp2 = MPVOID) {
  return static_cast<LONG>(LONGFROMMR(WinSendDlgItemMsg(hwnd, list, msg, mp1, mp2)));
}

void preparelist(HWND hwnd, ULONG list) {
  sendlist(hwnd, list, MLM_RESETUNDO);
  sendlist(hwnd, list, MLM_FORMAT, MPFROMSHORT(MLFIE_NOTRANS));
  sendlist(hwnd, list, MLM_SETWRAP, MPFROMSHORT(FALSE));
}

LONG appenddriveline(HWND hwnd, ULONG list, PCSZ text) {
  const ULONG length = formdriveline(text);
  const LONG end = sendlist(hwnd, list, MLM_QUERYTEXTLENGTH);
  sendlist(hwnd, list, MLM_SETIMPORTEXPORT, MPFROMP(drivexfer), MPFROMLONG(kDriveBufferSize));
  IPT point = end;
  sendlist(hwnd, list, MLM_IMPORT, MPFROMP(&point), MPFROMLONG(static_cast<LONG>(length)));
  const LONG caret = end + static_cast<LONG>(length);
  sendlist(hwnd, list, MLM_SETSEL, MPFROMLONG(caret), MPFROMLONG(caret));
  return 0;
}

// The drive j at which the running count of table entries equal to 1 reaches k + 1.
LONG linetodrive(const LONG* table, LONG k) {
  if (k < 0) return 0;
  LONG count = 0;
  for (LONG j = 0; j <= kLastListedDrive; ++j) {
    if (table[j] == 1 && ++count == k + 1) return j;
  }
  return 0;
}

MRESULT handled() { return MRFROMLONG(TRUE); }

}  // namespace

LONG drnumtostr(LONG n, char* out) {
  out[0] = static_cast<char>(64 + n);
  out[1] = ':';
  out[2] = '\\';
  out[3] = '\0';
  return 0;
}

LONG drivetext(LONG n, char* out, ULONG size) {
  if (size < 4) {
    if (size > 0) out[0] = '\0';
    return 1;
  }
  drnumtostr(n, out);
  std::string text(out);
  if (const std::optional<std::string> directory = os2::driveDirectory(static_cast<ULONG>(n))) {
    text += ' ';
    // A line feed in a directory name would split the drive's line in two and shift the lines
    // after it; the cast keeps bytes from 0x80 up from comparing as negative where char is signed.
    for (char c : *directory) text += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  }
  const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return 0;
}

LONG numseltoline(LONG n) {
  LONG count = 0;
  for (LONG j = 0; j <= n && j < 27; ++j)
    if (tempsel[j] == 1) ++count;
  return count == 0 ? 0 : count - 1;
}

LONG lineavailtonum(LONG k) { return linetodrive(availdrives, k); }
LONG lineseltonum(LONG k) { return linetodrive(tempsel, k); }

LONG plotavail(HWND hwnd, PCSZ text) { return appenddriveline(hwnd, IDM_AVAILABLE, text); }
LONG plotseldrive(HWND hwnd, PCSZ text) { return appenddriveline(hwnd, IDM_SELECTED, text); }

LONG plotselline(HWND hwnd, PCSZ text, LONG p) {
  const ULONG length = formdriveline(text);
  sendlist(hwnd, IDM_SELECTED, MLM_SETIMPORTEXPORT, MPFROMP(drivexfer),
           MPFROMLONG(kDriveBufferSize));
  IPT point = p;
  sendlist(hwnd, IDM_SELECTED, MLM_IMPORT, MPFROMP(&point), MPFROMLONG(static_cast<LONG>(length)));
  return 0;
}

LONG LoadOpts(HWND hwnd) {
  WinSendDlgItemMsg(hwnd, IDC_IDLETIME, BM_SETCHECK,
                    MPFROMSHORT(readsetting(cfg.idletime) == 1 ? 1 : 0), MPVOID);
  return 0;
}

LONG GetOpts(HWND hwnd) {
  const ULONG checked =
      LONGFROMMR(WinSendDlgItemMsg(hwnd, IDC_IDLETIME, BM_QUERYCHECK, MPVOID, MPVOID));
  writesetting(cfg.idletime, checked != 0 ? 1 : 0);
  return 0;
}

LONG LoadDrives(HWND hwnd) {
  char text[kDriveBufferSize - 1];
  preparelist(hwnd, IDM_AVAILABLE);
  for (LONG n = 0; n <= kLastListedDrive; ++n) {
    if (availdrives[n] != 0) {
      drivetext(n, text, sizeof text);
      plotavail(hwnd, text);
    }
  }
  preparelist(hwnd, IDM_SELECTED);
  // Overwrites what an earlier, canceled dialog left in tempsel.
  for (LONG n = 0; n <= 25; ++n) {
    tempsel[n] = 0;
    if (readsetting(cfg.incdrives[n]) != 0) {
      tempsel[n] = 1;
      drivetext(n, text, sizeof text);
      plotseldrive(hwnd, text);
    }
  }
  tempsel[26] = 0;
  // Appending moved the caret to the end, so the available list is scrolled back to its first
  // drive.
  sendlist(hwnd, IDM_AVAILABLE, MLM_SETFIRSTCHAR, MPFROMLONG(0));
  return 0;
}

LONG GetDrives(HWND) {
  // Starts at 3, so entries 0 to 2 are not written and keep their 0.
  for (LONG n = 3; n <= 25; ++n) writesetting(cfg.incdrives[n], tempsel[n] == 1 ? 1 : 0);
  return 0;
}

LONG SelDriveAdd(HWND hwnd) {
  // -1 asks for the line holding the caret; the position of its first character then gives the
  // line number.
  const LONG p = sendlist(hwnd, IDM_AVAILABLE, MLM_CHARFROMLINE, MPFROMLONG(-1));
  const LONG k = sendlist(hwnd, IDM_AVAILABLE, MLM_LINEFROMCHAR, MPFROMLONG(p));
  const LONG n = lineavailtonum(k);
  if (n == 0) return 0;
  if (tempsel[n] == 1) return 0;
  tempsel[n] = 1;
  const LONG k2 = numseltoline(n);
  const LONG p2 = sendlist(hwnd, IDM_SELECTED, MLM_CHARFROMLINE, MPFROMLONG(k2));
  char text[kDriveBufferSize - 1];
  drivetext(n, text, sizeof text);
  plotselline(hwnd, text, p2);
  return 0;
}

LONG SelDriveDel(HWND hwnd) {
  const LONG p = sendlist(hwnd, IDM_SELECTED, MLM_CHARFROMLINE, MPFROMLONG(-1));
  const LONG length = sendlist(hwnd, IDM_SELECTED, MLM_QUERYFORMATLINELENGTH, MPFROMLONG(p));
  // The length is 0 on the empty line after the last line feed, where there is no drive to delete.
  if (length == 0) return 0;
  const LONG k = sendlist(hwnd, IDM_SELECTED, MLM_LINEFROMCHAR, MPFROMLONG(p));
  sendlist(hwnd, IDM_SELECTED, MLM_DELETE, MPFROMLONG(p), MPFROMLONG(length));
  // tempsel still marks the drive here; clearing it first would make the same line number find the
  // next drive.
  const LONG n = lineseltonum(k);
  if (n != 0) tempsel[n] = 0;
  return 0;
}

MRESULT DlgOptions(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    LoadOpts(hwnd);
  } else if (msg == WM_COMMAND) {
    switch (SHORT1FROMMP(mp1)) {
      case DID_OK:
        GetOpts(hwnd);
        setconfig();
        WinDismissDlg(hwnd, 1);
        plotnott("Options modified\n");
        break;
      case DID_CANCEL:
        plotnott("Options modify canceled\n");
        WinDismissDlg(hwnd, 1);
        break;
      case IDB_DRIVES:
        WinDlgBox(HWND_DESKTOP, NULLHANDLE, DlgDrives, 0, DLG_DRIVES, nullptr);
        // Returning here keeps the message from WinDefDlgProc, which under Presentation Manager
        // dismisses a dialog on WM_COMMAND; the options dialog stays open after the drive dialog
        // ends.
        return handled();
      case IDB_HELP: showhelpcontents(); return handled();
      default: break;
    }
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT DlgDrives(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    LoadDrives(hwnd);
  } else if (msg == WM_COMMAND) {
    switch (SHORT1FROMMP(mp1)) {
      case DID_OK:
        GetDrives(hwnd);
        setconfig();
        WinDismissDlg(hwnd, 1);
        plotnott("Drives modified\n");
        break;
      case DID_CANCEL:
        plotnott("Drives modify canceled\n");
        WinDismissDlg(hwnd, 1);
        break;
      case IDB_DELETEDRIVE:
        SelDriveDel(hwnd);
        plotnott("Drive Deleted\n");
        return handled();
      case IDB_ADDDRIVE:
        SelDriveAdd(hwnd);
        plotnott("Drive Added\n");
        return handled();
      case IDB_HELP: showhelpcontents(); return handled();
      default: break;
    }
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
