// crt::fopen and crt::remove on platform paths, through the drive table.
#include "os2/crt/crt.h"

#include "os2/dos/dos.h"
#include "os2/dos/layer.h"
#include "os2/dos/removesetting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace crt {
namespace {

// The open flags of an fopen mode ("rb", "wb", "a+b", ...); -1 for a mode fopen rejects.
int flagsOfMode(const char* mode) {
  // The first letter alone decides what happens to an existing file: 'w' empties it, 'a' keeps it
  // and 'r' never creates one.
  int flags = 0;
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
  }
  // A '+' swaps only the access mode and keeps the other flags, so "w+b" gives O_RDWR | O_CREAT |
  // O_TRUNC. The letters 'b' and 'e' change nothing here; the open adds O_CLOEXEC for every mode.
  for (const char* c = mode + 1; *c; ++c) {
    if (*c == '+')
      flags = (flags & ~O_ACCMODE) | O_RDWR;
    else if (*c == 'x')
      flags |= O_EXCL;
    else if (*c != 'b' && *c != 'e')
      return -1;
  }
  return flags;
}

}  // namespace

std::FILE* fopen(const char* path, const char* mode) {
  auto resolved = path ? os2::layer::resolve(path) : std::nullopt;
  if (!resolved || resolved->isRoot()) {
    errno = ENOENT;
    return nullptr;
  }
  const int flags = mode ? flagsOfMode(mode) : -1;
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  os2::layer::FileDescriptor parent = os2::layer::openParentBeneath(*resolved);
  if (!parent) {
    errno = ENOENT;
    return nullptr;
  }
  const char* name = resolved->lastName.c_str();
  struct stat st {};
  if (::fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : ENOENT;  // links and special files are invisible
      return nullptr;
    }
    // The read-only attribute binds for every user, root included.
    if ((flags & O_ACCMODE) != O_RDONLY && (st.st_mode & S_IWUSR) == 0) {
      errno = EACCES;
      return nullptr;
    }
  }
  os2::layer::FileDescriptor fd(
      ::openat(parent.get(), name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == ELOOP) errno = ENOENT;
    return nullptr;
  }
  // A file of /proc or its kin (a size of 0 and data without end) is no more a file here than
  // a special file is.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      os2::layer::pseudoFileSystemOf(fd.get()) != nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::FILE* stream = ::fdopen(fd.get(), mode);
  if (stream) fd.release();  // the stream owns it now
  return stream;
}

FileCreator::~FileCreator() {
  if (directory_ >= 0) ::close(directory_);
}

std::FILE* FileCreator::create(const char* path, const char* mode) {
  const int flags = mode ? flagsOfMode(mode) : -1;
  if (flags < 0 || (flags & O_TRUNC) == 0) return crt::fopen(path, mode);
  auto resolved = path ? os2::layer::resolve(path) : std::nullopt;
  if (!resolved || resolved->isRoot()) return crt::fopen(path, mode);
  const std::string_view native(resolved->native);
  const std::string_view parent = native.substr(0, native.size() - resolved->lastName.size());
  if (directory_ < 0 || parent != parent_) {
    if (directory_ >= 0) ::close(directory_);
    directory_ = os2::layer::openParentBeneath(*resolved).release();
    parent_ = parent;
    // A file of /proc or its kin is no file here (fopen refuses it): there fopen tells.
    creates_ = directory_ >= 0 && os2::layer::pseudoFileSystemOf(directory_) == nullptr;
  }
  if (!creates_) return crt::fopen(path, mode);
  // A new file only: one that is there already is fopen's to check (a read-only file, a
  // directory, a link), and so is every failure.
  const int fd = ::openat(directory_, resolved->lastName.c_str(),
                          (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return crt::fopen(path, mode);
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) ::close(fd);
  return stream != nullptr ? stream : crt::fopen(path, mode);
}

int remove(const char* path) {
  auto resolved = path ? os2::layer::resolve(path) : std::nullopt;
  if (!resolved || resolved->isRoot()) {
    errno = ENOENT;
    return -1;
  }
  int error = 0;
  const auto removal =
      os2::removeMovesToTrash() ? os2::layer::Removal::toTrash : os2::layer::Removal::unlink;
  if (os2::layer::deleteRegularFile(*resolved, &error, removal) == NO_ERROR) return 0;
  // A failure that leaves error at 0 is reported as EACCES, so errno is set on every failing path.
  errno = error != 0 ? error : EACCES;
  return -1;
}

}  // namespace crt
