// Acting on one copy of a file that is kept: moving the copy to the Trash, replacing it by a
// hard link to the kept file, making it share the kept file's extents, or removing it. Each
// action first checks, on the open files, that both are still regular files reached through
// no symbolic link, unchanged since they were seen, and still the same bytes; a copy that
// fails a check is left as it is.
#pragma once

#include <cstdint>
#include <functional>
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
  differentOwner,   // link: the two differ in owner, group or mode, which a link would not keep
  otherFileSystem,  // the action needs both files on one file system
  noReflink,        // the file system cannot share extents
  noTrash,          // no Trash can be used on the copy's file system
  failed,           // a system call failed; `error` holds its errno
};

struct DuplicateResult {
  DuplicateOutcome outcome = DuplicateOutcome::failed;
  bool aboutKept = false;     // the failed check was the kept file's
  int error = 0;              // errno of a failed call
  LONGLONG bytesFreed = 0;    // bytes the file system gives back (trash: none until emptied)
  std::string trashedAs;      // trash: the native path of the file in the Trash
  bool notJournaled = false;  // the intent could not be made durable: nothing was changed
};

// What an action is about to change, told before the first change so that it can be made
// durable first: a run that dies half-way leaves enough to finish or undo it
// (recoverDuplicate). Paths are native.
struct DuplicateIntent {
  DuplicateAction action = DuplicateAction::remove;
  std::string path;       // the copy
  std::string kept;       // the kept file
  std::string temporary;  // remove: the name the copy is renamed aside to; link: the name the
                          // new link is made under; trash: the copy's name in the Trash
  std::string trashInfo;  // trash: its .trashinfo file
  std::uint64_t directoryDevice = 0, directoryInode = 0;  // the copy's directory
  std::uint64_t device = 0, inode = 0;                    // the copy
  std::uint64_t keptInode = 0;                            // the kept file, on `device`
};

// Makes an intent durable; false (errno set) when it cannot, and then nothing is changed.
// An action may tell more than one intent (trash: a Trash refused at the last step is
// followed by another); each one supersedes the one before.
using IntentRecorder = std::function<bool(const DuplicateIntent&)>;

// Checks both files and, unless `dryRun`, acts on `copy`, telling `recordIntent` (when
// given) what it will change before it changes anything. A dry run of `trash` also names the
// Trash that would be used, creating nothing.
DuplicateResult actOnDuplicate(DuplicateAction action, const SeenFile& copy, const SeenFile& kept,
                               bool dryRun, const IntentRecorder& recordIntent = {});

enum class RecoveryOutcome {
  done,        // the action had been carried out: nothing to do
  undone,      // the names are as they were before the action (what it left was removed)
  unresolved,  // it cannot be told or put right without touching what is not the action's
};

struct Recovery {
  RecoveryOutcome outcome = RecoveryOutcome::unresolved;
  std::string what;  // what was done, or why nothing was
};

// Finishes or undoes an intent whose action may have stopped at any step: a copy renamed
// aside goes back under its name, a link made beside it is removed, an info file left in the
// Trash without its file is removed. Only names the intent gives are touched, and each only
// when it is the file the intent says.
Recovery recoverDuplicate(const DuplicateIntent& intent);

}  // namespace os2
