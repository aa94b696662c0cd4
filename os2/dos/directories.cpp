// DosCreateDir: a new directory beneath its drive, reached without following a link.
#include "os2/dos/layer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

using namespace os2::layer;

// Creates one directory in two steps: the parent is opened beneath its drive, then the last name
// is made relative to that descriptor, so the path is not walked a second time. Attributes, when
// given, go onto the new directory through a descriptor opened without following a link.
APIRET DosCreateDir(PCSZ pszDirName, PEAOP2 peaop2) {
  if (pszDirName == nullptr) return ERROR_PATH_NOT_FOUND;
  auto resolved = resolve(pszDirName);
  if (!resolved || resolved->isRoot()) return ERROR_PATH_NOT_FOUND;
  FileDescriptor parent = openParentBeneath(*resolved);
  if (!parent) return ERROR_PATH_NOT_FOUND;
  if (::mkdirat(parent.get(), resolved->lastName.c_str(), 0777) != 0)
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : errorOfErrno(errno);
  if (peaop2 == nullptr) return NO_ERROR;
  FileDescriptor created(::openat(parent.get(), resolved->lastName.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!created) return errorOfErrno(errno);
  return applyEAs(created.get(), peaop2);
}
