// Search jobs: what the search commands of the main window start. Each job runs its whole
// pipeline (clean-up, scan, sort, pack, grouping) on a worker thread of its own and then shows
// its results dialog on that same thread. One busy state lets only one job exist at a time.
//
// The three jobs are one procedure with three descriptions (SearchJob); the start routines,
// thread procedures and drivers with the searches' own names are thin wrappers.
#pragma once

#include "os2/dos/dos.h"
#include "os2/os2def.h"
#include "os2/pm/pm.h"
#include "results/results.h"  // the title buffers dupstitle, dupconttitle, datedtitle

// Busy values of workinprog.
constexpr LONG kJobIdle = 0;
constexpr LONG kJobDups = 1;      // a duplicates search (by name or by content)
constexpr LONG kJobDated = 13;    // the listing by date
constexpr LONG kJobSnapshot = 3;  // the snapshot capture (snapshot/snapcapture.h)

constexpr ULONG kJobStackSize = 163840;

// The busy state. Read and written only inside DosEnterCritSec / DosExitCritSec: only the
// main thread sets a busy value, only a worker sets it back to idle.
extern LONG workinprog;

// Each worker's anchor block and message queue.
extern HAB habdn;
extern HMQ hmqdn;
extern HAB habdu;
extern HMQ hmqdu;
extern HAB habdt;
extern HMQ hmqdt;

// What tells one search job from another.
struct SearchJob {
  LONG busyvalue;
  bool idlepriorityallowed;  // the thread moves to idle time when cfg.idletime is 1
  PFNTHREAD threadprocedure;
  LONG (*driver)();
  PCSZ title;
  char* titlebuffer;
  PFNWP dialogprocedure;
  ULONG dialogid;
  HAB* hab;
  HMQ* hmq;
};
extern const SearchJob kDupnameJob;
extern const SearchJob kDupcontJob;
extern const SearchJob kDatedJob;

// 1 when no job runs (the caller may start one); 0 after showing "Already Searching for Dups".
LONG isworking();

// The shared start (main thread) and worker body.
APIRET startjob(const SearchJob& job);
void runjob(const SearchJob& job);

// Called on the main thread by the search commands 600, 900 and 308. Each returns 1 when it
// refused to start, otherwise the result of DosCreateThread. When the thread cannot be
// created the busy state goes back to idle and the log says that the search did not start.
APIRET startdupname();
APIRET startdupcont();
APIRET startdated();

// The worker threads' procedures.
void thrdupname(ULONG param);
void thrdups(ULONG param);
void thrdated(ULONG param);

// The drivers: every stage of the search once, in order; the result of the last.
LONG getalldupname();
LONG getalldupcont();
LONG getalldated();

// Tests only: replaces DosCreateThread, so that a failing thread creation can be shown.
using ThreadCreator = APIRET (*)(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack);
void setjobthreadcreator(ThreadCreator creator);  // nullptr: DosCreateThread

// The snapshot capture job: the start routine refuses (1) while another job runs, else
// returns the result of the thread creation; the thread procedure runs the capture's steps and
// sets the busy state back to idle, so that searches can start again.
APIRET dosnapshot();
void thrsnapshot(ULONG param);
