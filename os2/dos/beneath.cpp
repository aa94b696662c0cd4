// Opening what a platform path names without leaving its drive: no symbolic link below the
// drive's directory is followed, so a directory swapped for a link between a search and a
// later open or delete cannot redirect the call outside the drive.
#include "os2/dos/layer.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace os2::layer {
namespace {

std::string joined(const std::vector<std::string>& components, std::size_t count) {
  std::string path = ".";
  for (std::size_t i = 0; i < count; ++i) path += "/" + components[i];
  return path;
}

// One component at a time, for kernels without openat2.
int walkBeneath(int driveFd, const std::vector<std::string>& components, std::size_t count,
                int flags) {
  int current = ::dup(driveFd);
  if (current < 0) return -1;
  for (std::size_t i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    const int next =
        ::openat(current, components[i].c_str(),
                 last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(current);
    if (next < 0) {
      errno = error;
      return -1;
    }
    current = next;
  }
  if (count == 0) {
    const int reopened = ::openat(current, ".", flags);
    const int error = errno;
    ::close(current);
    errno = error;
    return reopened;
  }
  return current;
}

}  // namespace

FileDescriptor openBeneath(const ResolvedPath& path, std::size_t componentCount, int flags,
                           struct stat* driveStat, bool noMountCrossing) {
  FileDescriptor drive(::open(path.driveDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!drive) return FileDescriptor();
  if (driveStat != nullptr && ::fstat(drive.get(), driveStat) != 0) return FileDescriptor();
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  if (noMountCrossing) how.resolve |= RESOLVE_NO_XDEV;
  const std::string relative = joined(path.components, componentCount);
  const long fd = ::syscall(SYS_openat2, drive.get(), relative.c_str(), &how, sizeof how);
  if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
  if (errno != ENOSYS && errno != EPERM) return FileDescriptor();
  FileDescriptor walked(
      walkBeneath(drive.get(), path.components, componentCount, flags | O_CLOEXEC));
  if (walked && noMountCrossing) {
    // Without openat2 only another file system on the way can be told: by its device.
    struct stat driveInfo {
    }, reached{};
    if (::fstat(drive.get(), &driveInfo) != 0 || ::fstat(walked.get(), &reached) != 0 ||
        driveInfo.st_dev != reached.st_dev) {
      errno = EXDEV;
      return FileDescriptor();
    }
  }
  return walked;
}

FileDescriptor openParentBeneath(const ResolvedPath& path) {
  if (path.components.empty()) {
    errno = ENOENT;
    return FileDescriptor();
  }
  return openBeneath(path, path.components.size() - 1, O_PATH | O_DIRECTORY);
}

}  // namespace os2::layer
