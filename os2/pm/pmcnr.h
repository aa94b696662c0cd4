// The container control (WC_CONTAINER), details view.
//
// Records are MINIRECORDCORE headers followed by the program's own fields; CM_ALLOCRECORD
// allocates them with the extra bytes asked for, the container owns them once inserted and
// CMA_FREE frees them. Columns are FIELDINFOs: CM_ALLOCDETAILFIELDINFO allocates a chain
// linked in order, CM_INSERTDETAILFIELDINFO inserts it. Each column shows the record field at
// offStruct bytes from the start of the record, by its flData type: CFA_STRING (a PSZ),
// CFA_ULONG (with this layer's CFA_64BIT, a ULONGLONG), CFA_DATE (CDATE), CFA_TIME (CTIME).
//
// The display shows what the container read from the records when they were inserted or last
// invalidated (CM_INVALIDATERECORD), as a painted control would: the program may keep writing
// its records between those moments without the display seeing half a change. The messages
// may be sent from any thread; they run on the container's own.
#pragma once

#include "os2/pm/pmwin.h"

// ---- Styles -------------------------------------------------------------------------------
constexpr ULONG CCS_EXTENDSEL = 0x00000001;
constexpr ULONG CCS_MULTIPLESEL = 0x00000002;
constexpr ULONG CCS_SINGLESEL = 0x00000004;
constexpr ULONG CCS_AUTOPOSITION = 0x00000008;
constexpr ULONG CCS_VERIFYPOINTERS = 0x00000010;
constexpr ULONG CCS_READONLY = 0x00000020;
constexpr ULONG CCS_MINIRECORDCORE = 0x00000040;

// ---- Views and window attributes (CNRINFO.flWindowAttr) -----------------------------------
constexpr ULONG CV_TEXT = 0x00000001;
constexpr ULONG CV_NAME = 0x00000002;
constexpr ULONG CV_ICON = 0x00000004;
constexpr ULONG CV_DETAIL = 0x00000008;
constexpr ULONG CV_FLOW = 0x00000010;
constexpr ULONG CV_MINI = 0x00000020;
constexpr ULONG CV_TREE = 0x00000040;
constexpr ULONG CA_CONTAINERTITLE = 0x00000200;
constexpr ULONG CA_TITLESEPARATOR = 0x00000400;
constexpr ULONG CA_TITLELEFT = 0x00000800;
constexpr ULONG CA_TITLERIGHT = 0x00001000;
constexpr ULONG CA_TITLECENTER = 0x00002000;
constexpr ULONG CA_OWNERDRAW = 0x00004000;
constexpr ULONG CA_DETAILSVIEWTITLES = 0x00008000;
constexpr ULONG CA_ORDEREDTARGETEMPH = 0x00010000;
constexpr ULONG CA_DRAWBITMAP = 0x00020000;
constexpr ULONG CA_DRAWICON = 0x00040000;
constexpr ULONG CA_TITLEREADONLY = 0x00080000;

// ---- Field (column) attributes ------------------------------------------------------------
constexpr ULONG CFA_LEFT = 0x00000001;
constexpr ULONG CFA_RIGHT = 0x00000002;
constexpr ULONG CFA_CENTER = 0x00000004;
constexpr ULONG CFA_TOP = 0x00000008;
constexpr ULONG CFA_VCENTER = 0x00000010;
constexpr ULONG CFA_BOTTOM = 0x00000020;
constexpr ULONG CFA_INVISIBLE = 0x00000040;
constexpr ULONG CFA_BITMAPORICON = 0x00000100;
constexpr ULONG CFA_SEPARATOR = 0x00000200;
constexpr ULONG CFA_HORZSEPARATOR = 0x00000400;
constexpr ULONG CFA_STRING = 0x00000800;
constexpr ULONG CFA_OWNER = 0x00001000;
constexpr ULONG CFA_DATE = 0x00002000;
constexpr ULONG CFA_TIME = 0x00004000;
constexpr ULONG CFA_FIREADONLY = 0x00008000;
constexpr ULONG CFA_FITITLEREADONLY = 0x00010000;
constexpr ULONG CFA_ULONG = 0x00020000;
// This layer's own: a CFA_ULONG field that is 64 bits wide, for sizes past 4 GiB.
constexpr ULONG CFA_64BIT = 0x40000000;

// ---- Record attributes (emphasis) ---------------------------------------------------------
constexpr ULONG CRA_SELECTED = 0x00000001;
constexpr ULONG CRA_TARGET = 0x00000002;
constexpr ULONG CRA_CURSORED = 0x00000004;
constexpr ULONG CRA_INUSE = 0x00000008;
constexpr ULONG CRA_FILTERED = 0x00000010;
constexpr ULONG CRA_DROPONABLE = 0x00000020;
constexpr ULONG CRA_RECORDREADONLY = 0x00000040;
// This layer's own, set by the program before it inserts the record: the row begins a new
// group of rows that belong together, and a display sets alternate groups apart. A container
// none of whose records carries it shows no groups.
constexpr ULONG CRA_GROUPSTART = 0x01000000;

// ---- Order, query and change flags --------------------------------------------------------
constexpr ULONG CMA_TOP = 0x00000001;  // z-order
constexpr ULONG CMA_BOTTOM = 0x00000002;
constexpr ULONG CMA_LEFT = 0x00000004;
constexpr ULONG CMA_RIGHT = 0x00000008;
constexpr ULONG CMA_FIRST = 0x00000010;  // insertion order / query command
constexpr ULONG CMA_LAST = 0x00000020;
constexpr ULONG CMA_END = 0x00000040;
constexpr ULONG CMA_PREV = 0x00000080;
constexpr ULONG CMA_NEXT = 0x00000100;
constexpr ULONG CMA_PARENT = 0x00008000;
constexpr ULONG CMA_FIRSTCHILD = 0x00010000;
constexpr ULONG CMA_LASTCHILD = 0x00020000;
constexpr ULONG CMA_ITEMORDER = 0x00000001;  // CM_QUERYRECORD search order
constexpr ULONG CMA_WINDOW = 0x00000002;
constexpr ULONG CMA_WORKSPACE = 0x00000004;
constexpr ULONG CMA_ZORDER = 0x00000008;
constexpr ULONG CMA_FREE = 0x00000001;  // CM_REMOVERECORD / CM_REMOVEDETAILFIELDINFO
constexpr ULONG CMA_INVALIDATE = 0x00000002;
constexpr ULONG CMA_NOREPOSITION = 0x00000001;  // CM_INVALIDATERECORD
constexpr ULONG CMA_REPOSITION = 0x00000002;
constexpr ULONG CMA_TEXTCHANGED = 0x00000004;
constexpr ULONG CMA_ERASE = 0x00000010;

// Z-order of inserted records (RECORDINSERT.zOrder).
constexpr ULONG CMZ_TOP = CMA_TOP;
constexpr ULONG CMZ_BOTTOM = CMA_BOTTOM;

// CM_SETCNRINFO / CM_QUERYCNRINFO: which CNRINFO members to set.
constexpr ULONG CMA_PSORTRECORD = 0x00000001;
constexpr ULONG CMA_PFIELDINFOLAST = 0x00000002;
constexpr ULONG CMA_PFIELDINFOOBJECT = 0x00000004;
constexpr ULONG CMA_CNRTITLE = 0x00000008;
constexpr ULONG CMA_FLWINDOWATTR = 0x00000010;
constexpr ULONG CMA_PTLORIGIN = 0x00000020;
constexpr ULONG CMA_DELTA = 0x00000040;
constexpr ULONG CMA_XVERTSPLITBAR = 0x00000200;

// ---- Messages -----------------------------------------------------------------------------
// mp1 USHORT count; result the first of count FIELDINFOs linked through pNextFieldInfo.
constexpr ULONG CM_ALLOCDETAILFIELDINFO = 0x0330;
// mp1 ULONG extra bytes after the MINIRECORDCORE, mp2 USHORT count; result the first of
// count zeroed records linked through preccNextRecord (cb = sizeof(MINIRECORDCORE)).
constexpr ULONG CM_ALLOCRECORD = 0x0331;
constexpr ULONG CM_FREEDETAILFIELDINFO = 0x0335;  // mp1 array, mp2 USHORT count
constexpr ULONG CM_FREERECORD = 0x0336;           // mp1 array, mp2 USHORT count
// mp1 first FIELDINFO, mp2 PFIELDINFOINSERT; result the number of columns, 0 on error.
constexpr ULONG CM_INSERTDETAILFIELDINFO = 0x0338;
// mp1 first record, mp2 PRECORDINSERT; result the number of records, 0 on error.
constexpr ULONG CM_INSERTRECORD = 0x0339;
constexpr ULONG CM_INVALIDATEDETAILFIELDINFO = 0x033A;
// mp1 array of records (none: all), mp2 MPFROM2SHORT(count, CMA_* flags).
constexpr ULONG CM_INVALIDATERECORD = 0x033B;
constexpr ULONG CM_QUERYCNRINFO = 0x033D;  // mp1 PCNRINFO, mp2 USHORT size; result bytes
// mp1 reference column (or CMA_FIRST / CMA_LAST in mp2), mp2 USHORT CMA_FIRST/LAST/NEXT/PREV.
constexpr ULONG CM_QUERYDETAILFIELDINFO = 0x033E;
// mp1 reference record, mp2 MPFROM2SHORT(CMA_FIRST/LAST/NEXT/PREV, CMA_ITEMORDER); result
// the record or 0 when there is none.
constexpr ULONG CM_QUERYRECORD = 0x0340;
// mp1 record to search after (CMA_FIRST: from the start), mp2 USHORT CRA_* emphasis; result
// the next record that has it, or 0.
constexpr ULONG CM_QUERYRECORDEMPHASIS = 0x0341;
constexpr ULONG CM_REMOVEDETAILFIELDINFO = 0x0345;
// mp1 array of records (none with count 0: all), mp2 MPFROM2SHORT(count, CMA_FREE |
// CMA_INVALIDATE); result the records left, -1 on error.
constexpr ULONG CM_REMOVERECORD = 0x0346;
constexpr ULONG CM_SETCNRINFO = 0x0349;  // mp1 PCNRINFO, mp2 ULONG CMA_* members to set
// mp1 record, mp2 MPFROM2SHORT(BOOL on, CRA_* emphasis); result TRUE.
constexpr ULONG CM_SETRECORDEMPHASIS = 0x034A;

// Notifications (WM_CONTROL to the owner, high half of mp1).
constexpr USHORT CN_ENTER = 106;
constexpr USHORT CN_EMPHASIS = 108;
constexpr USHORT CN_HELP = 118;

// ---- Structures ---------------------------------------------------------------------------
struct MINIRECORDCORE {
  ULONG cb;
  ULONG flRecordAttr;
  POINTL ptlIcon;
  MINIRECORDCORE* preccNextRecord;
  PSZ pszIcon;
  HPOINTER hptrIcon;
};
using PMINIRECORDCORE = MINIRECORDCORE*;
// With CCS_MINIRECORDCORE every record is a MINIRECORDCORE; the names are interchangeable.
using RECORDCORE = MINIRECORDCORE;
using PRECORDCORE = MINIRECORDCORE*;

struct FIELDINFO {
  ULONG cb;
  ULONG flData;
  ULONG flTitle;
  PVOID pTitleData;  // the column title (PSZ) with CFA_STRING-like titles
  ULONG offStruct;   // offset of the shown field from the start of the record
  PVOID pUserData;
  FIELDINFO* pNextFieldInfo;
  ULONG cxWidth;  // 0: sized to the contents
};
using PFIELDINFO = FIELDINFO*;

struct FIELDINFOINSERT {
  ULONG cb;
  PFIELDINFO pFieldInfoOrder;  // (PFIELDINFO)CMA_FIRST, CMA_END or the column to insert after
  ULONG fInvalidateFieldInfo;
  ULONG cFieldInfoInsert;
};
using PFIELDINFOINSERT = FIELDINFOINSERT*;

struct RECORDINSERT {
  ULONG cb;
  PRECORDCORE pRecordOrder;  // (PRECORDCORE)CMA_FIRST, CMA_END or the record to insert after
  PRECORDCORE pRecordParent;
  ULONG fInvalidateRecord;
  ULONG zOrder;
  ULONG cRecordsInsert;
};
using PRECORDINSERT = RECORDINSERT*;

struct CNRINFO {
  ULONG cb;
  PVOID pSortRecord;
  PFIELDINFO pFieldInfoLast;  // last column of the left pane of a split details view
  PFIELDINFO pFieldInfoObject;
  PSZ pszCnrTitle;
  ULONG flWindowAttr;
  POINTL ptlOrigin;
  ULONG cDelta;
  ULONG cRecords;
  SIZEL slBitmapOrIcon;
  SIZEL slTreeBitmapOrIcon;
  HBITMAP hbmExpanded;
  HBITMAP hbmCollapsed;
  HPOINTER hptrExpanded;
  HPOINTER hptrCollapsed;
  LONG cyLineSpacing;
  LONG cxTreeIndent;
  LONG cxTreeLine;
  ULONG cFields;
  LONG xVertSplitbar;  // split bar position in pixels from the container's left edge
};
using PCNRINFO = CNRINFO*;

// What CN_EMPHASIS carries in mp2.
struct NOTIFYRECORDEMPHASIS {
  HWND hwndCnr;
  PRECORDCORE pRecord;
  ULONG fEmphasisMask;
};
using PNOTIFYRECORDEMPHASIS = NOTIFYRECORDEMPHASIS*;

struct CDATE {
  UCHAR day;
  UCHAR month;
  USHORT year;
};

struct CTIME {
  UCHAR hours;
  UCHAR minutes;
  UCHAR seconds;
  UCHAR ucReserved;
};
