#include "shell/jobs.h"

#include <cstring>
#include <string>

#include "log/log.h"
#include "os2/dos/dos.h"
#include "pipeline/stages.h"
#include "scan/work/workwrites.h"
#include "settings/settings.h"
#include "shell/mainwindow.h"
#include "snapshot/snapcapture.h"

LONG workinprog = kJobIdle;
HAB habdn;
HMQ hmqdn;
HAB habdu;
HMQ hmqdu;
HAB habdt;
HMQ hmqdt;

const SearchJob kDupnameJob{
    kJobDups,  true,          thrdupname,  getalldupname, "Duplicate Files By Name",
    dupstitle, DlgGetDupname, DLG_DUPNAME, &habdn,        &hmqdn};
const SearchJob kDupcontJob{
    kJobDups,     false,         thrdups,     getalldupcont, "Duplicate Files By Content",
    dupconttitle, DlgGetDupcont, DLG_DUPCONT, &habdu,        &hmqdu};
const SearchJob kDatedJob{kJobDated,  false,       thrdated,  getalldated, "Files Sorted By Date",
                          datedtitle, DlgGetDated, DLG_DATED, &habdt,      &hmqdt};

namespace {

ThreadCreator threadcreator = nullptr;

void setbusy(LONG value) {
  os2::CritSecGuard held;
  workinprog = value;
}

LONG readbusy() {
  os2::CritSecGuard held;
  return workinprog;
}

// The wait pointer over the program's windows while a search's stages run; the arrow again
// when they end, however they end, before any results are shown.
class BusyPointer {
 public:
  BusyPointer() { WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE)); }
  ~BusyPointer() {
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  }
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;
};

}  // namespace

void setjobthreadcreator(ThreadCreator creator) { threadcreator = creator; }

LONG isworking() {
  if (readbusy() != kJobIdle) {
    mymsgbox("Already Searching for Dups");
    return 0;
  }
  return 1;
}

APIRET startjob(const SearchJob& job) {
  if (isworking() == 0) return 1;
  setbusy(job.busyvalue);
  TID tid = 0;  // not kept: the job ends by itself
  const APIRET rc = (threadcreator ? threadcreator : DosCreateThread)(
      &tid, job.threadprocedure, 0, STACK_COMMITTED, kJobStackSize);
  if (rc != NO_ERROR) {
    // No worker will ever clear the busy state; without this every later search would be
    // refused until the program is restarted.
    setbusy(kJobIdle);
    plotnott("The search could not start: no thread could be created for it\n");
  }
  return rc;
}

void runjob(const SearchJob& job) {
  // The queue and anchor block would end with the thread; the scope gives them back so that
  // nothing of the job outlives it. It gives back its own handles, not the family's globals:
  // once the busy state is idle, the next search of this family may be writing those.
  pm::QueueScope queue;
  *job.hab = queue.hab();
  *job.hmq = queue.hmq();
  WinCancelShutdown(queue.hmq(), TRUE);
  if (job.idlepriorityallowed && readsetting(cfg.idletime) == 1)
    DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
  // Hears from the search whether a work file it could not write stopped it.
  const WorkWriteWatch watch;
  {
    BusyPointer busy;
    job.driver();
  }
  // A search stopped by a work file it could not write has said so in the log; what it left
  // is no result to show.
  if (!watch.failed()) {
    std::strcpy(job.titlebuffer, job.title);
    WinDlgBox(HWND_DESKTOP, NULLHANDLE, job.dialogprocedure, 0, job.dialogid, nullptr);
  } else {
    // The log's reason once more, where it cannot be missed: no results window follows.
    std::string stopped = watch.stopline();
    if (!stopped.empty() && stopped.back() == '\n') stopped.pop_back();
    mymsgbox(stopped.c_str());
  }
  setbusy(kJobIdle);
}

APIRET startdupname() { return startjob(kDupnameJob); }
APIRET startdupcont() { return startjob(kDupcontJob); }
APIRET startdated() { return startjob(kDatedJob); }

void thrdupname(ULONG) { runjob(kDupnameJob); }
void thrdups(ULONG) { runjob(kDupcontJob); }
void thrdated(ULONG) { runjob(kDatedJob); }

LONG getalldupname() { return runsearchstages(SearchKind::name, nullptr); }
LONG getalldupcont() { return runsearchstages(SearchKind::content, nullptr); }
LONG getalldated() { return runsearchstages(SearchKind::date, nullptr); }

APIRET dosnapshot() {
  if (isworking() == 0) return 1;
  setbusy(kJobSnapshot);
  TID tid = 0;
  const APIRET rc = DosCreateThread(&tid, thrsnapshot, 2, STACK_COMMITTED, kJobStackSize);
  if (rc != NO_ERROR) setbusy(kJobIdle);  // no thread will ever set it back
  return rc;
}

void thrsnapshot(ULONG /*param*/) {
  const pm::QueueScope queue;
  WinCancelShutdown(queue.hmq(), TRUE);
  if (readsetting(cfg.idletime) == 1) idleprio();
  runsnapshotsteps();
  setbusy(kJobIdle);
}
