#include "results/results.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "pipeline/group.h"
#include "help/helpinstance.h"
#include "log/stripcr.h"
#include "scan/work/workfiles.h"

char dupstitle[kResultsTitleSize];
char dupconttitle[kResultsTitleSize];
char datedtitle[kResultsTitleSize];

LONG selfdup;
LONG selfdate;

PackRec packlots[kPageCapacity];
LONGLONG packsizes[kPageCapacity];
char delfpaths[kDeletedCapacity][kDeletedPathSize];
LONG delfcnt;

const ResultsDialog kResultsByName{DLG_DUPNAME, IDC_DUPNAMECNR, dupstitle,        &selfdup,
                                   &fdupscnt,   true,           RowGroups::byname};
const ResultsDialog kResultsByContent{DLG_DUPCONT, IDC_DUPCONTCNR, dupconttitle,        &selfdup,
                                      &fdupscnt,   true,           RowGroups::bycontent};
const ResultsDialog kResultsByDate{DLG_DATED,  IDC_DATEDCNR, datedtitle,     &selfdate,
                                   &fdatedcnt, false,        RowGroups::none};

namespace {

struct ColumnSpec {
  const char* title;
  ULONG data;
  // Byte offset inside PACKRECORD at which the container finds the column's value. For a string
  // column that is the offset of a pointer to the text, not of the text itself.
  std::size_t field;
};

// Left to right; the left pane of the split view ends with "Size".
const ColumnSpec kColumns[] = {
    {"Files", CFA_STRING | CFA_SEPARATOR, offsetof(PACKRECORD, name)},
    {"Flags", CFA_STRING | CFA_SEPARATOR | CFA_RIGHT, offsetof(PACKRECORD, flags)},
    {"Size", CFA_ULONG | CFA_64BIT | CFA_SEPARATOR | CFA_RIGHT, offsetof(PACKRECORD, size)},
    {"Date", CFA_DATE | CFA_SEPARATOR | CFA_RIGHT, offsetof(PACKRECORD, date)},
    {"Time", CFA_TIME | CFA_SEPARATOR | CFA_RIGHT, offsetof(PACKRECORD, time)},
};
constexpr USHORT kColumnCount = sizeof kColumns / sizeof kColumns[0];
constexpr std::size_t kLastLeftColumn = 2;
constexpr LONG kSplitBarPosition = 500;

HWND containerof(const ResultsDialog& dlg, HWND hwnd) {
  return WinWindowFromID(hwnd, dlg.containerid);
}

// A page file that cannot be opened leaves the container as it is.
using File = crt::Stream;

// A record whose path has no terminator inside its 260 bytes is not a record grouping writes;
// showing a cut-off path would offer a different file for deletion, so it is passed over.
bool hasterminatedpath(const PackRec& record) {
  return std::memchr(record.fpath, '\0', sizeof record.fpath) != nullptr;
}

// The size a row shows: fsize, or the real size where fsize is saturated and the file can
// still be looked up.
LONGLONG realsizeof(const PackRec& record) {
  if (record.fsize != 0xFFFFFFFFu) return record.fsize;
  FILESTATUS3L info{};
  if (DosQueryPathInfo(record.fpath, FIL_STANDARDL, &info, sizeof info) != NO_ERROR)
    return record.fsize;
  return info.cbFile;
}

// The file name of a shown path: what follows its last backslash.
std::string_view filename(const PackRec& record) {
  const auto* end = static_cast<const char*>(std::memchr(record.fpath, '\0', sizeof record.fpath));
  std::string_view path(record.fpath, end ? end - record.fpath : sizeof record.fpath);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.remove_suffix(1);
  const std::size_t backslash = path.rfind('\\');
  return backslash == std::string_view::npos ? path : path.substr(backslash + 1);
}

// Whether the record of `slot` is alike to the one of `aboveslot`, by the rule for a page
// without its group-start file.
bool alike(RowGroups groups, LONG aboveslot, LONG slot) {
  const PackRec& a = packlots[aboveslot];
  const PackRec& b = packlots[slot];
  switch (groups) {
    case RowGroups::bycontent:
      return a.crc == b.crc && a.chksum == b.chksum && packsizes[aboveslot] == packsizes[slot];
    case RowGroups::byname: return filename(a) == filename(b);
    case RowGroups::none: break;
  }
  return false;
}

// The group-start file of the page being filled, when there is one that fits the page: a byte
// per whole record of the page file, 1 or 0, the first 1.
class PageGroups {
 public:
  PageGroups(const ResultsDialog& dlg, LONG pageno, std::FILE* page) {
    if (dlg.groups == RowGroups::none) return;
    WorkName name;
    groupStartsName(name, static_cast<ULONG>(pageno));
    WorkPath path;
    if (getworkpath(path, name) != 0) return;
    File file(crt::fopen(path, "rb"));
    if (!file) return;
    // One byte more than a page can hold tells a file too long for it.
    count_ = std::fread(starts_, 1, sizeof starts_, file.get());
    if (count_ > kPageCapacity || count_ != recordsOf(page)) return;
    for (std::size_t i = 0; i < count_; ++i)
      if (starts_[i] != 0 && starts_[i] != 1) return;
    valid_ = count_ == 0 || starts_[0] == 1;
  }
  bool valid() const { return valid_; }
  // The group of the page's record `index` (from 0): the number of groups begun up to it.
  ULONG groupOf(std::size_t index) {
    while (counted_ <= index) group_ += starts_[counted_++];
    return group_;
  }

 private:
  // Whole records of the page file; its position is left at its start.
  static std::size_t recordsOf(std::FILE* page) {
    if (std::fseek(page, 0, SEEK_END) != 0) return static_cast<std::size_t>(-1);
    const long bytes = std::ftell(page);
    std::rewind(page);
    return bytes < 0 ? static_cast<std::size_t>(-1)
                     : static_cast<std::size_t>(bytes) / kPackRecSize;
  }

  char starts_[kPageCapacity + 1]{};
  std::size_t count_ = 0;
  bool valid_ = false;
  std::size_t counted_ = 0;
  ULONG group_ = 0;
};

bool moveto(const ResultsDialog& dlg, HWND hwnd, LONG candidate) {
  if (candidate < 1 || candidate > *dlg.pagecount) {
    if (dlg.beepsatends) DosBeep(kRefusalBeepHz, kRefusalBeepMs);
    return false;
  }
  *dlg.currentpage = candidate;
  fillpage(dlg, hwnd);
  return true;
}

}  // namespace

LONG setcolumns(const ResultsDialog& dlg, HWND hwnd) {
  const HWND cnr = containerof(dlg, hwnd);
  auto* first = static_cast<PFIELDINFO>(
      PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(kColumnCount), MPVOID)));
  if (first == nullptr) return 1;
  PFIELDINFO field = first;
  PFIELDINFO last = nullptr;
  for (std::size_t i = 0; i < kColumnCount && field != nullptr; ++i) {
    field->flData = kColumns[i].data;
    field->flTitle = CFA_CENTER;
    field->pTitleData = const_cast<char*>(kColumns[i].title);
    field->offStruct = static_cast<ULONG>(kColumns[i].field);
    if (i == kLastLeftColumn) last = field;
    field = field->pNextFieldInfo;
  }
  FIELDINFOINSERT insert{};
  insert.cb = sizeof insert;
  insert.pFieldInfoOrder = reinterpret_cast<PFIELDINFO>(static_cast<std::uintptr_t>(CMA_FIRST));
  insert.fInvalidateFieldInfo = TRUE;
  insert.cFieldInfoInsert = kColumnCount;
  WinSendMsg(cnr, CM_INSERTDETAILFIELDINFO, MPFROMP(first), MPFROMP(&insert));
  CNRINFO info{};
  info.cb = sizeof info;
  info.pFieldInfoLast = last;
  info.xVertSplitbar = kSplitBarPosition;
  WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info),
             MPFROMLONG(CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR));
  return 0;
}

LONG setview(const ResultsDialog& dlg, ULONG view, HWND hwnd) {
  CNRINFO info{};
  info.cb = sizeof info;
  info.pszCnrTitle = dlg.title;
  // The attributes are replaced as a whole, so the titles and the separator have to be given again
  // with each change of view.
  info.flWindowAttr = view | CA_DETAILSVIEWTITLES | CA_CONTAINERTITLE | CA_TITLESEPARATOR;
  WinSendMsg(containerof(dlg, hwnd), CM_SETCNRINFO, MPFROMP(&info),
             MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR));
  return 0;
}

LONG loaddefaults(const ResultsDialog& dlg, HWND hwnd) {
  setcolumns(dlg, hwnd);
  setview(dlg, CV_DETAIL, hwnd);
  return 0;
}

LONG fillrow(PPACKRECORD row, LONG slot) {
  const PackRec& record = packlots[slot];
  row->date.day = static_cast<UCHAR>(record.fday);
  row->date.month = static_cast<UCHAR>(record.fmonth);
  row->date.year = static_cast<USHORT>(record.fyear + 1980);
  row->time.hours = static_cast<UCHAR>(record.fhour);
  row->time.minutes = static_cast<UCHAR>(record.fminute);
  row->time.seconds = static_cast<UCHAR>(2 * record.ftwosecs);
  row->time.ucReserved = 0;
  row->size = static_cast<ULONGLONG>(packsizes[slot]);
  row->name = packlots[slot].fpath;
  row->recordCore.pszIcon = packlots[slot].fpath;
  row->recordCore.hptrIcon = NULLHANDLE;
  std::memcpy(row->flagstext, "     ", sizeof row->flagstext);  // five blanks and the NUL
  if (record.fattr & FILE_ARCHIVED) row->flagstext[1] = 'A';
  if (record.fattr & FILE_READONLY) row->flagstext[2] = 'R';
  if (record.fattr & FILE_SYSTEM) row->flagstext[3] = 'S';
  if (record.fattr & FILE_HIDDEN) row->flagstext[4] = 'H';
  row->flags = row->flagstext;
  return 0;
}

LONG insertrow(const ResultsDialog& dlg, HWND hwnd, LONG slot, std::optional<ULONG> group,
               ULONG emphasis) {
  const HWND cnr = containerof(dlg, hwnd);
  constexpr ULONG extra = sizeof(PACKRECORD) - sizeof(MINIRECORDCORE);
  auto* row = static_cast<PPACKRECORD>(
      PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(extra), MPFROMSHORT(1))));
  if (row == nullptr) return 1;
  fillrow(row, slot);
  row->recordCore.flRecordAttr |= emphasis;
  // The rows shown fill the page buffer's slots in order: the row above is slot - 1.
  const auto* above =
      slot == 0 ? nullptr
                : static_cast<const PACKRECORD*>(PVOIDFROMMR(WinSendMsg(
                      cnr, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_LAST, CMA_ITEMORDER))));
  if (group) {
    row->group = *group;
  } else if (above == nullptr) {
    row->group = 0;
  } else {
    row->group = alike(dlg.groups, slot - 1, slot) ? above->group : above->group + 1;
  }
  if (dlg.groups != RowGroups::none && (above == nullptr || above->group != row->group))
    row->recordCore.flRecordAttr |= CRA_GROUPSTART;
  RECORDINSERT insert{};
  insert.cb = sizeof insert;
  insert.pRecordOrder = reinterpret_cast<PRECORDCORE>(static_cast<std::uintptr_t>(CMA_END));
  insert.pRecordParent = nullptr;
  insert.fInvalidateRecord = FALSE;
  insert.zOrder = CMZ_TOP;
  insert.cRecordsInsert = 1;
  WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(&row->recordCore), MPFROMP(&insert));
  return 0;
}

bool isonuserdrive(const PackRec& record) {
  const char letter = record.fpath[0];
  return ((letter >= 'C' && letter <= 'Y') || (letter >= 'c' && letter <= 'y')) &&
         record.fpath[1] == ':';
}

LONG slotofrow(const PACKRECORD& row) {
  const auto* record = reinterpret_cast<const PackRec*>(row.name - offsetof(PackRec, fpath));
  return static_cast<LONG>(record - packlots);
}

// Compares byte for byte, so the path must already have been through stripcr, as the listed ones
// have.
LONG isnotdeleted(PCSZ path) {
  for (LONG i = 0; i < delfcnt; ++i)
    if (std::strcmp(delfpaths[i], path) == 0) return 0;
  return 1;
}

LONG fillpage(const ResultsDialog& dlg, HWND hwnd, const std::string& inview) {
  WorkName name;
  packedname(name, static_cast<ULONG>(*dlg.currentpage));
  WorkPath path;
  if (getworkpath(path, name) != 0) return 1;
  File page(crt::fopen(path, "rb"));
  if (!page) return 1;
  const HWND cnr = containerof(dlg, hwnd);
  WinSendMsg(cnr, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE));
  PageGroups groups(dlg, *dlg.currentpage, page.get());
  bool cursorplaced = false;
  // The buffer holds one page as grouping writes it; a longer file shows its first records.
  LONG slot = 0;
  for (std::size_t index = 0; slot < static_cast<LONG>(kPageCapacity) &&
                              std::fread(&packlots[slot], kPackRecSize, 1, page.get()) == 1;
       ++index) {
    if (!hasterminatedpath(packlots[slot])) continue;
    // Grouping writes only paths of the searched drives; a record naming anything else did
    // not come from it, and Delete must never be offered it.
    if (!isonuserdrive(packlots[slot])) continue;
    char shown[kDeletedPathSize];
    std::memcpy(shown, packlots[slot].fpath, sizeof shown);
    stripcr(shown);
    if (isnotdeleted(shown) == 0) continue;  // its file was deleted from this dialog
    packsizes[slot] = realsizeof(packlots[slot]);
    // The cursor comes with its row, so that the display sees the page whole and with it.
    ULONG emphasis = 0;
    if (!cursorplaced && !inview.empty() && inview == packlots[slot].fpath) {
      emphasis = CRA_CURSORED;
      cursorplaced = true;
    }
    if (groups.valid()) {
      insertrow(dlg, hwnd, slot, groups.groupOf(index), emphasis);
    } else if (dlg.groups == RowGroups::none) {
      // Every row a group of its own.
      insertrow(dlg, hwnd, slot, static_cast<ULONG>(slot), emphasis);
    } else {
      insertrow(dlg, hwnd, slot, std::nullopt, emphasis);
    }
    ++slot;
  }
  page.reset();
  WinSendMsg(cnr, CM_INVALIDATERECORD, MPVOID, MPFROM2SHORT(0, 0));
  return 0;
}

MRESULT resultsdlgproc(const ResultsDialog& dlg, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      loaddefaults(dlg, hwnd);
      *dlg.currentpage = 1;
      delfcnt = 0;
      fillpage(dlg, hwnd);
      break;
    case WM_CHAR:
      // Delete pressed in the list is the Delete button's command, as an accelerator gives it.
      if ((SHORT1FROMMP(mp1) & (KC_VIRTUALKEY | KC_KEYUP)) == KC_VIRTUALKEY &&
          SHORT2FROMMP(mp2) == VK_DELETE)
        return WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(IDB_DELETE),
                          MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
      break;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case IDB_NEXTGROUP: moveto(dlg, hwnd, *dlg.currentpage + 1); return MRFROMLONG(TRUE);
        case IDB_PREVGROUP: moveto(dlg, hwnd, *dlg.currentpage - 1); return MRFROMLONG(TRUE);
        case IDB_DELETE: {
          std::string inview;
          deleteselected(dlg, hwnd, &inview);
          // The page stays where the user was, not back at its first row.
          fillpage(dlg, hwnd, inview);
          return MRFROMLONG(TRUE);
        }
        case IDB_HELP: showhelpcontents(); return MRFROMLONG(TRUE);
        default: break;
      }
      break;
    default: break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- The searches' own names ------------------------------------------------------------------
MRESULT DlgGetDupname(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return resultsdlgproc(kResultsByName, hwnd, msg, mp1, mp2);
}
MRESULT DlgGetDupcont(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return resultsdlgproc(kResultsByContent, hwnd, msg, mp1, mp2);
}
MRESULT DlgGetDated(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return resultsdlgproc(kResultsByDate, hwnd, msg, mp1, mp2);
}

LONG LoadDefDupname(HWND hwnd) { return loaddefaults(kResultsByName, hwnd); }
LONG LoadDefDups(HWND hwnd) { return loaddefaults(kResultsByContent, hwnd); }
LONG LoadDefDated(HWND hwnd) { return loaddefaults(kResultsByDate, hwnd); }
LONG SetColumnsDupname(HWND hwnd) { return setcolumns(kResultsByName, hwnd); }
LONG SetColumnsDups(HWND hwnd) { return setcolumns(kResultsByContent, hwnd); }
LONG SetColumns(HWND hwnd) { return setcolumns(kResultsByDate, hwnd); }
LONG SetLocViewDupname(ULONG view, HWND hwnd) { return setview(kResultsByName, view, hwnd); }
LONG SetLocViewDups(ULONG view, HWND hwnd) { return setview(kResultsByContent, view, hwnd); }
LONG SetLocView(ULONG view, HWND hwnd) { return setview(kResultsByDate, view, hwnd); }
LONG filldupname(HWND hwnd) { return fillpage(kResultsByName, hwnd); }
LONG filldupcont(HWND hwnd) { return fillpage(kResultsByContent, hwnd); }
LONG filldated(HWND hwnd) { return fillpage(kResultsByDate, hwnd); }
LONG InsertPackedRecordDups(HWND hwnd, LONG slot) { return insertrow(kResultsByName, hwnd, slot); }
LONG InsertPackedRecordDupcont(HWND hwnd, LONG slot) {
  return insertrow(kResultsByContent, hwnd, slot);
}
LONG InsertPackedRecord(HWND hwnd, LONG slot) { return insertrow(kResultsByDate, hwnd, slot); }
LONG FillPackedRecordDups(PPACKRECORD row, LONG slot) { return fillrow(row, slot); }
LONG FillPackedRecordDupcont(PPACKRECORD row, LONG slot) { return fillrow(row, slot); }
LONG FillPackedRecord(PPACKRECORD row, LONG slot) { return fillrow(row, slot); }
LONG skipdeleteddups(PCSZ path) { return isnotdeleted(path); }
LONG skipdeleted(PCSZ path) { return isnotdeleted(path); }
