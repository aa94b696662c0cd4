#include "os2/dos/openinfo.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "os2/dos/layer.h"

namespace os2 {

DriveDirectories::~DriveDirectories() {
  for (auto& [directory, fd] : open_)
    if (fd >= 0) ::close(fd);
}

int DriveDirectories::directory(const std::string& nativeDirectory) {
  for (const auto& [directory, fd] : open_)
    if (directory == nativeDirectory) return fd;
  const int fd = ::open(nativeDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  open_.emplace_back(nativeDirectory, fd);
  return fd;
}

long ReadHandle::read(void* into, std::size_t room) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, room);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

void ReadHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

FileMark markOf(const struct stat& st) {
  FileMark mark;
  mark.size = static_cast<LONGLONG>(st.st_size);
  mark.writeSeconds = static_cast<long long>(st.st_mtim.tv_sec);
  mark.writable = (st.st_mode & S_IWUSR) != 0;
  return mark;
}

long long nanosecondsOf(const struct timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + static_cast<long long>(t.tv_nsec);
}

DigestKey digestKeyOf(const struct stat& st) {
  DigestKey key;
  key.device = static_cast<ULONGLONG>(st.st_dev);
  key.inode = static_cast<ULONGLONG>(st.st_ino);
  key.size = static_cast<LONGLONG>(st.st_size);
  key.writeNanoseconds = nanosecondsOf(st.st_mtim);
  key.changeNanoseconds = nanosecondsOf(st.st_ctim);
  return key;
}

long long nowNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanosecondsOf(now);
}

}  // namespace

APIRET DosQueryPathMark(PCSZ path, FileMark& mark, FileIdentity* identity) {
  if (path == nullptr) return ERROR_PATH_NOT_FOUND;
  thread_local std::string native;  // its buffer serves every query of the thread
  std::size_t lastNameAt = 0;
  if (!layer::resolveNative(path, native, lastNameAt)) return ERROR_PATH_NOT_FOUND;
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return layer::errorOfErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  mark = markOf(st);
  if (identity != nullptr) *identity = layer::identityOf(st);
  return NO_ERROR;
}

void DosSplitLastWrite(long long seconds, FDATE& date, FTIME& time) {
  layer::splitLocalTime(seconds, date, time);
}

APIRET DosOpenReadInfo(PCSZ path, DriveDirectories& drives, ReadHandle& file, FILESTATUS3L& info,
                       FileMark* mark, InfoDates dates) {
  file.close();
  if (path == nullptr) return ERROR_PATH_NOT_FOUND;
  const auto resolved = layer::resolve(path);
  if (!resolved || resolved->isRoot()) return ERROR_FILE_NOT_FOUND;
  const int drive = drives.directory(resolved->driveDirectory);
  if (drive < 0) return ERROR_PATH_NOT_FOUND;
  std::string relative;
  for (const std::string& name : resolved->components) {
    if (!relative.empty()) relative += '/';
    relative += name;
  }
  open_how how{};
  // Non-blocking so that a FIFO put in a file's place cannot hold the open; regular files
  // read the same either way.
  how.flags = static_cast<__u64>(O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, drive, relative.c_str(), &how, sizeof how);
  if (fd < 0) return layer::errorOfErrno(errno);
  layer::FileDescriptor opened(static_cast<int>(fd));
  struct stat st {};
  if (::fstat(opened.get(), &st) != 0) return layer::errorOfErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;

  info = FILESTATUS3L{};
  if (dates == InfoDates::all) {
    const layer::Stamps stamps = layer::stampsOf(st);
    info.fdateCreation = stamps.creationDate;
    info.ftimeCreation = stamps.creationTime;
    info.fdateLastAccess = stamps.accessDate;
    info.ftimeLastAccess = stamps.accessTime;
    info.fdateLastWrite = stamps.writeDate;
    info.ftimeLastWrite = stamps.writeTime;
  }
  info.cbFile = static_cast<LONGLONG>(st.st_size);
  info.cbFileAlloc = static_cast<LONGLONG>(st.st_blocks) * 512;
  info.attrFile = layer::attributesOf(st, resolved->lastName);
  if (mark != nullptr) *mark = markOf(st);
  file.digestKey_ = digestKeyOf(st);
  file.openedNanoseconds_ = nowNanoseconds();
  file.fd_ = opened.release();
  return NO_ERROR;
}

}  // namespace os2
