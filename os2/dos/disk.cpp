// DosQueryCurrentDisk, DosQueryCurrentDir, DosQueryFSInfo and DosError: the current drive and
// directory read from the process's current directory, and the drive probe.
#include "os2/dos/drives.h"
#include "os2/dos/layer.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// The current directory as a platform path ("C:\" or "C:\A\B"), if it has one.
std::optional<std::string> currentPlatformDirectory() {
  // getcwd allocates the buffer itself when given a null one, so the path has no length limit here
  // and must be released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  return os2::platformOfNative(cwd.get());
}

// Drive numbers count from A: as 1, so "C:\A" gives 3. The path must start with an upper-case
// letter, which is what platformOfNative produces.
ULONG driveNumberOf(const std::string& platform) {
  return static_cast<ULONG>(platform[0] - 'A' + 1);
}

}  // namespace

APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical) {
  if (pdisknum == nullptr || plogical == nullptr) return ERROR_INVALID_PARAMETER;
  auto current = currentPlatformDirectory();
  if (!current) return ERROR_PATH_NOT_FOUND;
  ULONG map = 1u << 25;  // Z:
  // Bit 0 stands for A:, so C: sets bit 2 (value 4). Z: is set beforehand because the drive table
  // lists C to Y only.
  for (const auto& drive : os2::driveTable()) map |= 1u << (drive.letter - 'A');
  *pdisknum = driveNumberOf(*current);
  *plogical = map;
  return NO_ERROR;
}

APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf) {
  if (pcbBuf == nullptr) return ERROR_INVALID_PARAMETER;
  auto current = currentPlatformDirectory();
  if (!current) return ERROR_PATH_NOT_FOUND;
  const ULONG drive = disknum == 0 ? driveNumberOf(*current) : disknum;
  // Zero has already been replaced by the current drive. Other numbers need a directory in the
  // table, except 26, which is the whole tree.
  if (drive > 26 || !os2::driveDirectory(drive)) return ERROR_INVALID_DRIVE;
  // The directory without drive and leading backslash; another drive is at its root.
  std::string directory;
  // A root such as "C:\" is exactly three characters long and leaves the result empty. "C:\A\B"
  // gives "A\B", which needs 4 bytes with its zero.
  if (drive == driveNumberOf(*current) && current->size() > 3) directory = current->substr(3);
  const ULONG needed = static_cast<ULONG>(directory.size() + 1);
  // A null buffer serves as a size query: the caller gets the needed length back and can call
  // again.
  if (pBuf == nullptr || *pcbBuf < needed) {
    *pcbBuf = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memcpy(pBuf, directory.c_str(), needed);
  *pcbBuf = needed;
  return NO_ERROR;
}

APIRET DosQueryFSInfo(ULONG disknum, ULONG infolevel, PVOID pBuf, ULONG cbBuf) {
  if (infolevel != FSIL_ALLOC) return ERROR_INVALID_LEVEL;
  if (pBuf == nullptr || cbBuf < sizeof(FSALLOCATE)) return ERROR_BUFFER_OVERFLOW;
  ULONG drive = disknum;
  if (drive == 0) {
    auto current = currentPlatformDirectory();
    if (!current) return ERROR_PATH_NOT_FOUND;
    drive = driveNumberOf(*current);
  }
  auto directory = os2::driveDirectory(drive);
  if (!directory) return ERROR_INVALID_DRIVE;
  struct stat st {};
  if (::stat(directory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_NOT_READY;
  struct statvfs vfs {};
  if (::statvfs(directory->c_str(), &vfs) != 0) return ERROR_NOT_READY;
  // A drive whose directory has become a pseudo file system (something mounted over it since
  // the table was read) holds nothing to search.
  if (os2::layer::pseudoFileSystemAt(*directory) != nullptr) return ERROR_NOT_READY;
  FSALLOCATE info{};
  unsigned long long unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  info.idFileSystem = static_cast<ULONG>(vfs.f_fsid);
  info.cbSector = static_cast<USHORT>(unit < 512 ? unit : 512);
  info.cSectorUnit = static_cast<ULONG>(unit < 512 ? 1 : unit / 512);
  const auto clamp = [](unsigned long long v) {
    return static_cast<ULONG>(std::min<unsigned long long>(v, std::numeric_limits<ULONG>::max()));
  };
  info.cUnit = clamp(vfs.f_blocks);
  info.cUnitAvail = clamp(vfs.f_bavail);
  std::memcpy(pBuf, &info, sizeof info);
  return NO_ERROR;
}

// Hard-error pop-ups do not exist here; the mode is only recorded.
APIRET DosError(ULONG error) {
  os2::layer::recordHardErrorMode(error);
  return NO_ERROR;
}
