/*
 * Holds the shared help window handle and sends its contents request synchronously.
 */
#include "help/helpinstance.h"

#include "os2/pm/pmwin.h"

HWND hwndHelp = NULLHANDLE;

LONG showhelpcontents() {
  if (hwndHelp != NULLHANDLE) WinSendMsg(hwndHelp, HM_HELP_CONTENTS, MPFROMSHORT(1), MPVOID);
  return 0;
}
