/*
 * Tells which regular file a path names by looking up its last name relative to an opened parent
 * directory, so renaming a directory higher up cannot redirect the lookup. One stat both decides
 * whether the entry qualifies and supplies the whole identity.
 */
#include "os2/dos/fileidentity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "os2/dos/identityof.h"
#include "os2/dos/layer.h"

namespace os2 {

namespace layer {

FileIdentity identityOf(const struct stat& st) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.size = static_cast<LONGLONG>(st.st_size);
  // Seconds and nanoseconds become one 64-bit count: 3 s and 7 ns give 3000000007.
  identity.writeNanoseconds = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                              static_cast<long long>(st.st_mtim.tv_nsec);
  return identity;
}

}  // namespace layer

APIRET DosQueryFileIdentity(PCSZ path, FileIdentity& identity) {
  if (path == nullptr) return ERROR_PATH_NOT_FOUND;
  const auto resolved = layer::resolve(path);
  if (!resolved || resolved->isRoot()) return ERROR_FILE_NOT_FOUND;
  const layer::FileDescriptor parent = layer::openParentBeneath(*resolved);
  if (!parent) return ERROR_PATH_NOT_FOUND;
  struct stat st {};
  if (::fstatat(parent.get(), resolved->lastName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return layer::errorOfErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  // The caller's identity is written only on success.
  identity = layer::identityOf(st);
  return NO_ERROR;
}

}  // namespace os2
