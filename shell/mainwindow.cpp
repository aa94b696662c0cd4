#include "shell/mainwindow.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/help/help.h"
#include "os2/ipc/ipc.h"
#include "os2/wps/wps.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "shell/dialogs.h"
#include "settings/settings.h"
#include "shell/jobs.h"
#include "log/log.h"

HAB hab = NULLHANDLE;
HWND hwndFrame = NULLHANDLE;
HWND hwndMLE = NULLHANDLE;
char xxstr[200] = {};
LONG expcnt = 0;

namespace {

constexpr PCSZ kClientClass = "ZorvakClass";
constexpr PCSZ kPositionKey = "Zorvak";
constexpr ULONG kFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER |
                              FCF_MINBUTTON | FCF_MAXBUTTON | FCF_SHELLPOSITION | FCF_TASKLIST |
                              FCF_ICON;
static_assert(kFrameFlags == 0x4C3F);

// A private message of the client: mp1 is the text to append to the log pane. Appends from
// every thread are sent here, so each one runs whole on the main thread.
constexpr ULONG ZM_APPENDLOG = WM_USER + 1;

// Read by every thread that logs, written by the main thread.
std::atomic<HWND> hwndClient{NULLHANDLE};

// The log pane's part of plotnott, on the main thread.
void appendtologpane(PCSZ text) {
  std::size_t n = std::min<std::size_t>(std::strlen(text), sizeof xxstr - 1);
  std::memcpy(xxstr, text, n);
  xxstr[n] = '\0';
  if (xxstr[0] == '\r') return;

  expcnt = static_cast<LONG>(LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYTEXTLENGTH, 0, 0)));
  if (expcnt > kLogPaneClearLimit) {
    WinSendMsg(hwndMLE, MLM_DELETE, MPFROMLONG(0), MPFROMLONG(expcnt));
    expcnt = 0;
  }
  WinSendMsg(hwndMLE, MLM_SETIMPORTEXPORT, MPFROMP(xxstr), MPFROMLONG(sizeof xxstr));
  IPT p = expcnt;
  IPT insertion = expcnt;
  WinSendMsg(hwndMLE, MLM_IMPORT, MPFROMP(&insertion), MPFROMLONG(static_cast<USHORT>(n)));
  WinSendMsg(hwndMLE, MLM_SETSEL, MPFROMLONG(p + static_cast<LONG>(n)),
             MPFROMLONG(p + static_cast<LONG>(n)));
}

// The sink behind plotnott: hands the text to the main thread and waits until it is shown.
// Before the main window exists (or after it is gone) the send finds no window and the text
// is dropped, as an append to a missing pane would be.
void logpanesink(PCSZ text) { WinSendMsg(hwndClient, ZM_APPENDLOG, MPFROMP(text), 0); }

void docommand(HWND hwnd, USHORT command) {
  switch (command) {
    case CMD_DUPSBYNAME: startdupname(); break;
    case CMD_DUPSBYCONTENT: startdupcont(); break;
    case CMD_DATEDLIST: startdated(); break;
    case CMD_OPTIONS:
      WinDlgBox(HWND_DESKTOP, NULLHANDLE, DlgOptions, 0, DLG_OPTIONS, nullptr);
      break;
    case CMD_HELP:
      if (hwndHelp != NULLHANDLE)
        showhelpcontents();
      else
        mymsgbox("Online Help not available");
      break;
    case CMD_EXIT: WinPostMsg(hwnd, WM_CLOSE, 0, 0); break;
    default: break;
  }
}

// A message of any length as one line of the log pane, in appends of at most 199 characters:
// an append without a line feed goes on the same line as the next. A control character
// (a line feed in a directory's name) shows as '?', so that the line stays one line.
void logline(const std::string& message) {
  std::string line;
  for (char c : message) line += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  line += '\n';
  constexpr std::size_t piece = sizeof xxstr - 1;
  for (std::size_t at = 0; at < line.size(); at += piece) plotnott(line.substr(at, piece).c_str());
}

// The drives the user asked for that cannot be searched: a drive table entry of the
// environment or the file, a directory the program was started with. Named where the user
// looks, before the first search.
void logUnusedDrives() {
  for (const std::string& error : os2::driveTableErrors()) logline(error);
}

}  // namespace

ULONG mymsgbox(PCSZ text) {
  return WinMessageBox(HWND_DESKTOP, hwndFrame, text, "Zorvak Message", 0, MB_OK);
}

LONG helpinit() {
  HELPINIT init{};
  init.cb = sizeof(HELPINIT);
  init.ulReturnCode = 0;
  init.pszTutorialName = nullptr;
  init.phtHelpTable = PHELPTABLEFROMID(ID_HELPTABLE);
  init.hmodHelpTableModule = 0;
  init.hmodAccelActionBarModule = 0;
  init.idAccelTable = 0;
  init.idActionBar = 0;
  init.pszHelpWindowTitle = "Zorvak Help";
  init.fShowPanelId = CMIC_HIDE_PANEL_ID;
  init.pszHelpLibraryName = "ZORVAK.HLP";
  hwndHelp = WinCreateHelpInstance(hab, &init);
  if (hwndHelp == NULLHANDLE || init.ulReturnCode != 0) mymsgbox("Online help creation failed");
  return 0;
}

LONG InitMainWindow(HWND client) {
  RECTL rect{};
  WinQueryWindowRect(client, &rect);
  hwndMLE = WinCreateWindow(
      client, WC_MLE, nullptr, WS_VISIBLE | MLS_VSCROLL | MLS_HSCROLL | MLS_READONLY, rect.xLeft,
      rect.yBottom, rect.xRight, rect.yTop, client, HWND_TOP, ID_LOGPANE, nullptr, nullptr);
  if (hwndMLE == NULLHANDLE) return 1;
  WinSendMsg(hwndMLE, MLM_SETTEXTCOLOR, MPFROMLONG(CLR_WHITE), 0);
  WinSendMsg(hwndMLE, MLM_SETBACKCOLOR, MPFROMLONG(CLR_BLUE), 0);
  WinSendMsg(hwndMLE, MLM_RESETUNDO, 0, 0);
  WinSendMsg(hwndMLE, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS), 0);
  return 0;
}

MRESULT wpClient(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE: {
      hwndClient = hwnd;
      LONG result = InitMainWindow(hwnd);
      if (hwndHelp != NULLHANDLE) WinAssociateHelpInstance(hwndHelp, hwnd);
      return MRFROMLONG(result);
    }
    case WM_SIZE:
      WinSetWindowPos(hwndMLE, HWND_TOP, 0, 0, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), SWP_SIZE);
      break;
    case WM_COMMAND: docommand(hwnd, SHORT1FROMMP(mp1)); break;
    case WM_CLOSE: WinStoreWindowPos(kClientClass, kPositionKey, hwndFrame); break;
    case ZM_APPENDLOG: appendtologpane(static_cast<PCSZ>(PVOIDFROMMP(mp1))); return MRFROMLONG(0);
    case WM_DESTROY:
      if (hwnd == hwndClient) hwndClient = NULLHANDLE;
      break;
    default: break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

int runzorvak() {
  getconfig();
  registerresources();
  {
    os2::CritSecGuard held;
    workinprog = kJobIdle;
  }

  pm::QueueScope queue;
  hab = queue.hab();
  setlogsink(logpanesink);

  helpinit();
  WinRegisterClass(hab, kClientClass, wpClient, CS_SYNCPAINT | CS_SIZEREDRAW, 0);

  ULONG flags = kFrameFlags;
  HWND client = NULLHANDLE;
  hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, kClientClass, nullptr, 0, 0,
                                 ID_MAINWINDOW, &client);
  WinSetWindowPos(hwndFrame, HWND_TOP, 10, 10, 400, 400,
                  SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_ACTIVATE);
  // Where the user last left the window, when the profile remembers it.
  WinRestoreWindowPos(kClientClass, kPositionKey, hwndFrame);
  WinSetWindowText(hwndFrame, "Zorvak");
  WinShowWindow(hwndFrame, TRUE);
  logUnusedDrives();
  // Other programs of this user may send commands, such as 308, the date listing.
  WinServeCommands(client);

  QMSG qmsg{};
  while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);

  WinStopServingCommands();
  if (hwndHelp != NULLHANDLE) WinDestroyHelpInstance(hwndHelp);
  WinDestroyWindow(hwndFrame);
  setlogsink(nullptr);
  hwndFrame = NULLHANDLE;
  hwndMLE = NULLHANDLE;
  hwndHelp = NULLHANDLE;
  return 0;
}
