// The results dialogs: one result page at a time in a container in details view (path,
// attribute letters, size, date, time), with Next Group / Prev Group, Delete, Help and Done.
// Three dialogs, one design: a ResultsDialog names what differs between the searches (ids,
// title, page number and count, whether a refused move beeps); the routines with the
// searches' own names are thin wrappers over the shared ones.
//
// All state here serves whichever results dialog is open, and only one can be open at a time
// (the search jobs' busy state sees to it). It is touched only by that dialog's thread.
#pragma once

#include <locale>
#include <optional>
#include <string>

#include "os2/os2def.h"
#include "os2/pm/pm.h"
#include "resources/ids.h"
#include "scan/packrec.h"

// ---- Capacities -----------------------------------------------------------------------------
constexpr ULONG kPageCapacity = 1000;      // records of the page buffer
constexpr ULONG kDeletedCapacity = 10000;  // paths of the deleted-path list
constexpr ULONG kDeletedPathSize = 260;    // one path and its terminator
constexpr ULONG kDeleteWalkLimit = 2500;   // rows Delete visits at most
constexpr ULONG kResultsTitleSize = 300;
constexpr ULONG kRefusalBeepHz = 600;
constexpr ULONG kRefusalBeepMs = 250;

// Container titles, filled by the search job before it opens its dialog.
extern char dupstitle[kResultsTitleSize];
extern char dupconttitle[kResultsTitleSize];
extern char datedtitle[kResultsTitleSize];

// Current page numbers: selfdup for the two duplicate dialogs, selfdate for the date listing.
extern LONG selfdup;
extern LONG selfdate;

// The page buffer: slot i holds the record shown in row i + 1; the rows' paths point into it.
extern PackRec packlots[kPageCapacity];
// The real size of each slot's file: its fsize, or where that field is saturated at
// 4294967295, the size looked up when the page was filled.
extern LONGLONG packsizes[kPageCapacity];

// The deleted-path list: paths deleted from the open dialog, in the order deleted.
extern char delfpaths[kDeletedCapacity][kDeletedPathSize];
extern LONG delfcnt;

// A container row: the small record header, then the five fields the columns show, then the
// row's own attribute text, which lives exactly as long as the row.
struct PACKRECORD {
  MINIRECORDCORE recordCore;
  CDATE date;
  PSZ flags;
  CTIME time;
  ULONGLONG size;  // shown whole past 4 GiB (CFA_64BIT)
  PSZ name;
  char flagstext[6];
  ULONG group;  // which group of the page the row belongs to (date listing: each its own)
};
using PPACKRECORD = PACKRECORD*;

// Which neighbouring rows belong together, so that the container can set each group apart and
// Delete knows which rows are copies of which: the groups grouping wrote beside the page
// (GROUPS<n>.LST, pipeline/group.h), or for a page without that file, by content equal crc,
// byte sum and shown size, by name equal file names. The date listing has no groups.
enum class RowGroups { none, byname, bycontent };

// What tells one results dialog from another.
struct ResultsDialog {
  ULONG dialogid;
  ULONG containerid;
  char* title;  // the search's title buffer
  LONG* currentpage;
  const LONG* pagecount;  // written by grouping
  bool beepsatends;       // a refused Next / Prev Group sounds 600 Hz for 250 ms
  RowGroups groups;
};
extern const ResultsDialog kResultsByName;
extern const ResultsDialog kResultsByContent;
extern const ResultsDialog kResultsByDate;

// ---- The shared design ------------------------------------------------------------------------
MRESULT resultsdlgproc(const ResultsDialog& dlg, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
LONG loaddefaults(const ResultsDialog& dlg, HWND hwnd);
LONG setcolumns(const ResultsDialog& dlg, HWND hwnd);
LONG setview(const ResultsDialog& dlg, ULONG view, HWND hwnd);
// 1 (container unchanged) when the current page file cannot be opened.
// With `inview`, the row of that path comes with the cursor (CRA_CURSORED), which the display
// keeps in view: the page filled again after a Delete stays where the user was.
LONG fillpage(const ResultsDialog& dlg, HWND hwnd, const std::string& inview = {});
// The row goes on the group `group` of the page; without one, on the group of the row above
// when the two are alike (the rule for a page without its group-start file). It is inserted
// with the CRA_* attributes `emphasis`.
LONG insertrow(const ResultsDialog& dlg, HWND hwnd, LONG slot,
               std::optional<ULONG> group = std::nullopt, ULONG emphasis = 0);
LONG fillrow(PPACKRECORD row, LONG slot);
// 1 when the container has no rows. Removes only files that are still what their rows show
// and, by content, only while an unchanged copy of their bytes stays; asks before the last
// copy of any bytes among the rows goes (not with the Trash setting on); says in the log why
// a selected file stayed. `inview`, when given, receives the path of the row the page keeps in
// view afterwards (empty for none).
LONG deleteselected(const ResultsDialog& dlg, HWND hwnd, std::string* inview = nullptr);
// A number of bytes with the digit grouping of `locale` ("1,234,567" in English).
std::string groupedDigits(ULONGLONG value, const std::locale& locale);
// The page-buffer slot a row shows.
LONG slotofrow(const PACKRECORD& row);
// Whether a record's path lies on one of the user's drives, C: to Y:.
bool isonuserdrive(const PackRec& record);
// 0 when the path is in the deleted-path list, 1 when it is not.
LONG isnotdeleted(PCSZ path);

// ---- The searches' own names ------------------------------------------------------------------
MRESULT DlgGetDupname(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT DlgGetDupcont(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT DlgGetDated(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

LONG LoadDefDupname(HWND hwnd);
LONG LoadDefDups(HWND hwnd);
LONG LoadDefDated(HWND hwnd);
LONG SetColumnsDupname(HWND hwnd);
LONG SetColumnsDups(HWND hwnd);
LONG SetColumns(HWND hwnd);
LONG SetLocViewDupname(ULONG view, HWND hwnd);
LONG SetLocViewDups(ULONG view, HWND hwnd);
LONG SetLocView(ULONG view, HWND hwnd);
LONG filldupname(HWND hwnd);
LONG filldupcont(HWND hwnd);
LONG filldated(HWND hwnd);
LONG InsertPackedRecordDups(HWND hwnd, LONG slot);
LONG InsertPackedRecordDupcont(HWND hwnd, LONG slot);
LONG InsertPackedRecord(HWND hwnd, LONG slot);
LONG FillPackedRecordDups(PPACKRECORD row, LONG slot);
LONG FillPackedRecordDupcont(PPACKRECORD row, LONG slot);
LONG FillPackedRecord(PPACKRECORD row, LONG slot);
LONG skipdeleteddups(PCSZ path);
LONG skipdeleted(PCSZ path);

// Deleting the selected rows' files (results/delete.cpp).
LONG deldupname(HWND hwnd);
LONG deldupcont(HWND hwnd);
LONG deldated(HWND hwnd);
