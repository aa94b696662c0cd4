// What the Control Program's source files share inside the layer: resolved paths, the
// omitted-entry counter, errno mapping and the file facts of a stat. Never included above
// the layer.
#pragma once

#include "os2/dos/dos.h"
#include "os2/dos/filedescriptor.h"
#include "os2/dos/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os2::layer {

// A platform path taken apart: its drive, its canonical platform form ("C:" for a root,
// "C:\A\B" otherwise) and the native path it stands for.
struct ResolvedPath {
  ULONG drive = 0;                      // 3 = C: .. 26 = Z:
  std::string platform;                 // canonical platform form, no trailing backslash
  std::string native;                   // native path
  std::string driveDirectory;           // native directory of the drive
  std::string lastName;                 // last component, empty at a drive's root
  std::vector<std::string> components;  // the names below the drive's directory
  bool isRoot() const { return lastName.empty(); }
};

std::optional<ResolvedPath> resolve(std::string_view platformPath);
// The native path alone, by the same rules, into `native` (its buffer reused); lastNameAt is
// where the last name starts in it, npos at a drive's root. False when the path is refused.
bool resolveNative(std::string_view platformPath, std::string& native, std::size_t& lastNameAt);
// The same, with the length of the drive's directory at the start of `native`.
bool resolveNative(std::string_view platformPath, std::string& native, std::size_t& lastNameAt,
                   std::size_t& driveLength);

// Opens the first `componentCount` components of `path` below its drive's directory with
// `flags`, following no symbolic link on the way (the last one included) and never leaving
// the drive. An empty descriptor with errno set when that fails.
// With `driveStat`, the drive's directory as it was opened is stat'ed into it as well (an
// empty descriptor when that fails).
// With `noMountCrossing`, a path that would pass a mount point on the way (a file system, or
// a bind mount, put over a directory below the drive's own) is refused too (EXDEV).
FileDescriptor openBeneath(const ResolvedPath& path, std::size_t componentCount, int flags,
                           struct stat* driveStat = nullptr, bool noMountCrossing = false);
// The directory that holds the last component, opened O_PATH; empty at a drive's root.
FileDescriptor openParentBeneath(const ResolvedPath& path);

// The name of the pseudo file system ("proc", "sysfs", "cgroup2", ...) that the open `fd`, or
// the native path, lies on; nullptr for any other file system, or when it cannot be asked.
const char* pseudoFileSystemOf(int fd);
const char* pseudoFileSystemAt(const std::string& native);

void countOmittedEntry();
// An entry a search did not return only because it is hidden and hidden entries were not
// asked for.
void countHiddenEntry();
void countUnreadableFile();
void recordHardErrorMode(ULONG mode);

// The nearest platform error for a failed system call.
APIRET errorOfErrno(int error);

// Attribute word of an entry (directory or regular file) called `name`.
ULONG attributesOf(const struct stat& st, std::string_view name);
// The same from the file type and permission bits alone.
ULONG attributesOfMode(mode_t mode, std::string_view name);

// Fills the six date and time fields and the sizes shared by FILESTATUS3 and FILEFINDBUF3.
struct Stamps {
  FDATE creationDate, accessDate, writeDate;
  FTIME creationTime, accessTime, writeTime;
};
Stamps stampsOf(const struct stat& st);
// The six date and time fields of a FILESTATUS3, FILESTATUS3L or FILEFINDBUF3, from a stat.
template <typename Record>
void storeStamps(Record& record, const struct stat& st) {
  const Stamps stamps = stampsOf(st);
  record.fdateCreation = stamps.creationDate;
  record.ftimeCreation = stamps.creationTime;
  record.fdateLastAccess = stamps.accessDate;
  record.ftimeLastAccess = stamps.accessTime;
  record.fdateLastWrite = stamps.writeDate;
  record.ftimeLastWrite = stamps.writeTime;
}
void splitLocalTime(long long secondsSinceEpoch, FDATE& date, FTIME& time);

ULONG saturate32(long long value);

// The identity of what a stat describes (os2/dos/identity.h).
FileIdentity identityOf(const struct stat& st);

// Removes a regular file that is not read-only; never follows or removes a link, and on the
// drives C: to Y: never crosses a mount point on the way to it (Z:, the whole tree, holds
// every mount). Shared by DosDelete and crt::remove. `error`, when given, receives the errno
// that tells the cases apart for crt::remove: ENOENT nothing there (or the path is refused),
// EACCES read-only or access denied, EISDIR a directory, ELOOP a symbolic link, EINVAL a
// special file, EXDEV reached only across a mount point.
// With Removal::toTrash a file that passes every refusal is moved to the Trash of its file
// system instead (crt::remove with the platform's delete setting on); ENOTSUP when no Trash
// there can take it.
enum class Removal { unlink, toTrash };
APIRET deleteRegularFile(const ResolvedPath& path, int* error = nullptr,
                         Removal removal = Removal::unlink);
// The end of a removal to the Trash: the entry `path.lastName` of `parent`, stat'ed as `st`
// and checked, goes to the Trash (os2/dos/trashmove.cpp). `reason` as for deleteRegularFile.
APIRET moveCheckedToTrash(int parent, const ResolvedPath& path, const struct stat& st, int& reason);

// $HOME, else the password database's home directory; empty when neither is known.
std::string homeDirectory();
// A file of ours under the user's configuration directory: $XDG_CONFIG_HOME/zorvak/NAME,
// by default ~/.config/zorvak/NAME; nullopt when no home is known.
std::optional<std::string> userConfigFile(std::string_view name);
// The user's directory for state: $XDG_STATE_HOME, by default ~/.local/state; empty when no
// home is known.
std::string userStateHome();

// A test's way to stop the process at one step of an action on a copy, as a crash there
// would: when the environment variable ZORVAK_TEST_KILL_AT names `step`, the process kills
// itself (SIGKILL) on reaching it. Nothing happens otherwise.
void killPointForTest(const char* step);

// Makes the native directory and those above it that are missing, each mode 0700.
bool makeDirectories(const std::string& native);

// DosQueryPathInfo's levels FIL_QUERYEASIZE and FIL_QUERYEASFROMLIST (os2/dos/eas.cpp).
APIRET queryPathEAs(PCSZ platformPath, ULONG level, PVOID buffer, ULONG size);
// Sets the attributes of an EAOP2's FEA2LIST on an open file (an empty value removes one);
// nothing for a null EAOP2 or list.
APIRET applyEAs(int fd, const EAOP2* eaop);

}  // namespace os2::layer
