// crt::fopen and crt::remove on platform paths, through the drive table.
#include "os2/crt/crt.h"

#include "os2/dos/dos.h"
#include "os2/dos/layer.h"

#include <cerrno>

namespace crt {

std::FILE* fopen(const char* path, const char* mode) {
  auto resolved = path ? os2::layer::resolve(path) : std::nullopt;
  if (!resolved) {
    errno = ENOENT;
    return nullptr;
  }
  return std::fopen(resolved->native.c_str(), mode);
}

int remove(const char* path) {
  auto resolved = path ? os2::layer::resolve(path) : std::nullopt;
  if (!resolved || resolved->isRoot()) {
    errno = ENOENT;
    return -1;
  }
  switch (os2::layer::deleteRegularFile(resolved->native)) {
    case NO_ERROR: return 0;
    case ERROR_FILE_NOT_FOUND: errno = ENOENT; return -1;
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; return -1;
    default: errno = EACCES; return -1;
  }
}

}  // namespace crt
