/*
 * Runs one capture on the calling thread as a fixed chain of steps that hand their results on
 * through named work files, not through arguments. A directory capture leaves its lists in
 * kWfAlldirs and kWfAllfiles, the sort, save and pack steps follow, and delforsnap then clears
 * intermediate files so that the next section does not pick up old lists. runsnapshotsteps sets
 * that order and passes on only buildsnap's result; the results of the other steps do not stop the
 * chain.
 */
#include "snapshot/snapcapture.h"

#include <cstdio>
#include <cstring>

#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/pm/pm.h"
#include "os2/wps/wps.h"
#include "scan/scanner.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "settings/settings.h"
#include "log/log.h"
#include "snapshot/snaparchive.h"
#include "snapshot/snapfiles.h"
#include "snapshot/snappack.h"
#include "snapshot/snapsort.h"

// kWfAlldbak and kWfAllfbak are not in this list: savealllist's copies have to outlive the
// delforsnap that runs between the root and the OS2 capture.
const char* const kDelforsnapNames[kDelforsnapCount] = {
    kWfAlldirs,  kWfAllfiles, kWfCdirs1,   kWfCdirs2,    kWfDeskdir,  kWfDeskfile,
    kWfLocrem,   kWfTempdirs, kWfTemploc,  kWfTemprem,   kWfTmpdirs,  kWfTsnpdirs,
    kWfTsnpfile, kWfTmrg0,    kWfTmrg1,    kWfTmrg2,     kWfTmrg3,    kWfTmrg4,
    kWfMrgread,  kWfMrgwrite, kWfPacked1,  kWfPacked2,   kWfSortds1,  kWfSortds2,
    kWfSortfs1,  kWfSortfs2,  kWfTsnapini, kWfTsnap1ini, kWfTsnap2ini};

namespace {

bool on(const LONG& field) { return readsetting(field) == 1; }

bool workfile(WorkPath& path, PCSZ name) { return getworkpath(path, name) == 0; }

void copywork(PCSZ dest, PCSZ src) {
  WorkPath to, from;
  if (workfile(to, dest) && workfile(from, src)) copyafile(to, from);
}

void appendwork(PCSZ dest, PCSZ src) {
  WorkPath to, from;
  if (workfile(to, dest) && workfile(from, src)) catafile(to, from);
}

void deletework(PCSZ name) {
  WorkPath path;
  if (workfile(path, name)) DosDelete(path);  // a missing file is the usual case
}

// The walk of snapalldirs with other log lines and another capture per drive; `capture`
// returns false when the drive contributes nothing.
template <typename Capture>
void snapeachdrive(PCSZ beginformat, PCSZ endformat, Capture capture) {
  // Each capture step goes on whatever an earlier one could not write: a watch of its own.
  const WorkWriteWatch step;
  // kWfTsnpdirs and kWfTsnpfile collect over the drives, so they start from nothing. The two
  // per-drive lists go too, or the first drive could append those of an earlier section.
  deletework(kWfTsnpdirs);
  deletework(kWfTsnpfile);
  deletework(kWfAlldirs);
  deletework(kWfAllfiles);
  for (ULONG n = 0; n < 26; ++n) {
    // Any non-zero value selects a drive, whereas the job's switches count only when they are
    // exactly 1.
    if (readsetting(cfg.incdrives[n]) == 0) continue;
    // Index 3 gives 64 + 3 = 67, the letter C; the last index, 25, gives Y, so this loop never
    // reaches Z.
    const char drivetext[3] = {static_cast<char>(64 + n), ':', '\0'};
    char line[200];
    std::snprintf(line, sizeof line, beginformat, drivetext);
    plotnott(line);
    os2::resetOmittedEntryCount();
    // When the capture returns false, the lists may still be those of the drive before, and
    // appending them would record that drive twice.
    if (capture(drivetext)) {
      appendwork(kWfTsnpdirs, kWfAlldirs);
      appendwork(kWfTsnpfile, kWfAllfiles);
    }
    std::snprintf(line, sizeof line, endformat, drivetext);
    plotnott(line);
  }
  copywork(kWfAlldirs, kWfTsnpdirs);
  copywork(kWfAllfiles, kWfTsnpfile);
}

// Walks a directory as the scanner walks a drive.
void walktree(PCSZ start) {
  const WorkWriteWatch step;  // as for a capture step
  parsealldir(start);
  putallpdirs();
  parsesomefiles();
}

}  // namespace

LONG runsnapshotsteps() {
  // A failure heard around the capture would make the shared scanner stop at once: the
  // capture watches its own work files, and reports its failures by what it leaves out.
  const WorkWriteWatch capture;
  resetAttributesNotRecorded();
  delprev();
  initsnap();
  snapsnpcfg();
  if (on(cfg.alldirs)) {
    snapalldirs();
  } else if (on(cfg.rootdirs) && on(cfg.os2dirs)) {
    // snapos2dirs starts by deleting kWfAlldirs and kWfAllfiles, so the root lists are set aside
    // first and appended after it; sortsnap then runs on the joined lists.
    snaprootdirs();
    savealllist();
    delforsnap();
    snapos2dirs();
    appendalllist();
  } else {
    if (on(cfg.rootdirs)) snaprootdirs();
    if (on(cfg.os2dirs)) snapos2dirs();
  }
  sortsnap();
  savesorted();
  packsnap();
  delforsnap();
  if (on(cfg.incdesktop)) {
    snapdeskobjs();
    packsnapdesk();
    delforsnap();
    snapclass();
  }
  if (on(cfg.incconfig)) {
    snapconfig();
    delforsnap();
  }
  if (on(cfg.incwinini)) {
    snapwinini();
    sortsnap();
    packsnapwin();
    delforsnap();
  }
  if (on(cfg.incsysini)) {
    snapsysini();
    snapos2ini();
  }
  const LONG built = buildsnap();
  plotnott("Snapshot Done\n");
  return built;
}

LONG idleprio() {
  DosSetPriority(PRTYS_THREAD, PRTYC_IDLETIME, 0, 0);
  return 0;
}

LONG initsnap() {
  for (PCSZ name : {kWfTsnpdirs, kWfTsnpfile}) {
    if (!openworkfile(name, "wb")) return 1;
  }
  return 0;
}

LONG snapsnpcfg() {
  // The start-up directory is the work directory.
  copywork(kWfSnapcfg, kWfUninstcfg);
  return 0;
}

LONG snaprootdirs() {
  snapeachdrive("Begin Root Directory Snapshot of %s\n", "End Root Directory Snapshot of %s\n",
                [](PCSZ drivetext) {
                  parsemrootdirs(drivetext);
                  return true;
                });
  return 0;
}

LONG parsemrootdirs(PCSZ drivetext) {
  preparse();
  setdirtable(drivetext);
  putallpdirs();
  parsesomefiles();
  setdirtable(nullptr);
  parseadir(drivetext);
  putallpdirs();
  return 0;
}

LONG snapos2dirs() {
  snapeachdrive("Begin OS2 Directory Snapshot of %s\n", "End OS2 Directory Snapshot of %s\n",
                [](PCSZ drivetext) { return parsemos2dirs(drivetext) == 0; });
  return 0;
}

LONG parsemos2dirs(PCSZ drivetext) {
  char path[CCHMAXPATH];
  std::snprintf(path, sizeof path, "%s\\OS2", drivetext);
  // A drive without this directory, for C: the path C:\OS2, returns 1, and snapeachdrive then
  // appends nothing for it.
  if (isadir(path) != 1) return 1;
  walktree(path);
  return 0;
}

LONG isadir(PCSZ path) {
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  // One entry is enough, and MUST_HAVE_DIRECTORY keeps a plain file of that name from matching.
  // HDIR_CREATE allocates a search handle, which has to be closed after a successful find.
  ULONG count = 1;
  if (DosFindFirst(path, &handle, MUST_HAVE_DIRECTORY | FILE_DIRECTORY, &found, sizeof found,
                   &count, FIL_STANDARD) != NO_ERROR)
    return 0;
  DosFindClose(handle);
  return count == 1 ? 1 : 0;
}

LONG savealllist() {
  copywork(kWfAlldbak, kWfAlldirs);
  copywork(kWfAllfbak, kWfAllfiles);
  return 0;
}

LONG appendalllist() {
  appendwork(kWfAlldirs, kWfAlldbak);
  appendwork(kWfAllfiles, kWfAllfbak);
  return 0;
}

LONG delforsnap() {
  for (const char* name : kDelforsnapNames) deletework(name);
  return 0;
}

LONG snapdeskobjs() {
  parsedtdir();
  copywork(kWfTobjdirs, kWfAlldirs);
  snapdtfromini();
  sortobjs();
  copywork(kWfDeskdirs, kWfAlldirs);
  copywork(kWfDeskfile, kWfAllfiles);
  return 0;
}

LONG parsedtdir() {
  char desktop[300];
  if (!WinQueryActiveDesktopPathname(desktop, sizeof desktop)) {
    std::fputs("The desktop directory does not exist; the desktop is not captured.\n", stderr);
    return 1;
  }
  walktree(desktop);
  return 0;
}

LONG snapclass() {
  // Static, so 100 KB stay off the thread's stack, but only one call at a time may use it. The
  // OBJCLASS element type gives the linked entries their alignment.
  static OBJCLASS classes[kClassBufferSize / sizeof(OBJCLASS)];
  ULONG size = sizeof classes;
  if (!WinEnumObjectClasses(classes, &size)) return 1;
  crt::Stream list = openworkfile(kWfClass, "wb");
  if (!list) return 1;
  // A size of 0 means no entry was filled in, so the chain is not followed and the list file stays
  // empty.
  for (const OBJCLASS* entry = size > 0 ? classes : nullptr; entry != nullptr;
       entry = entry->pNext) {
    std::fputs(entry->pszClassName, list.get());
    std::fputc('\n', list.get());
  }
  return 0;
}

LONG snapconfig() {
  plotnott("Packing CONFIG.SYS\n");
  char source[16];
  std::snprintf(source, sizeof source, "%c:\\CONFIG.SYS", static_cast<char>(64 + getabootdrive()));
  WorkPath dest;
  if (workfile(dest, kWfConfig)) copyafile(dest, source);
  plotnott("End Packing CONFIG.SYS\n");
  return 0;
}

LONG getabootdrive() {
  ULONG drive = 0;
  // Numbers run from 1 for A to 26 for Z, so 3 makes snapconfig read C:\CONFIG.SYS; a failed query
  // or a number outside that range falls back to 1.
  if (DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, sizeof drive) != NO_ERROR ||
      drive < 1 || drive > 26)
    return 1;
  return static_cast<LONG>(drive);
}

LONG snapwinini() { return 0; }
LONG snapsysini() { return 0; }
LONG snapos2ini() { return 0; }
LONG snapdtfromini() { return 0; }
