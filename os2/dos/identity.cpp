/*
 * Identifies a file from a single lstat of its native path, opening nothing. Each thread keeps its
 * own path buffer, so threads do not disturb each other, and the next query overwrites it.
 */
#include "os2/dos/identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "os2/dos/layer.h"

namespace os2 {

APIRET DosQueryFileIdentity(PCSZ path, FileIdentity& identity) {
  if (path == nullptr) return ERROR_PATH_NOT_FOUND;
  thread_local std::string native;  // its buffer serves every query of the thread
  std::size_t lastNameAt = 0;
  // A drive's root has no last name and is refused like an invalid path.
  if (!layer::resolveNative(path, native, lastNameAt) || lastNameAt == std::string::npos)
    return ERROR_PATH_NOT_FOUND;
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) {
    if (errno == ENOENT) return ERROR_FILE_NOT_FOUND;
    return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : layer::errorOfErrno(errno);
  }
  if (!S_ISREG(st.st_mode)) return ERROR_NOT_REGULAR_FILE;
  // Reached only for a regular file; on every error the caller's identity stays unchanged.
  identity = layer::identityOf(st);
  return NO_ERROR;
}

namespace layer {

FileIdentity identityOf(const struct stat& st) {
  FileIdentity identity;
  identity.device = static_cast<unsigned long long>(st.st_dev);
  identity.inode = static_cast<unsigned long long>(st.st_ino);
  identity.size = static_cast<LONGLONG>(st.st_size);
  identity.writeSeconds = static_cast<long long>(st.st_mtim.tv_sec);
  identity.writeNanoseconds = static_cast<long>(st.st_mtim.tv_nsec);
  return identity;
}

}  // namespace layer

}  // namespace os2
