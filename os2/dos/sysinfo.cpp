// DosQuerySysInfo: the boot drive is Z:, the whole tree.
#include "os2/dos/dos.h"

APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf) {
  if (iStart != QSV_BOOT_DRIVE || iLast != QSV_BOOT_DRIVE) return ERROR_INVALID_PARAMETER;
  if (pBuf == nullptr || cbBuf < sizeof(ULONG)) return ERROR_BUFFER_OVERFLOW;
  *static_cast<ULONG*>(pBuf) = 26;
  return NO_ERROR;
}
