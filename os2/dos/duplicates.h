// Acting on one copy of a file that is kept: moving the copy to the Trash, replacing it by a
// hard link to the kept file, making it share the kept file's extents, or removing it. Each
// action first checks, on the open files, that both are still regular files reached through
// no symbolic link, unchanged since they were seen, and still the same bytes; a copy that
// fails a check is left as it is.
#pragma once

#include <cstdio>
#include <string>

#include "os2/dos/identity.h"

namespace os2 {

// The last write of an identity in nanoseconds since 1970-01-01 00:00:00 UTC, and back.
long long lastWriteNanoseconds(const FileIdentity& identity);
void setLastWriteNanoseconds(FileIdentity& identity, long long nanoseconds);

// Whether two identities are one file in one state: device, inode, size and last write.
bool sameState(const FileIdentity& a, const FileIdentity& b);

// A file as a search saw it: a platform path and its identity then.
struct SeenFile {
  std::string path;
  FileIdentity identity;
};

enum class DuplicateAction { trash, link, reflink, remove };

enum class DuplicateOutcome {
  done,             // acted on (on a dry run: every check passed)
  gone,             // the path names nothing now, or cannot be resolved
  link,             // the path is, or passes through, a symbolic link
  notRegular,       // a directory, a FIFO, a device, ...
  changed,          // another file now, or its size or last write changed
  notIdentical,     // the bytes are no longer the same
  sameFile,         // the copy is the kept file itself (another name of it)
  readOnly,         // the copy has the read-only attribute: it is neither removed nor replaced
  otherFileSystem,  // the action needs both files on one file system
  noReflink,        // the file system cannot share extents
  noTrash,          // no Trash can be used on the copy's file system
  failed,           // a system call failed; `error` holds its errno
};

struct DuplicateResult {
  DuplicateOutcome outcome = DuplicateOutcome::failed;
  bool aboutKept = false;   // the failed check was the kept file's
  int error = 0;            // errno of a failed call
  LONGLONG bytesFreed = 0;  // bytes the file system gives back (trash: none until emptied)
  std::string trashedAs;    // trash: the native path of the file in the Trash
};

// Checks both files and, unless `dryRun`, acts on `copy`. A dry run of `trash` also names
// the Trash that would be used, creating nothing.
DuplicateResult actOnDuplicate(DuplicateAction action, const SeenFile& copy, const SeenFile& kept,
                               bool dryRun);

// The journal of the actions: `nativePath`, or when empty $XDG_STATE_HOME/zorvak/journal
// (default ~/.local/state/zorvak/journal, its directories made), opened for appending.
// nullptr (errno set) when it cannot be opened; `openedPath` names the file either way.
std::FILE* openJournal(const std::string& nativePath, std::string& openedPath);

}  // namespace os2
