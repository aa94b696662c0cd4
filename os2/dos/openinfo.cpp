#include "os2/dos/openinfo.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "os2/dos/layer.h"

namespace os2 {

DriveDirectories::~DriveDirectories() {
  for (const Drive& drive : open_)
    if (drive.fd >= 0) ::close(drive.fd);
  if (parentFd_ >= 0) ::close(parentFd_);
}

namespace {

// Whether `key` holds a drive's directory and a directory below it as keyOf sets them.
bool isKeyOf(const std::string& key, std::string_view nativeDirectory, std::string_view relative) {
  return key.size() == nativeDirectory.size() + 1 + relative.size() &&
         key.compare(0, nativeDirectory.size(), nativeDirectory) == 0 &&
         key[nativeDirectory.size()] == '\0' &&
         key.compare(nativeDirectory.size() + 1, relative.size(), relative) == 0;
}

// Sets `key` to them, reusing its buffer.
void keyOf(std::string& key, std::string_view nativeDirectory, std::string_view relative) {
  key.assign(nativeDirectory);
  key += '\0';
  key.append(relative);
}

}  // namespace

int DriveDirectories::parentDirectory(std::string_view nativeDirectory, std::string_view relative) {
  if (parentFd_ >= 0 && isKeyOf(parentKey_, nativeDirectory, relative)) return parentFd_;
  if (parentFd_ >= 0) ::close(parentFd_);
  parentFd_ = -1;
  parentKey_.clear();
  const int drive = directory(nativeDirectory);
  if (drive < 0) return -1;
  if (relative.empty()) return drive;
  open_how how{};
  how.flags = static_cast<__u64>(O_PATH | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string terminated(relative);
  const long fd = ::syscall(SYS_openat2, drive, terminated.c_str(), &how, sizeof how);
  if (fd < 0) return -1;
  parentFd_ = static_cast<int>(fd);
  keyOf(parentKey_, nativeDirectory, relative);
  return parentFd_;
}

int DriveDirectories::repeatedParentDirectory(std::string_view nativeDirectory,
                                              std::string_view relative) {
  if (parentFd_ >= 0 && isKeyOf(parentKey_, nativeDirectory, relative)) return parentFd_;
  if (relative.empty()) return directory(nativeDirectory);
  if (!isKeyOf(lastAsked_, nativeDirectory, relative)) {
    keyOf(lastAsked_, nativeDirectory, relative);
    return -1;
  }
  return parentDirectory(nativeDirectory, relative);
}

const DriveDirectories::Drive* DriveDirectories::drive(std::string_view nativeDirectory) {
  for (const Drive& drive : open_)
    if (drive.nativeDirectory == nativeDirectory) return &drive;
  Drive opened;
  opened.nativeDirectory = nativeDirectory;
  opened.fd = ::open(opened.nativeDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (opened.fd >= 0 && ::fstat(opened.fd, &st) == 0) {
    opened.device = static_cast<unsigned long long>(st.st_dev);
    opened.pseudo = layer::pseudoFileSystemOf(opened.fd) != nullptr;
  }
  open_.push_back(std::move(opened));
  return &open_.back();
}

int DriveDirectories::directory(std::string_view nativeDirectory) {
  return drive(nativeDirectory)->fd;
}

bool DriveDirectories::mayBePseudo(std::string_view nativeDirectory, unsigned long long device) {
  const Drive* known = drive(nativeDirectory);
  return known->pseudo || known->device != device;
}

// Makes one read, repeated only when a signal interrupts it. The count may be less than room; 0 is
// the end of the file and -1 an error left in errno.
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
DigestKey digestKeyOf(const struct stat& st);
}  // namespace

bool ReadHandle::changedSinceOpen() const {
  struct stat st {};
  return fd_ < 0 || ::fstat(fd_, &st) != 0 || !(digestKeyOf(st) == digestKey_);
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

// The change time is included because a program can set the write time back after altering a file,
// while the change time still moves.
DigestKey digestKeyOf(const struct stat& st) {
  DigestKey key;
  key.device = static_cast<ULONGLONG>(st.st_dev);
  key.inode = static_cast<ULONGLONG>(st.st_ino);
  key.size = static_cast<LONGLONG>(st.st_size);
  key.writeNanoseconds = nanosecondsOf(st.st_mtim);
  key.changeNanoseconds = nanosecondsOf(st.st_ctim);
  return key;
}

// What DosQueryPathInfo(FIL_STANDARDL) gives for a regular file, its dates left 0 without
// InfoDates::all.
FILESTATUS3L standardInfoOf(const struct stat& st, std::string_view lastName, InfoDates dates) {
  FILESTATUS3L info{};
  if (dates == InfoDates::all) layer::storeStamps(info, st);
  info.cbFile = static_cast<LONGLONG>(st.st_size);
  // Linux counts st_blocks in 512-byte units whatever the file system's block size: 8 blocks are
  // 4096 bytes. A sparse file can have less allocated than its size.
  info.cbFileAlloc = static_cast<LONGLONG>(st.st_blocks) * 512;
  info.attrFile = layer::attributesOf(st, lastName);
  return info;
}

// Where the regular file `path` names is looked up: a directory descriptor and the name to
// look up in it, which ends where the thread's native path ends.
struct LeafLookup {
  int directory = -1;  // -1: ask the path itself
  const char* name = nullptr;
  std::string_view lastName;  // the file's own name, the end of `name`
};

// A path to a file as native parts, views into one buffer of the calling thread that the
// next call overwrites: nothing is allocated once the thread has taken a few paths apart.
struct NativeParts {
  std::string_view driveDirectory;
  std::string_view directories;      // below the drive's directory, '/'-separated; empty for none
  const char* belowDrive = nullptr;  // the whole path below the drive's directory
  const char* lastName = nullptr;    // the file's own name
  std::string_view lastNameView;
};

// False when the path is refused or names a drive's root.
bool nativePartsOf(PCSZ path, NativeParts& parts) {
  if (path == nullptr) return false;
  thread_local std::string native;
  std::size_t lastNameAt = 0, driveLength = 0;
  if (!layer::resolveNative(path, native, lastNameAt, driveLength) ||
      lastNameAt == std::string::npos)
    return false;
  const std::string_view whole(native);
  parts.driveDirectory = whole.substr(0, driveLength);
  // Past the separator the path added after the drive's directory (none after "/").
  const std::size_t below = parts.driveDirectory.back() == '/' ? driveLength : driveLength + 1;
  parts.directories =
      lastNameAt > below ? whole.substr(below, lastNameAt - 1 - below) : std::string_view();
  parts.belowDrive = native.c_str() + below;
  parts.lastName = native.c_str() + lastNameAt;
  parts.lastNameView = whole.substr(lastNameAt);
  return true;
}

// For the second file in a row of one directory and those after it, the file's directory,
// reached through `drives` beneath its drive with no link followed, and the file's name in it.
// For a file alone in its directory, opening the directory would cost more than it saves: the
// drive's directory and the whole path below it, the same lookup as a query of the path, only
// without resolving the drive's directory again. -1 when the path is refused or names a
// drive's root.
LeafLookup leafLookup(PCSZ path, DriveDirectories& drives) {
  LeafLookup lookup;
  NativeParts parts;
  if (!nativePartsOf(path, parts)) return lookup;
  lookup.lastName = parts.lastNameView;
  lookup.directory = drives.repeatedParentDirectory(parts.driveDirectory, parts.directories);
  if (lookup.directory >= 0) {
    lookup.name = parts.lastName;
    return lookup;
  }
  lookup.directory = drives.directory(parts.driveDirectory);
  lookup.name = parts.belowDrive;
  return lookup;
}

// The lookup's stat without following a final link; false when it finds no regular file.
bool statRegular(const LeafLookup& lookup, struct stat& st) {
  return lookup.directory >= 0 &&
         ::fstatat(lookup.directory, lookup.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

long long nowNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanosecondsOf(now);
}

}  // namespace

// Mark and identity come from the same lstat. A drive's root is not refused early; it fails the
// regular-file test.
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

APIRET DosQueryPathMark(PCSZ path, DriveDirectories& drives, FileMark& mark,
                        FileIdentity* identity) {
  const LeafLookup lookup = leafLookup(path, drives);
  struct stat st {};
  // Anything but a regular file found by the lookup is told by the query of the path.
  if (!statRegular(lookup, st)) return DosQueryPathMark(path, mark, identity);
  mark = markOf(st);
  if (identity != nullptr) *identity = layer::identityOf(st);
  return NO_ERROR;
}

APIRET DosQueryPathInfoIdentity(PCSZ path, DriveDirectories& drives, FILESTATUS3L& info,
                                FileIdentity& identity, bool& identified, InfoDates dates,
                                long long* writeSeconds) {
  const LeafLookup lookup = leafLookup(path, drives);
  struct stat st {};
  if (!statRegular(lookup, st))
    return DosQueryPathInfoIdentity(path, info, identity, identified, dates, writeSeconds);
  info = standardInfoOf(st, lookup.lastName, dates);
  if (writeSeconds != nullptr) *writeSeconds = static_cast<long long>(st.st_mtim.tv_sec);
  identity = layer::identityOf(st);
  identified = true;
  return NO_ERROR;
}

APIRET DosQueryPathDigestKey(PCSZ path, DriveDirectories& drives, FILESTATUS3L& info,
                             FileMark& mark, DigestKey& key, InfoDates dates) {
  if (path == nullptr) return ERROR_PATH_NOT_FOUND;
  NativeParts parts;
  if (!nativePartsOf(path, parts)) return ERROR_FILE_NOT_FOUND;
  const int parent = drives.parentDirectory(parts.driveDirectory, parts.directories);
  if (parent < 0) return ERROR_PATH_NOT_FOUND;
  struct stat st {};
  if (::fstatat(parent, parts.lastName, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return layer::errorOfErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  // A file its user may not read has no digest to give, whatever the cache holds for it.
  if (::geteuid() != 0 &&
      ::faccessat(parent, parts.lastName, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    return ERROR_ACCESS_DENIED;
  info = standardInfoOf(st, parts.lastNameView, dates);
  mark = markOf(st);
  key = digestKeyOf(st);
  return NO_ERROR;
}

bool DosOwnFileTable() {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVAK_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(ZORVAK_THREAD_SANITIZER)
  return false;
#else
  thread_local bool own = false;
  // A copy of the table without the descriptors from 3 up: the kernel copies only those below.
  if (!own) own = ::close_range(3, ~0U, CLOSE_RANGE_UNSHARE) == 0;
  return own;
#endif
}

void DosSplitLastWrite(long long seconds, FDATE& date, FTIME& time) {
  layer::splitLocalTime(seconds, date, time);
}

APIRET DosOpenReadInfo(PCSZ path, DriveDirectories& drives, ReadHandle& file, FILESTATUS3L& info,
                       FileMark* mark, InfoDates dates) {
  file.close();
  if (path == nullptr) return ERROR_PATH_NOT_FOUND;
  NativeParts parts;
  if (!nativePartsOf(path, parts)) return ERROR_FILE_NOT_FOUND;
  // The whole path beneath the drive's directory, in one call: opening a run's directory
  // apart and then only the names in it was measured slower for the content sort's reads.
  const int from = drives.directory(parts.driveDirectory);
  if (from < 0) return ERROR_PATH_NOT_FOUND;
  open_how how{};
  // Non-blocking so that a FIFO put in a file's place cannot hold the open; regular files
  // read the same either way.
  how.flags = static_cast<__u64>(O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, from, parts.belowDrive, &how, sizeof how);
  if (fd < 0) return layer::errorOfErrno(errno);
  layer::FileDescriptor opened(static_cast<int>(fd));
  struct stat st {};
  if (::fstat(opened.get(), &st) != 0) return layer::errorOfErrno(errno);
  // A file of /proc or its kin reports a size of 0 and yields data without end: not read.
  // The file system is asked only where the file's device leaves room for one.
  if (!S_ISREG(st.st_mode) ||
      (drives.mayBePseudo(parts.driveDirectory, static_cast<unsigned long long>(st.st_dev)) &&
       layer::pseudoFileSystemOf(opened.get()) != nullptr))
    return ERROR_ACCESS_DENIED;
  info = standardInfoOf(st, parts.lastNameView, dates);
  if (mark != nullptr) *mark = markOf(st);
  file.digestKey_ = digestKeyOf(st);
  file.openedNanoseconds_ = nowNanoseconds();
  file.fd_ = opened.release();
  return NO_ERROR;
}

}  // namespace os2
