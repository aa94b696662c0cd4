#include "scan/work/workwrites.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "os2/dos/deferredsync.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/dos/identity.h"
#include "log/logtext.h"
#include "scan/work/workfiles.h"
#include "settings/settings.h"

namespace {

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

// Where the reports go: the watch in place, for every thread, as the log sink is installed
// for every thread. The lock guards the place and what every watch has heard, so that a report
// from a worker never meets a watch that is ending.
class WorkWriteReports {
 public:
  static void install(WorkWriteWatch& watch) {
    std::lock_guard lock(mutex_);
    watch.outer_ = inplace_;
    inplace_ = &watch;
  }
  static void remove(WorkWriteWatch& watch) {
    std::lock_guard lock(mutex_);
    inplace_ = watch.outer_;
    if (watch.failed_ && inplace_ != nullptr) hearLocked(*inplace_, watch.path_, watch.reason_);
  }
  // `path` and `reason` are asked for only when a watch is in place that has heard nothing.
  template <typename Describe>
  static void report(Describe describe) {
    std::lock_guard lock(mutex_);
    if (inplace_ == nullptr || inplace_->failed_) return;
    auto [path, reason] = describe();
    hearLocked(*inplace_, path, reason);
  }
  static bool failedinplace() {
    std::lock_guard lock(mutex_);
    return inplace_ != nullptr && inplace_->failed_;
  }
  template <typename Read>
  static auto read(const WorkWriteWatch& watch, Read what) {
    std::lock_guard lock(mutex_);
    return what(watch);
  }

 private:
  static void hearLocked(WorkWriteWatch& watch, const std::string& path,
                         const std::string& reason) {
    if (watch.failed_) return;
    watch.failed_ = true;
    watch.path_ = path;
    watch.reason_ = reason;
  }
  static inline std::mutex mutex_;
  static inline WorkWriteWatch* inplace_ = nullptr;  // guarded by mutex
};

WorkWriteWatch::WorkWriteWatch() { WorkWriteReports::install(*this); }

WorkWriteWatch::~WorkWriteWatch() { WorkWriteReports::remove(*this); }

bool WorkWriteWatch::failed() const {
  return WorkWriteReports::read(*this, [](const WorkWriteWatch& w) { return w.failed_; });
}

std::string WorkWriteWatch::stopline() const {
  const auto [path, reason] = WorkWriteReports::read(
      *this, [](const WorkWriteWatch& w) { return std::pair(w.path_, w.reason_); });
  return logline("Search stopped: cannot write ", path, " (" + reason + ")\n");
}

std::string WorkWriteWatch::failedpath() const {
  return WorkWriteReports::read(*this, [](const WorkWriteWatch& w) { return w.path_; });
}

std::string WorkWriteWatch::failedreason() const {
  return WorkWriteReports::read(*this, [](const WorkWriteWatch& w) { return w.reason_; });
}

void noteworkwritefailure(PCSZ path, int error) {
  WorkWriteReports::report([&] {
    // The user reads the file's own name on this system, never its platform path.
    return std::pair(os2::nativeForDisplay(path), reasonfor(path, error));
  });
}

void noteworkwritefailure(PCSZ path, APIRET rc) { noteworkwritefailure(path, errnoof(rc)); }

void noteworkfilefailure(PCSZ name, int error) {
  WorkPath path;
  if (getworkpath(path, name) != 0) {
    WorkWriteReports::report([&] {
      return std::pair(os2::nativeForDisplay(ptemp) + "/" + name,
                       std::string("its path is too long"));
    });
    return;
  }
  noteworkwritefailure(path, error);
}

bool workwritefailed() { return WorkWriteReports::failedinplace(); }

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
