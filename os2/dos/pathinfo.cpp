// DosQueryPathInfo and the file facts of a stat that the directory search shares.
#include "os2/dos/layer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

namespace os2::layer {

ULONG saturate32(long long value) {
  if (value < 0) return 0;
  if (value > static_cast<long long>(std::numeric_limits<ULONG>::max()))
    return std::numeric_limits<ULONG>::max();
  return static_cast<ULONG>(value);
}

ULONG attributesOf(const struct stat& st, std::string_view name) {
  return attributesOfMode(st.st_mode, name);
}

ULONG attributesOfMode(mode_t mode, std::string_view name) {
  ULONG attributes = S_ISDIR(mode) ? FILE_DIRECTORY : FILE_ARCHIVED;
  if ((mode & S_IWUSR) == 0) attributes |= FILE_READONLY;
  if (!name.empty() && name.front() == '.' && name != "." && name != "..")
    attributes |= FILE_HIDDEN;
  return attributes;
}

// The packed date holds 1980-01-01 00:00:00 to 2107-12-31 23:59:58, in local time; moments
// outside are stored as the nearest end.
void splitLocalTime(long long seconds, FDATE& date, FTIME& time) {
  std::tm local{};
  const std::time_t t = static_cast<std::time_t>(seconds);
  bool early = false, late = false;
  if (::localtime_r(&t, &local) == nullptr) {
    early = seconds < 0;
    late = !early;
  } else {
    early = local.tm_year + 1900 < 1980;
    late = local.tm_year + 1900 > 2107;
  }
  if (early) {
    local = std::tm{};
    local.tm_year = 80;
    local.tm_mday = 1;
  } else if (late) {
    local = std::tm{};
    local.tm_year = 207;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
  }
  date.year = static_cast<USHORT>(local.tm_year + 1900 - 1980);
  date.month = static_cast<USHORT>(local.tm_mon + 1);
  date.day = static_cast<USHORT>(local.tm_mday);
  time.hours = static_cast<USHORT>(local.tm_hour);
  time.minutes = static_cast<USHORT>(local.tm_min);
  time.twosecs = static_cast<USHORT>(local.tm_sec > 59 ? 29 : local.tm_sec / 2);  // leap second
}

Stamps stampsOf(const struct stat& st) {
  Stamps stamps{};
  splitLocalTime(st.st_ctim.tv_sec, stamps.creationDate, stamps.creationTime);
  splitLocalTime(st.st_atim.tv_sec, stamps.accessDate, stamps.accessTime);
  splitLocalTime(st.st_mtim.tv_sec, stamps.writeDate, stamps.writeTime);
  return stamps;
}

}  // namespace os2::layer

using namespace os2::layer;

namespace {

template <typename Status>
void fillStatus(Status& status, const struct stat& st, std::string_view name) {
  const Stamps stamps = stampsOf(st);
  status.fdateCreation = stamps.creationDate;
  status.ftimeCreation = stamps.creationTime;
  status.fdateLastAccess = stamps.accessDate;
  status.ftimeLastAccess = stamps.accessTime;
  status.fdateLastWrite = stamps.writeDate;
  status.ftimeLastWrite = stamps.writeTime;
  status.attrFile = attributesOf(st, name);
}

}  // namespace

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
  if (ulInfoLevel != FIL_STANDARD && ulInfoLevel != FIL_STANDARDL) return ERROR_INVALID_LEVEL;
  const ULONG needed = ulInfoLevel == FIL_STANDARD ? sizeof(FILESTATUS3) : sizeof(FILESTATUS3L);
  if (pInfoBuf == nullptr || cbInfoBuf < needed) return ERROR_BUFFER_OVERFLOW;
  if (pszPathName == nullptr) return ERROR_PATH_NOT_FOUND;
  auto resolved = resolve(pszPathName);
  if (!resolved) return ERROR_PATH_NOT_FOUND;
  struct stat st {};
  if (::lstat(resolved->native.c_str(), &st) != 0) {
    const int error = errno;
    return error == ENOENT ? ERROR_FILE_NOT_FOUND : errorOfErrno(error);
  }
  // Links and special files are invisible to the program: no search returns them.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  const long long size = S_ISDIR(st.st_mode) ? 0 : static_cast<long long>(st.st_size);
  const long long allocated = S_ISDIR(st.st_mode) ? 0 : static_cast<long long>(st.st_blocks) * 512;
  if (ulInfoLevel == FIL_STANDARD) {
    FILESTATUS3 status{};
    fillStatus(status, st, resolved->lastName);
    status.cbFile = saturate32(size);
    status.cbFileAlloc = saturate32(allocated);
    std::memcpy(pInfoBuf, &status, sizeof status);
  } else {
    FILESTATUS3L status{};
    fillStatus(status, st, resolved->lastName);
    status.cbFile = size;
    status.cbFileAlloc = allocated;
    std::memcpy(pInfoBuf, &status, sizeof status);
  }
  return NO_ERROR;
}
