// Which file a path names and what state it is in, exactly: its device and inode, its size
// and its last write to the nanosecond. What a later action checks a file against.
#pragma once

#include <cstdint>

#include "os2/dos/dos.h"

namespace os2 {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  LONGLONG size = 0;
  long long writeNanoseconds = 0;  // last write, since 1970-01-01 00:00:00 UTC
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file `path` names, resolved beneath its drive with no
// symbolic link followed (the last name included). ERROR_FILE_NOT_FOUND for a link or
// anything else that is not a regular file, as for the program's other queries.
APIRET DosQueryFileIdentity(PCSZ path, FileIdentity& identity);

}  // namespace os2
