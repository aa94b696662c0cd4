#include "scan/work/workwrites.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "os2/dos/deferredsync.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/dos/identity.h"
#include "log/logtext.h"
#include "scan/work/workfiles.h"
#include "settings/settings.h"

namespace {

std::mutex failuremutex;
std::atomic<bool> failed{false};
std::string failedpath;
std::string failedreason;
std::atomic<bool> deferringsyncs{false};  // a search's WorkSyncs is in place

int errnoof(APIRET rc) {
  switch (rc) {
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

// What keeps a work file from being written, in a few words: first what stands in its place,
// then what the system said.
std::string reasonfor(PCSZ path, int error) {
  os2::FileIdentity identity;
  if (os2::DosQueryFileIdentity(path, identity) == ERROR_NOT_REGULAR_FILE)
    return "not a regular file";
  FILESTATUS3L info{};
  if (DosQueryPathInfo(path, FIL_STANDARDL, &info, sizeof info) == NO_ERROR &&
      (info.attrFile & FILE_READONLY) != 0)
    return "read-only";
  switch (error) {
    case ENOSPC:
    case EDQUOT: return "disk full";
    case EROFS: return "read-only file system";
    case EACCES:
    case EPERM: return "access denied";
    case ENOENT:
    case ENOTDIR: return "no such directory";
    case 0: return "write failed";
    default: return std::strerror(error);
  }
}

}  // namespace

void noteworkwritefailure(PCSZ path, int error) {
  std::lock_guard lock(failuremutex);
  if (failed.load()) return;
  // The user reads the file's own name on this system, never its platform path.
  failedpath = os2::nativeForDisplay(path);
  failedreason = reasonfor(path, error);
  failed.store(true);
}

void noteworkwritefailure(PCSZ path, APIRET rc) { noteworkwritefailure(path, errnoof(rc)); }

void noteworkfilefailure(PCSZ name, int error) {
  WorkPath path;
  if (getworkpath(path, name) != 0) {
    std::lock_guard lock(failuremutex);
    if (failed.load()) return;
    failedpath = os2::nativeForDisplay(ptemp) + "/" + name;
    failedreason = "its path is too long";
    failed.store(true);
    return;
  }
  noteworkwritefailure(path, error);
}

bool workwritefailed() { return failed.load(); }

std::string workwritestopline() {
  std::lock_guard lock(failuremutex);
  return logline("Search stopped: cannot write ", failedpath, " (" + failedreason + ")\n");
}

std::string workWriteFailedPath() {
  std::lock_guard lock(failuremutex);
  return failedpath;
}

std::string workWriteFailedReason() {
  std::lock_guard lock(failuremutex);
  return failedreason;
}

void clearworkwritefailure() {
  std::lock_guard lock(failuremutex);
  failed.store(false);
  failedpath.clear();
  failedreason.clear();
}

bool closewrittenwork(crt::Stream& stream, PCSZ name) {
  if (!stream) return true;
  bool good = std::ferror(stream.get()) == 0;
  int error = good ? 0 : errno;
  if (std::fclose(stream.release()) != 0 && good) {
    good = false;
    error = errno;
  }
  if (!good) noteworkfilefailure(name, error);
  return good;
}

crt::Stream openworkforwriting(PCSZ name, const char* mode) {
  crt::Stream stream = openworkfile(name, mode);
  if (!stream) noteworkfilefailure(name, errno);
  return stream;
}

void closeWorkHandle(HFILE handle, PCSZ path) {
  const APIRET rc = deferringsyncs.load() ? os2::DosCloseDeferSync(handle, path) : DosClose(handle);
  if (rc != NO_ERROR) noteworkwritefailure(path, rc);
}

WorkSyncs::WorkSyncs() { deferringsyncs.store(true); }

WorkSyncs::~WorkSyncs() {
  waitWorkSyncs();
  deferringsyncs.store(false);
}

void waitWorkSyncs() {
  std::string path;
  if (const APIRET rc = os2::DosWaitDeferredSyncs(path); rc != NO_ERROR)
    noteworkwritefailure(path.c_str(), rc);
}

bool workSyncsPending() { return os2::deferredSyncsPending() > 0; }
