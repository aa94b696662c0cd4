// The container of a results page as the results dialogs set it up: the record with the
// program's five fields after its header, and the five detail columns. Shared by the tests of
// the window system and of the Qt display, and by their benchmarks.
#pragma once

#include "os2/pm/pm.h"

namespace resultspage {

// A row: the header, then the program's own fields.
struct Row {
  MINIRECORDCORE core;
  CDATE date;
  PSZ flags;
  CTIME time;
  ULONG size;
  PSZ name;
};

constexpr ULONG kExtraBytes = sizeof(Row) - sizeof(MINIRECORDCORE);

struct Columns {
  PFIELDINFO first = nullptr;
  bool exactlyFive = false;  // the allocation linked five fields in order, and no more
  ULONG inserted = 0;        // what CM_INSERTDETAILFIELDINFO answered
};

// Allocates and inserts the columns Files, Flags, Size, Date and Time (the names left, the
// rest right-aligned, titles centred, separators between) and puts the split bar after Size,
// at 500.
Columns insertColumns(HWND cnr);

// Allocates a row of `name`, `flags` and `size` on the date and time given, and inserts it at
// the end.
Row* appendRow(HWND cnr, PSZ name, PSZ flags, ULONG size, CDATE date, CTIME time);

}  // namespace resultspage
