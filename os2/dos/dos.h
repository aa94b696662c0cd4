// The Control Program: files, directory search, path and file-system information, drives,
// threads, the critical section, priority, sleeping, beeps and the boot drive.
//
// Every path taken here is a platform path (C:\WORK\ALLDIRS.LST). The drive table that maps
// letters to Linux directories, and the conversion between the two path forms, live in
// os2/dos/drives.h; nothing above the layer ever sees a native path.
#pragma once

#include "os2/os2def.h"

// ---- Error codes -------------------------------------------------------------------------
constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_INVALID_FUNCTION = 1;
constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr APIRET ERROR_ACCESS_DENIED = 5;
constexpr APIRET ERROR_INVALID_HANDLE = 6;
constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr APIRET ERROR_INVALID_DRIVE = 15;
constexpr APIRET ERROR_NO_MORE_FILES = 18;
constexpr APIRET ERROR_NOT_READY = 21;
constexpr APIRET ERROR_NOT_SAME_DEVICE = 17;
constexpr APIRET ERROR_SHARING_VIOLATION = 32;
constexpr APIRET ERROR_INVALID_PARAMETER = 87;
constexpr APIRET ERROR_NEGATIVE_SEEK = 131;
constexpr APIRET ERROR_OPEN_FAILED = 110;
constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
constexpr APIRET ERROR_DISK_FULL = 112;
constexpr APIRET ERROR_INVALID_LEVEL = 124;
constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;
constexpr APIRET ERROR_MAX_THRDS_REACHED = 164;
constexpr APIRET ERROR_CRITSEC_UNDERFLOW = 309;
// This layer's own: the path names a link, a directory or a special file where a regular
// file was asked for.
constexpr APIRET ERROR_NOT_REGULAR_FILE = 0x5A02;

// ---- Dates, times, file status -------------------------------------------------------------
struct FDATE {
  USHORT day : 5;    // 1..31
  USHORT month : 4;  // 1..12
  USHORT year : 7;   // years since 1980
};
struct FTIME {
  USHORT twosecs : 5;  // 0..29
  USHORT minutes : 6;  // 0..59
  USHORT hours : 5;    // 0..23
};
static_assert(sizeof(FDATE) == 2 && sizeof(FTIME) == 2);

constexpr ULONG FILE_NORMAL = 0x0000;
constexpr ULONG FILE_READONLY = 0x0001;
constexpr ULONG FILE_HIDDEN = 0x0002;
constexpr ULONG FILE_SYSTEM = 0x0004;
constexpr ULONG FILE_DIRECTORY = 0x0010;
constexpr ULONG FILE_ARCHIVED = 0x0020;
constexpr ULONG MUST_HAVE_READONLY = FILE_READONLY << 8;
constexpr ULONG MUST_HAVE_HIDDEN = FILE_HIDDEN << 8;
constexpr ULONG MUST_HAVE_SYSTEM = FILE_SYSTEM << 8;
constexpr ULONG MUST_HAVE_DIRECTORY = FILE_DIRECTORY << 8;
constexpr ULONG MUST_HAVE_ARCHIVED = FILE_ARCHIVED << 8;

constexpr ULONG FIL_STANDARD = 1;
constexpr ULONG FIL_STANDARDL = 11;  // the same with 64-bit sizes
// This layer's own level for DosFindFirst: the same entries in the same order as
// FIL_STANDARD, but each FILEFINDBUF3 holds only cchName and achName, every other field 0.
// A regular file then costs no stat, for callers that read names only.
constexpr ULONG FIL_NAMESONLY = 0x5A01;

// 24 bytes, as the platform lays it out. cbFile saturates at 0xFFFFFFFF; FILESTATUS3L has
// the real size.
struct FILESTATUS3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
};
static_assert(sizeof(FILESTATUS3) == 24);

struct FILESTATUS3L {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  LONGLONG cbFile;
  LONGLONG cbFileAlloc;
  ULONG attrFile;
};

#pragma pack(push, 1)
struct FILEFINDBUF3 {
  ULONG oNextEntryOffset;
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  UCHAR cchName;
  CHAR achName[CCHMAXPATHCOMP];
};
#pragma pack(pop)

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf);

// ---- Extended attributes (the user. attributes of Linux, named without the prefix) ----------
// FIL_QUERYEASIZE fills a FILESTATUS4 whose cbList is the length of the FEA2LIST that
// FIL_QUERYEASFROMLIST would give for every attribute (4 when there are none).
// FIL_QUERYEASFROMLIST takes an EAOP2 (cbInfoBuf = sizeof(EAOP2)): the attributes named in its
// GEA2LIST are laid out into its FEA2LIST, whose cbList gives the room on entry and the length
// used on return. Links are never followed.
constexpr ULONG FIL_QUERYEASIZE = 2;
constexpr ULONG FIL_QUERYEASFROMLIST = 3;
constexpr APIRET ERROR_EA_LIST_INCONSISTENT = 255;

struct FILESTATUS4 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  ULONG cbList;
};

#pragma pack(push, 1)
struct GEA2 {
  ULONG oNextEntryOffset;  // from this entry to the next, 0 in the last
  BYTE cbName;             // without the terminating zero
  CHAR szName[1];          // the name and its zero
};
struct GEA2LIST {
  ULONG cbList;  // the whole list, this field included
  GEA2 list[1];
};
struct FEA2 {
  ULONG oNextEntryOffset;
  BYTE fEA;
  BYTE cbName;
  USHORT cbValue;
  CHAR szName[1];  // the name, its zero, then cbValue bytes of value
};
struct FEA2LIST {
  ULONG cbList;
  FEA2 list[1];
};
#pragma pack(pop)
using PGEA2LIST = GEA2LIST*;
using PFEA2LIST = FEA2LIST*;
using DENA2 = FEA2;  // what DosEnumAttribute returns: an FEA2 without its value

struct EAOP2 {
  PGEA2LIST fpGEA2List;
  PFEA2LIST fpFEA2List;
  ULONG oError;
};

// Every FEA2 or GEA2 entry starts on a multiple of 4 bytes.
constexpr ULONG EAENTRYALIGN = 4;
// The most a FEA2LIST built by the layer holds, cbList included.
constexpr ULONG MAXEALISTSIZE = 65536;

constexpr ULONG ENUMEA_REFTYPE_FHANDLE = 0;
constexpr ULONG ENUMEA_REFTYPE_PATH = 1;
constexpr ULONG ENUMEA_LEVEL_NO_VALUE = 1;

// Lists the names of a file's or directory's attributes from entry ulEntry (1 is the first)
// on, as DENA2 entries (cbValue the value's length, no value bytes), in the order the file
// system lists them. *pulCount: on entry how many are wanted (0xFFFFFFFF: all), on return how
// many were stored. Only ENUMEA_REFTYPE_PATH (pvFile a platform path) is supported.
APIRET DosEnumAttribute(ULONG ulRefType, PVOID pvFile, ULONG ulEntry, PVOID pvBuf, ULONG cbBuf,
                        PULONG pulCount, ULONG ulInfoLevel);

// ---- Directory search ----------------------------------------------------------------------
using HDIR = ULONG;
using PHDIR = HDIR*;
constexpr HDIR HDIR_SYSTEM = 1;
constexpr HDIR HDIR_CREATE = 0xFFFFFFFF;

// One entry per call, in the file system's own order; "." and ".." first outside a drive's
// root. Links, special files, mount points, names holding a backslash, a line feed or a
// carriage return, and entries whose full path would pass 259 characters are never returned;
// the layer counts them (see os2/dos/drives.h).
APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFileNames, ULONG ulInfoLevel);
APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames);
APIRET DosFindClose(HDIR hDir);

// ---- Files -----------------------------------------------------------------------------------
using HFILE = ULONG;
using PHFILE = HFILE*;
using PEAOP2 = EAOP2*;

constexpr ULONG FILE_EXISTED = 1;
constexpr ULONG FILE_CREATED = 2;
constexpr ULONG FILE_TRUNCATED = 3;

constexpr ULONG OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;

constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
constexpr ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr ULONG OPEN_SHARE_DENYWRITE = 0x0020;
constexpr ULONG OPEN_SHARE_DENYREAD = 0x0030;
constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;
constexpr ULONG OPEN_FLAGS_NOINHERIT = 0x0080;
constexpr ULONG OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;
constexpr ULONG OPEN_FLAGS_WRITE_THROUGH = 0x4000;

constexpr ULONG FILE_BEGIN = 0;
constexpr ULONG FILE_CURRENT = 1;
constexpr ULONG FILE_END = 2;

// A file that is created or replaced gets the attributes of peaop2's FEA2LIST (when given) as
// user. attributes; an attribute with an empty value is removed.
APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2);
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);
APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual);
APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual);
// Cuts the file off after cbSize bytes or extends it with zeros to that size; the file pointer
// stays where it is. Sizes past 4 GiB included, as the large-file form of the call allows.
APIRET DosSetFileSizeL(HFILE hFile, LONGLONG cbSize);
APIRET DosClose(HFILE hFile);
APIRET DosDelete(PCSZ pszFile);
// Gives a regular file another name on the same drive. The new name must not exist yet
// (ERROR_ACCESS_DENIED), as on the platform; once it returns, the new name is durable (the
// directory that holds it is synced), so that a file written through and closed, then moved
// into place, is never seen half-written after a crash.
APIRET DosMove(PCSZ pszOld, PCSZ pszNew);
// Creates a directory (its parent must exist), applying the EAOP2's attributes when given.
APIRET DosCreateDir(PCSZ pszDirName, PEAOP2 peaop2);

// ---- Drives and the current directory ------------------------------------------------------
constexpr ULONG FSIL_ALLOC = 1;
struct FSALLOCATE {
  ULONG idFileSystem;
  ULONG cSectorUnit;
  ULONG cUnit;
  ULONG cUnitAvail;
  USHORT cbSector;
};

APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical);
APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf);
APIRET DosQueryFSInfo(ULONG disknum, ULONG infolevel, PVOID pBuf, ULONG cbBuf);

constexpr ULONG FERR_DISABLEHARDERR = 0x0000;
constexpr ULONG FERR_ENABLEHARDERR = 0x0001;
constexpr ULONG FERR_ENABLEEXCEPTION = 0x0000;
constexpr ULONG FERR_DISABLEEXCEPTION = 0x0002;
APIRET DosError(ULONG error);

constexpr ULONG QSV_BOOT_DRIVE = 5;
APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf);

// ---- Threads, the critical section, priority, time, sound ----------------------------------
using TID = ULONG;
using PTID = TID*;
using PFNTHREAD = void (*)(ULONG);
constexpr ULONG CREATE_READY = 0;
constexpr ULONG CREATE_SUSPENDED = 1;
constexpr ULONG STACK_SPARSE = 0;
constexpr ULONG STACK_COMMITTED = 2;

APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack);
APIRET DosEnterCritSec();
APIRET DosExitCritSec();

namespace os2 {
// Holds the critical section from its construction to the end of its scope.
class CritSecGuard {
 public:
  CritSecGuard() { DosEnterCritSec(); }
  ~CritSecGuard() { DosExitCritSec(); }
  CritSecGuard(const CritSecGuard&) = delete;
  CritSecGuard& operator=(const CritSecGuard&) = delete;
};
}  // namespace os2

constexpr ULONG PRTYS_PROCESS = 0;
constexpr ULONG PRTYS_PROCESSTREE = 1;
constexpr ULONG PRTYS_THREAD = 2;
constexpr ULONG PRTYC_NOCHANGE = 0;
constexpr ULONG PRTYC_IDLETIME = 1;
constexpr ULONG PRTYC_REGULAR = 2;
constexpr ULONG PRTYC_TIMECRITICAL = 3;
constexpr ULONG PRTYC_FOREGROUNDSERVER = 4;
APIRET DosSetPriority(ULONG scope, ULONG ulClass, LONG delta, ULONG PorTid);

APIRET DosSleep(ULONG msec);
APIRET DosBeep(ULONG freq, ULONG dur);
