// Delete: removes from disk the file of every selected row, at once and without asking, and
// enters its path in the deleted-path list so that its row stays hidden while the dialog is
// open. Files go through the platform's own removal (crt::remove): a regular file only, never
// through a symbolic link, never a read-only file, never a path that would leave its drive.
// A file that cannot be removed stays on disk; its row goes all the same, as for any file
// that could not be deleted.
#include <cstring>

#include "os2/crt/crt.h"
#include "results/results.h"
#include "scan/log.h"

namespace {

PRECORDCORE queryrecord(HWND cnr, PRECORDCORE after, USHORT which) {
  return static_cast<PRECORDCORE>(PVOIDFROMMR(
      WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(after), MPFROM2SHORT(which, CMA_ITEMORDER))));
}

}  // namespace

LONG deleteselected(const ResultsDialog& dlg, HWND hwnd) {
  const HWND cnr = WinWindowFromID(hwnd, dlg.containerid);
  PRECORDCORE record = queryrecord(cnr, nullptr, CMA_FIRST);
  if (record == nullptr) return 1;
  bool listwasfull = false;
  for (ULONG visited = 0; record != nullptr && visited < deletewalklimit; ++visited) {
    if (record->flRecordAttr & CRA_SELECTED) {
      WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(record), MPFROM2SHORT(FALSE, CRA_SELECTED));
      const auto* row = reinterpret_cast<const PACKRECORD*>(record);
      if (delfcnt < static_cast<LONG>(deletedcapacity)) {
        crt::remove(row->name);  // a file that cannot be removed stays; its row goes anyway
        std::strncpy(delfpaths[delfcnt], row->name, deletedpathsize - 1);
        delfpaths[delfcnt][deletedpathsize - 1] = '\0';
        ++delfcnt;
      } else {
        // With no slot left its row could not be kept hidden: the file stays on disk and
        // its row on the page, so what the page shows stays true.
        listwasfull = true;
      }
    }
    record = queryrecord(cnr, record, CMA_NEXT);
  }
  if (listwasfull)
    plotnott("Delete: 10000 files deleted in this window already; close it and search again\n");
  WinSendMsg(cnr, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE));
  WinSendMsg(cnr, CM_INVALIDATERECORD, MPVOID, MPFROM2SHORT(0, 0));
  return 0;
}

LONG deldupname(HWND hwnd) { return deleteselected(resultsbyname, hwnd); }
LONG deldupcont(HWND hwnd) { return deleteselected(resultsbycontent, hwnd); }
LONG deldated(HWND hwnd) { return deleteselected(resultsbydate, hwnd); }
