// Which file a platform path names. One file is one (device, inode), whatever the paths that
// reach it: hard links, drives whose directories overlap, a directory bind-mounted inside a
// drive. Two paths of one file are never copies of each other.
#pragma once

#include "os2/dos/dos.h"

namespace os2 {

struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  LONGLONG size = -1;
  long long writeSeconds = 0;  // last write, seconds since the epoch
  long writeNanoseconds = 0;
  bool sameFileAs(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The identity of the regular file `path` names, looked up without following a symbolic link
// as its last component. ERROR_FILE_NOT_FOUND when nothing is there, ERROR_NOT_REGULAR_FILE
// when something other than a regular file is (a link, a directory, a special file),
// ERROR_PATH_NOT_FOUND when the path is refused or its directory is gone.
APIRET DosQueryFileIdentity(PCSZ path, FileIdentity& identity);

}  // namespace os2
