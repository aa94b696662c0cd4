// DosOpen, DosRead, DosWrite, DosSetFilePtr, DosSetFileSizeL, DosClose, DosDelete, DosMove. A handle is an entry of a
// small process-wide table that owns the file descriptor.
#include "os2/dos/deferredsync.h"
#include "os2/dos/layer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace os2::layer;

namespace {

// Owns one descriptor and closes it when the last shared_ptr to it goes. The table holds one
// pointer and a call in progress holds another, so a DosClose on one thread cannot pull the
// descriptor from under a DosRead on another. Copying is deleted because two owners would close
// the same number twice.
class OpenFile {
 public:
  OpenFile(int fd, bool writeThrough) : fd_(fd), writeThrough_(writeThrough) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  bool writeThrough() const { return writeThrough_; }

 private:
  int fd_;
  bool writeThrough_;
};

// Guards both `handles` and `nextHandle`. It is held only for table work, not during file I/O.
std::mutex handlesMutex;
std::map<HFILE, std::shared_ptr<OpenFile>> handles;
HFILE nextHandle = 1;

// Numbers go upwards and are not reused at once. After a wrap the loop skips 0 and any handle
// still open: with 1 and 2 open, the next one given is 3.
HFILE addHandle(std::shared_ptr<OpenFile> file) {
  std::lock_guard lock(handlesMutex);
  while (handles.count(nextHandle) || nextHandle == 0) ++nextHandle;
  const HFILE handle = nextHandle++;
  handles[handle] = std::move(file);
  return handle;
}

// The caller gets its own reference, so it can use the file after the lock is released.
std::shared_ptr<OpenFile> findHandle(HFILE handle) {
  std::lock_guard lock(handlesMutex);
  auto it = handles.find(handle);
  return it == handles.end() ? nullptr : it->second;
}

// The open file of `handle`, which is closed from here on; nullptr for no such handle.
std::shared_ptr<OpenFile> takeHandle(HFILE handle) {
  std::lock_guard lock(handlesMutex);
  auto it = handles.find(handle);
  if (it == handles.end()) return nullptr;
  // Moved out before the erase, so that the descriptor is closed when the caller drops its
  // pointer, outside the lock, and not by the erase.
  std::shared_ptr<OpenFile> file = std::move(it->second);
  handles.erase(it);
  return file;
}

// Writes of at least this many bytes to a write-through file start its writeback at once.
constexpr ULONG kWriteBehindBytes = 64 * 1024;

// Only the owner's write bit counts: 0444 is read-only and 0644 is not, whoever the caller is.
bool isReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

}  // namespace

// The name is looked up first, and the result picks one of two paths: open what exists, or create
// it. The output handle is set only on success; on every error return after an open,
// FileDescriptor closes the descriptor.
APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2) {
  if (phf == nullptr) return ERROR_INVALID_PARAMETER;
  if (pszFileName == nullptr) return ERROR_PATH_NOT_FOUND;
  auto resolved = resolve(pszFileName);
  if (!resolved || resolved->isRoot()) return ERROR_PATH_NOT_FOUND;

  const ULONG access = fsOpenMode & 0x7;
  if (access > OPEN_ACCESS_READWRITE) return ERROR_INVALID_PARAMETER;
  const bool writes = access != OPEN_ACCESS_READONLY;
  // The low four bits say what to do with an existing file and the next four what to do with a
  // missing one. For example 0x12 splits into 0x02, replace, and 0x10, create.
  const ULONG ifExists = fsOpenFlags & 0x0F;
  const ULONG ifNew = fsOpenFlags & 0xF0;
  if (ifExists > OPEN_ACTION_REPLACE_IF_EXISTS ||
      (ifNew != OPEN_ACTION_FAIL_IF_NEW && ifNew != OPEN_ACTION_CREATE_IF_NEW))
    return ERROR_INVALID_PARAMETER;
  const int accessFlags = access == OPEN_ACCESS_READONLY    ? O_RDONLY
                          : access == OPEN_ACCESS_WRITEONLY ? O_WRONLY
                                                            : O_RDWR;
  // O_NOFOLLOW makes a link put at the name after the check fail with ELOOP. O_NONBLOCK keeps the
  // open from hanging if a FIFO was put there; it is cleared once the file is open.
  const int common = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  const bool writeThrough = (fsOpenMode & OPEN_FLAGS_WRITE_THROUGH) != 0;

  FileDescriptor parent = openParentBeneath(*resolved);
  if (!parent) return ERROR_PATH_NOT_FOUND;
  const char* name = resolved->lastName.c_str();
  // Another process can remove or create the name between the lookup and the open. Either case
  // gets one more round from the start; losing the second round too ends in ERROR_OPEN_FAILED.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st {};
    if (::fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode) || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
        return ERROR_FILE_NOT_FOUND;  // invisible to the program
      if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
      if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
      const bool replaces = ifExists == OPEN_ACTION_REPLACE_IF_EXISTS;
      // The read-only attribute binds for every user, root included.
      if ((writes || replaces) && isReadOnly(st)) return ERROR_ACCESS_DENIED;
      // Linux truncates with O_RDONLY | O_TRUNC too, given write permission (checked above).
      FileDescriptor fd(
          ::openat(parent.get(), name, accessFlags | common | (replaces ? O_TRUNC : 0)));
      if (!fd) {
        if (errno == ENOENT) continue;  // removed meanwhile: treat as new
        return errno == ELOOP ? ERROR_FILE_NOT_FOUND : errorOfErrno(errno);
      }
      // Checks the object really opened, since the name may have come to mean something else after
      // the fstatat.
      struct stat opened {};
      if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return ERROR_ACCESS_DENIED;
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
      // O_TRUNC has already emptied the file, so this extends it to cbFile bytes that read as
      // zeros. A file that is opened without being replaced keeps its size and cbFile is ignored.
      if (replaces && cbFile > 0 && ::ftruncate(fd.get(), cbFile) != 0) return errorOfErrno(errno);
      // The attributes are applied where the file is replaced, as where it is created.
      if (replaces)
        if (const APIRET rc = applyEAs(fd.get(), peaop2); rc != NO_ERROR) return rc;
      if (pulAction) *pulAction = replaces ? FILE_TRUNCATED : FILE_EXISTED;
      *phf = addHandle(std::make_shared<OpenFile>(fd.release(), writeThrough));
      return NO_ERROR;
    }
    if (errno != ENOENT) return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : errorOfErrno(errno);
    if (ifNew != OPEN_ACTION_CREATE_IF_NEW) return ERROR_OPEN_FAILED;
    // 0444 lacks the bit that isReadOnly tests, so later opens for writing are refused. The
    // descriptor made by this creating call can still write, because the mode binds later opens
    // only.
    const mode_t mode = (ulAttribute & FILE_READONLY) ? 0444 : 0666;
    // O_EXCL fails on any existing name, a link included, so an existing file is opened only
    // through the checks above.
    FileDescriptor fd(::openat(parent.get(), name, accessFlags | common | O_CREAT | O_EXCL, mode));
    if (!fd) {
      if (errno == EEXIST) continue;  // created meanwhile: open it as existing
      return errorOfErrno(errno);
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (cbFile > 0 && ::ftruncate(fd.get(), cbFile) != 0) return errorOfErrno(errno);
    if (const APIRET rc = applyEAs(fd.get(), peaop2); rc != NO_ERROR) return rc;
    if (pulAction) *pulAction = FILE_CREATED;
    *phf = addHandle(std::make_shared<OpenFile>(fd.release(), writeThrough));
    return NO_ERROR;
  }
  return ERROR_OPEN_FAILED;
}

// Reads until the buffer is full or the file ends. With 100 bytes left and cbRead 4096, the first
// read gives 100, the next gives 0, and the call returns NO_ERROR with a count of 100.
APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual) {
  auto file = findHandle(hFile);
  if (!file) return ERROR_INVALID_HANDLE;
  if (pBuffer == nullptr && cbRead > 0) return ERROR_INVALID_PARAMETER;
  ULONG total = 0;
  auto* bytes = static_cast<char*>(pBuffer);
  while (total < cbRead) {
    const ssize_t got = ::read(file->fd(), bytes + total, cbRead - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (pcbActual) *pcbActual = total;
      // The handle was found, so its descriptor is open, and EBADF here means that it was opened
      // for writing only.
      return errno == EBADF ? ERROR_ACCESS_DENIED : errorOfErrno(errno);
    }
    if (got == 0) break;
    total += static_cast<ULONG>(got);
  }
  if (pcbActual) *pcbActual = total;
  return NO_ERROR;
}

// Repeats after short writes until all is written. On an error the count still tells how many
// bytes went out before it.
APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual) {
  auto file = findHandle(hFile);
  if (!file) return ERROR_INVALID_HANDLE;
  if (pBuffer == nullptr && cbWrite > 0) return ERROR_INVALID_PARAMETER;
  ULONG total = 0;
  const auto* bytes = static_cast<const char*>(pBuffer);
  while (total < cbWrite) {
    const ssize_t put = ::write(file->fd(), bytes + total, cbWrite - total);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (pcbActual) *pcbActual = total;
      return errno == EBADF ? ERROR_ACCESS_DENIED : errorOfErrno(errno);
    }
    total += static_cast<ULONG>(put);
  }
  if (pcbActual) *pcbActual = total;
  // A write-through file goes to the disk while the writer goes on, so that the sync at its
  // close waits only for the last blocks. Starting early is a hint; its failure changes nothing.
  if (file->writeThrough() && total >= kWriteBehindBytes)
    (void)::sync_file_range(file->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return NO_ERROR;
}

// Works out the absolute target first, so that a refused move leaves the position where it was. In
// a file of 1000 bytes, FILE_END with -200 gives 800, while FILE_BEGIN with -1 gives
// ERROR_NEGATIVE_SEEK. A target past the end is allowed.
APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual) {
  auto file = findHandle(hFile);
  if (!file) return ERROR_INVALID_HANDLE;
  int whence = SEEK_SET;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return ERROR_INVALID_FUNCTION;
  }
  const off_t here = ::lseek(file->fd(), 0, SEEK_CUR);
  const off_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? here
                                          : ::lseek(file->fd(), 0, SEEK_END);
  if (whence == SEEK_END) ::lseek(file->fd(), here, SEEK_SET);  // only measured the end
  if (here < 0 || base < 0) return ERROR_INVALID_HANDLE;
  // Added in 64 bits, so that the sum cannot wrap before the two range checks.
  const long long target = static_cast<long long>(base) + ib;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  if (target > 0xFFFFFFFFLL) return ERROR_INVALID_PARAMETER;  // beyond a 32-bit position
  if (::lseek(file->fd(), static_cast<off_t>(target), SEEK_SET) < 0) return errorOfErrno(errno);
  if (ibActual) *ibActual = static_cast<ULONG>(target);
  return NO_ERROR;
}

APIRET DosSetFileSizeL(HFILE hFile, LONGLONG cbSize) {
  auto file = findHandle(hFile);
  if (!file) return ERROR_INVALID_HANDLE;
  if (cbSize < 0) return ERROR_INVALID_PARAMETER;
  // Linux answers EINVAL for a descriptor not open for writing. A negative size was refused above,
  // so both codes are reported as denied access.
  if (::ftruncate(file->fd(), static_cast<off_t>(cbSize)) != 0)
    return errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : errorOfErrno(errno);
  return NO_ERROR;
}

APIRET DosClose(HFILE hFile) {
  // The handle leaves the table before the sync, so it is invalid afterwards even when the sync
  // fails and its error is returned.
  std::shared_ptr<OpenFile> file = takeHandle(hFile);
  if (!file) return ERROR_INVALID_HANDLE;
  // A write-through file is durable once it is closed.
  if (file->writeThrough() && ::fdatasync(file->fd()) != 0) return errorOfErrno(errno);
  return NO_ERROR;
}

APIRET DosDelete(PCSZ pszFile) {
  if (pszFile == nullptr) return ERROR_PATH_NOT_FOUND;
  auto resolved = resolve(pszFile);
  if (!resolved || resolved->isRoot()) return ERROR_PATH_NOT_FOUND;
  return os2::layer::deleteRegularFile(*resolved);
}

APIRET DosMove(PCSZ pszOld, PCSZ pszNew) {
  if (pszOld == nullptr || pszNew == nullptr) return ERROR_PATH_NOT_FOUND;
  auto from = resolve(pszOld);
  auto to = resolve(pszNew);
  if (!from || !to || from->isRoot() || to->isRoot()) return ERROR_PATH_NOT_FOUND;
  // Compared by drive letter, before anything is opened, so two drives count as different devices
  // even if one file system holds both.
  if (from->drive != to->drive) return ERROR_NOT_SAME_DEVICE;
  FileDescriptor fromParent = openParentBeneath(*from);
  FileDescriptor toParent = openParentBeneath(*to);
  if (!fromParent || !toParent) return ERROR_PATH_NOT_FOUND;
  struct stat st {};
  if (::fstatat(fromParent.get(), from->lastName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : errorOfErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;  // only what the program can see
  // The kernel tests for an existing target and renames in one step, so a file created there
  // meanwhile is not overwritten.
  if (::renameat2(fromParent.get(), from->lastName.c_str(), toParent.get(), to->lastName.c_str(),
                  RENAME_NOREPLACE) != 0)
    return errno == EEXIST ? ERROR_ACCESS_DENIED : errorOfErrno(errno);
  // The parent was opened O_PATH, which cannot be synced: open it again to sync it.
  FileDescriptor directory(::openat(toParent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename has already happened here: an error from this point means that the new name may not
  // be durable, not that the file stayed where it was.
  if (!directory || ::fsync(directory.get()) != 0) return errorOfErrno(errno);
  return NO_ERROR;
}

namespace os2::layer {

// Gives two answers: the return value is the platform's error, and `error`, if given, receives an
// errno value that tells apart cases the first one merges. A link and a missing file both return
// ERROR_FILE_NOT_FOUND, but with ELOOP and ENOENT.
APIRET deleteRegularFile(const ResolvedPath& path, int* error, Removal removal) {
  int ignored = 0;
  int& reason = error != nullptr ? *error : ignored;
  if (path.components.empty()) {
    reason = ENOENT;
    return ERROR_PATH_NOT_FOUND;
  }
  constexpr ULONG kWholeTree = 26;  // Z:
  // Opens all components but the last: for a, b, c it opens a/b, and c is then handled relative to
  // that descriptor.
  FileDescriptor parent = openBeneath(path, path.components.size() - 1, O_PATH | O_DIRECTORY,
                                      nullptr, path.drive != kWholeTree);
  if (!parent) {
    reason = errno == EXDEV ? EXDEV : ENOENT;
    return ERROR_PATH_NOT_FOUND;
  }
  const char* name = path.lastName.c_str();
  struct stat st {};
  if (::fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    reason = errno == ENOENT ? ENOENT : EACCES;
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : errorOfErrno(errno);
  }
  // Links and special files are invisible to the program; never followed, never removed.
  if (S_ISLNK(st.st_mode)) {
    reason = ELOOP;
    return ERROR_FILE_NOT_FOUND;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = EISDIR;
    return ERROR_ACCESS_DENIED;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = EINVAL;
    return ERROR_FILE_NOT_FOUND;
  }
  // Must be tested here, because unlinkat asks for write permission on the directory, not on the
  // file, and would remove a 0444 file.
  if (isReadOnly(st)) {
    reason = EACCES;
    return ERROR_ACCESS_DENIED;
  }
  // Branches off only after all the checks above, so both kinds of removal refuse the same
  // objects.
  if (removal == Removal::toTrash) return moveCheckedToTrash(parent.get(), path, st, reason);
  // unlinkat never follows the last component, and refuses a directory put there meanwhile.
  if (::unlinkat(parent.get(), name, 0) != 0) {
    switch (errno) {
      case ENOENT: reason = ENOENT; return ERROR_FILE_NOT_FOUND;
      case EISDIR: reason = EISDIR; return ERROR_ACCESS_DENIED;
      case EBUSY: reason = EXDEV; return ERROR_ACCESS_DENIED;  // something is mounted on it
      default: reason = EACCES; return errorOfErrno(errno);
    }
  }
  reason = 0;
  return NO_ERROR;
}

}  // namespace os2::layer

namespace {

// The syncs left to the background: a thread of the layer's own takes them in the order they
// came and ends once none is left, so that no thread of it outlives a wait (it runs in the
// scheduling class of the thread that started it); each file's descriptor is closed once it is
// synced.
class BackgroundSyncs {
 public:
  // Destroying a std::thread that is still joinable ends the process, so the queue is drained and
  // the thread joined first. It calls waitDone and not wait, so the waitBegins hook does not run.
  ~BackgroundSyncs() {
    std::string ignored;
    waitDone(ignored);
  }
  void add(std::shared_ptr<OpenFile> file, std::string path) {
    std::thread finished;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({std::move(file), std::move(path)});
      // Counts the jobs queued and the one being synced, which has already left `jobs_`.
      ++pending_;
      if (!running_) {
        // An ended thread stays joinable, and assigning over it would end the process. It is moved
        // out here and joined after the lock is released.
        finished = std::move(thread_);
        running_ = true;
        // The new thread first waits for `mutex_`, which this call holds, so it finds the job
        // already queued.
        thread_ = std::thread([this] { run(); });
      }
    }
    if (finished.joinable()) finished.join();  // it has ended already
  }
  APIRET wait(std::string& failedPath) {
    std::function<void()> begins;
    {
      std::lock_guard lock(mutex_);
      begins = waitBegins_;
    }
    // Called without the lock, so that the hook may itself call add or pending without a deadlock.
    if (begins) begins();
    return waitDone(failedPath);
  }
  APIRET waitDone(std::string& failedPath) {
    std::thread finished;
    APIRET rc = NO_ERROR;
    {
      std::unique_lock lock(mutex_);
      // Jobs added while this waits extend the wait.
      done_.wait(lock, [&] { return pending_ == 0 && !running_; });
      finished = std::move(thread_);
      rc = failure_;
      failedPath = std::move(failedPath_);
      // A failure is reported once. If A and then B fail, this wait returns A's error and path,
      // and the next returns NO_ERROR with an empty path unless a later sync fails.
      failure_ = NO_ERROR;
      failedPath_.clear();
    }
    if (finished.joinable()) finished.join();
    return rc;
  }
  void setHooks(std::function<void()> beforeSync, std::function<void()> waitBegins) {
    std::lock_guard lock(mutex_);
    beforeSync_ = std::move(beforeSync);
    waitBegins_ = std::move(waitBegins);
  }
  unsigned long pending() {
    std::lock_guard lock(mutex_);
    return pending_;
  }

 private:
  struct Job {
    std::shared_ptr<OpenFile> file;
    std::string path;
  };
  // Holds the lock except while a hook or a sync runs, so adding files does not wait for the disk.
  void run() {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      // Copied under the lock, because setHooks may replace it while the copy runs.
      const std::function<void()> before = beforeSync_;
      lock.unlock();
      if (before) before();
      const APIRET rc = ::fdatasync(job.file->fd()) == 0 ? NO_ERROR : errorOfErrno(errno);
      // Released before the count drops, so a finished wait means that this queue no longer holds
      // the file open.
      job.file.reset();  // closed
      lock.lock();
      // Only the first failure is kept; later files are still synced.
      if (rc != NO_ERROR && failure_ == NO_ERROR) {
        failure_ = rc;
        failedPath_ = std::move(job.path);
      }
      --pending_;
    }
    // Cleared under the same lock that found the queue empty. An add therefore either comes before
    // that check and has its job taken, or sees false and starts a new thread; no job is left
    // stranded.
    running_ = false;
    done_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Job> jobs_;
  unsigned long pending_ = 0;
  APIRET failure_ = NO_ERROR;
  std::string failedPath_;
  std::function<void()> beforeSync_, waitBegins_;
  bool running_ = false;
  std::thread thread_;
};

BackgroundSyncs& backgroundSyncs() {
  // Built on first use and destroyed at normal exit, where its destructor waits for the syncs
  // still pending.
  static BackgroundSyncs syncs;
  return syncs;
}

}  // namespace

namespace os2 {

// Returns before the file is durable; a failed sync shows up only in DosWaitDeferredSyncs, under
// the path given here. A file that is not write-through is simply closed.
APIRET DosCloseDeferSync(HFILE hFile, PCSZ path) {
  std::shared_ptr<OpenFile> file = takeHandle(hFile);
  if (!file) return ERROR_INVALID_HANDLE;
  if (file->writeThrough()) backgroundSyncs().add(std::move(file), path != nullptr ? path : "");
  return NO_ERROR;
}

APIRET DosWaitDeferredSyncs(std::string& failedPath) { return backgroundSyncs().wait(failedPath); }

// `beforeSync` runs on the background thread before each sync, `waitBegins` on the thread that
// calls DosWaitDeferredSyncs. An empty function turns its hook off.
void setDeferredSyncHooks(std::function<void()> beforeSync, std::function<void()> waitBegins) {
  backgroundSyncs().setHooks(std::move(beforeSync), std::move(waitBegins));
}

unsigned long deferredSyncsPending() { return backgroundSyncs().pending(); }

}  // namespace os2
