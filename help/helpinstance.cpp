#include "results/help.h"

#include "os2/pm/pmwin.h"

LONG showhelpcontents() {
  if (hwndHelp != NULLHANDLE) WinSendMsg(hwndHelp, HM_HELP_CONTENTS, MPFROMSHORT(1), MPVOID);
  return 0;
}
