// A directory listed once for two searches of it: what DosFindFirst and DosFindNext would
// return, names only, to a search of "DIR\*.*" with each of two search attributes (a walk's
// subdirectories and the same directory's files), from one pass over the directory. The
// entries left out are counted as the two searches would count them together.
#pragma once

#include <string>
#include <vector>

#include "os2/dos/dos.h"
#include "os2/dos/identity.h"

namespace os2 {

struct DirectoryListing {
  std::vector<std::string> first;   // what a search with the first attributes returns, in order
  std::vector<std::string> second;  // the same for the second attributes
  FileIdentity directory;           // the listed directory (device and inode only)
};

// Lists `directory` (a platform path, no pattern) once for both searches. ERROR_PATH_NOT_FOUND
// when it cannot be opened beneath its drive (both lists empty), else NO_ERROR.
APIRET DosListDirectory(PCSZ directory, ULONG firstAttributes, ULONG secondAttributes,
                        DirectoryListing& listing);

// The identity (device and inode) of the directory `directory` names, reached beneath its
// drive with no link followed. ERROR_PATH_NOT_FOUND when it cannot be reached.
APIRET DosQueryDirectoryIdentity(PCSZ directory, FileIdentity& identity);

}  // namespace os2
