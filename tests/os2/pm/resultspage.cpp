/*
 * Fills a details-view container purely by sending it messages. The container allocates both the
 * column descriptions and the records; the code here fills that memory in and hands it back with
 * an insert message. Each column finds its value through a byte offset into Row, so the layout of
 * Row and the column table have to agree.
 */
#include "tests/os2/pm/resultspage.h"

#include <cstddef>

namespace resultspage {

Columns insertColumns(HWND cnr) {
  Columns made;
  made.first = static_cast<PFIELDINFO>(
      PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(5), nullptr)));
  struct Column {
    const char* title;
    ULONG data;
    ULONG offset;
  };
  static const Column columns[] = {
      {"Files", CFA_STRING | CFA_SEPARATOR, offsetof(Row, name)},
      {"Flags", CFA_STRING | CFA_SEPARATOR | CFA_RIGHT, offsetof(Row, flags)},
      {"Size", CFA_ULONG | CFA_SEPARATOR | CFA_RIGHT, offsetof(Row, size)},
      {"Date", CFA_DATE | CFA_SEPARATOR | CFA_RIGHT, offsetof(Row, date)},
      {"Time", CFA_TIME | CFA_SEPARATOR | CFA_RIGHT, offsetof(Row, time)},
  };
  PFIELDINFO field = made.first;
  PFIELDINFO sizeColumn = nullptr;
  bool linked = true;
  for (const Column& column : columns) {
    if (!field) {
      linked = false;
      break;
    }
    field->flData = column.data;
    field->flTitle = CFA_CENTER;
    field->pTitleData = const_cast<char*>(column.title);
    field->offStruct = column.offset;
    // Remembered for CNRINFO below, where pFieldInfoLast names the last column left of the split
    // bar.
    if (column.offset == offsetof(Row, size)) sizeColumn = field;
    field = field->pNextFieldInfo;
  }
  // After five steps `field` is whatever follows the fifth node, so null here rules out a sixth; a
  // chain of four clears `linked` instead.
  made.exactlyFive = linked && field == nullptr;
  FIELDINFOINSERT insert{sizeof(FIELDINFOINSERT), reinterpret_cast<PFIELDINFO>(CMA_FIRST), TRUE, 5};
  made.inserted =
      LONGFROMMR(WinSendMsg(cnr, CM_INSERTDETAILFIELDINFO, MPFROMP(made.first), MPFROMP(&insert)));
  CNRINFO info{};
  info.cb = sizeof info;
  info.pFieldInfoLast = sizeColumn;
  info.xVertSplitbar = 500;
  WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info),
             MPFROMLONG(CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR));
  return made;
}

Row* appendRow(HWND cnr, PSZ name, PSZ flags, ULONG size, CDATE date, CTIME time) {
  // The strings are stored as pointers, not copied here, so `name` and `flags` must outlive the
  // row.
  auto* row = static_cast<Row*>(
      PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(kExtraBytes), MPFROMSHORT(1))));
  if (!row) return nullptr;
  row->date = date;
  row->time = time;
  row->size = size;
  row->name = name;
  row->flags = flags;
  row->core.pszIcon = name;
  RECORDINSERT insert{
      sizeof(RECORDINSERT), reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, FALSE, CMZ_TOP, 1};
  WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(row), MPFROMP(&insert));
  return row;
}

}  // namespace resultspage
