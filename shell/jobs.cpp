#include "shell/jobs.h"

#include "os2/dos/dos.h"
#include "shell/log.h"

LONG workinprog = jobidle;
char dupstitle[jobtitlesize];
char dupconttitle[jobtitlesize];
char datedtitle[jobtitlesize];

LONG isworking() {
  DosEnterCritSec();
  const LONG busy = workinprog;
  DosExitCritSec();
  return busy == jobidle ? 1 : 0;
}

APIRET startdupname() {
  plotnott("Dups_By_Name is not ready yet\n");
  return 1;
}
APIRET startdupcont() {
  plotnott("Dups_By_Content is not ready yet\n");
  return 1;
}
APIRET startdated() {
  plotnott("The date listing is not ready yet\n");
  return 1;
}

void thrdupname(ULONG) {}
void thrdups(ULONG) {}
void thrdated(ULONG) {}

LONG getalldupname() { return 0; }
LONG getalldupcont() { return 0; }
LONG getalldated() { return 0; }
