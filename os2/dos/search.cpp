// DosFindFirst, DosFindNext, DosFindClose: one entry per call, in readdir order, with "." and
// ".." first outside a drive's root. Entries the program must never see (links, special
// files, mount points, names it cannot carry, paths over 259 characters) are left out and
// counted.
#include "os2/dos/drives.h"
#include "os2/dos/layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

using namespace os2::layer;

namespace {

constexpr std::size_t kMaxPlatformPath = 259;
constexpr ULONG kAttributeMask = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY |
                                 FILE_ARCHIVED;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// Patterns: "*.*" and "*" match every name; '*' and '?' match as wildcards elsewhere; any
// other name matches only itself, byte for byte.
bool matchesPattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Hidden, system and directory entries only when their bit is asked for; every MUST_HAVE bit
// required; read-only and archived in the search attribute restrict nothing.
bool passesFilter(ULONG entryAttributes, ULONG searchAttributes) {
  const ULONG allowed = searchAttributes & kAttributeMask;
  for (ULONG bit : {FILE_HIDDEN, FILE_SYSTEM, FILE_DIRECTORY})
    if ((entryAttributes & bit) && !(allowed & bit)) return false;
  const ULONG required = (searchAttributes >> 8) & kAttributeMask;
  return (entryAttributes & required) == required;
}

bool nameCannotBeCarried(std::string_view name) {
  return name.find_first_of("\\\n\r") != std::string_view::npos;
}

struct DirectorySearch {
  std::mutex mutex;
  DirStream stream;
  std::string pattern;
  ULONG attributes = 0;
  std::size_t platformDirectoryLength = 0;  // "C:" for a root, "C:\A\B" otherwise
  dev_t driveDevice = 0;
  int dotsLeft = 0;  // 2: "." then ".." still to come
  bool exhausted = false;
};

std::mutex searchesMutex;
std::map<HDIR, std::shared_ptr<DirectorySearch>> searches;
HDIR nextHandle = 2;  // 1 is HDIR_SYSTEM

struct Found {
  std::string name;
  struct stat st;
};

void fillEntry(FILEFINDBUF3& buffer, const Found& found) {
  buffer = FILEFINDBUF3{};
  const Stamps stamps = stampsOf(found.st);
  buffer.fdateCreation = stamps.creationDate;
  buffer.ftimeCreation = stamps.creationTime;
  buffer.fdateLastAccess = stamps.accessDate;
  buffer.ftimeLastAccess = stamps.accessTime;
  buffer.fdateLastWrite = stamps.writeDate;
  buffer.ftimeLastWrite = stamps.writeTime;
  const bool directory = S_ISDIR(found.st.st_mode);
  buffer.cbFile = directory ? 0 : saturate32(found.st.st_size);
  buffer.cbFileAlloc = directory ? 0 : saturate32(static_cast<long long>(found.st.st_blocks) * 512);
  buffer.attrFile = attributesOf(found.st, found.name);
  buffer.cchName = static_cast<UCHAR>(found.name.size());
  std::memcpy(buffer.achName, found.name.data(), found.name.size());
  buffer.achName[found.name.size()] = '\0';
}

// The next entry that matches, or nullopt at the end. Called with the search's mutex held.
std::optional<Found> nextEntry(DirectorySearch& search) {
  const int dirFd = ::dirfd(search.stream.get());
  while (search.dotsLeft > 0) {
    const char* name = search.dotsLeft == 2 ? "." : "..";
    --search.dotsLeft;
    Found found{name, {}};
    if (::fstatat(dirFd, name, &found.st, 0) != 0) continue;
    if (matchesPattern(search.pattern, name) &&
        passesFilter(attributesOf(found.st, name), search.attributes))
      return found;
  }
  while (!search.exhausted) {
    errno = 0;
    const dirent* entry = ::readdir(search.stream.get());
    if (entry == nullptr) {
      search.exhausted = true;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!matchesPattern(search.pattern, name)) continue;
    const bool wantsDirectoriesOnly = (search.attributes & MUST_HAVE_DIRECTORY) != 0;
    const bool wantsDirectories = (search.attributes & FILE_DIRECTORY) != 0;
    // Cheap rejections by type before a stat: they could not be returned nor counted.
    if (entry->d_type == DT_REG && wantsDirectoriesOnly) continue;
    if (entry->d_type == DT_DIR && !wantsDirectories) continue;
    Found found{std::string(name), {}};
    if (::fstatat(dirFd, entry->d_name, &found.st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
    bool omitted = false;
    struct stat seenAs = found.st;
    if (S_ISLNK(found.st.st_mode)) {
      omitted = true;
      // Count a link where its target would have been returned; a dangling one as a file.
      if (::fstatat(dirFd, entry->d_name, &seenAs, 0) != 0 || !S_ISDIR(seenAs.st_mode))
        seenAs.st_mode = S_IFREG | (found.st.st_mode & 07777);
    } else if (!S_ISREG(found.st.st_mode) && !S_ISDIR(found.st.st_mode)) {
      omitted = true;
      seenAs.st_mode = S_IFREG | (found.st.st_mode & 07777);
    } else if (S_ISDIR(found.st.st_mode) && found.st.st_dev != search.driveDevice) {
      omitted = true;  // a mount point: another file system than the drive's own
    }
    if (nameCannotBeCarried(name)) omitted = true;
    if (search.platformDirectoryLength + 1 + name.size() > kMaxPlatformPath) omitted = true;
    if (!passesFilter(attributesOf(seenAs, name), search.attributes)) continue;
    if (omitted) {
      countOmittedEntry();
      continue;
    }
    return found;
  }
  return std::nullopt;
}

APIRET deliver(DirectorySearch& search, PVOID buffer, PULONG count) {
  auto found = nextEntry(search);
  if (!found) {
    if (count) *count = 0;
    return ERROR_NO_MORE_FILES;
  }
  fillEntry(*static_cast<FILEFINDBUF3*>(buffer), *found);
  if (count) *count = 1;
  return NO_ERROR;
}

std::shared_ptr<DirectorySearch> findSearch(HDIR handle) {
  std::lock_guard lock(searchesMutex);
  auto it = searches.find(handle);
  return it == searches.end() ? nullptr : it->second;
}

APIRET findFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                 PULONG pcFileNames, ULONG ulInfoLevel) {
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (phdir == nullptr || pfindbuf == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbBuf < sizeof(FILEFINDBUF3)) return ERROR_BUFFER_OVERFLOW;
  if (pszFileSpec == nullptr) return ERROR_PATH_NOT_FOUND;
  if (*phdir != HDIR_CREATE && *phdir != HDIR_SYSTEM && !findSearch(*phdir))
    return ERROR_INVALID_HANDLE;

  // The pattern is the last component; the rest names the directory.
  const std::string_view spec(pszFileSpec);
  const std::size_t cut = spec.find_last_of("\\/");
  if (cut == std::string_view::npos || spec.size() < 2 || spec[1] != ':' || cut < 2)
    return ERROR_PATH_NOT_FOUND;
  const std::string_view pattern = spec.substr(cut + 1);
  if (pattern.empty() || pattern == "." || pattern == "..") return ERROR_PATH_NOT_FOUND;
  auto directory = resolve(spec.substr(0, cut + 1));
  if (!directory) return ERROR_PATH_NOT_FOUND;

  auto search = std::make_shared<DirectorySearch>();
  FileDescriptor fd = openBeneath(*directory, directory->components.size(), O_RDONLY | O_DIRECTORY);
  if (!fd) return ERROR_PATH_NOT_FOUND;
  search->stream.reset(::fdopendir(fd.get()));
  if (!search->stream) return ERROR_PATH_NOT_FOUND;
  fd.release();  // the stream owns it now
  struct stat driveStat {};
  if (::stat(directory->driveDirectory.c_str(), &driveStat) != 0) return ERROR_PATH_NOT_FOUND;
  search->driveDevice = driveStat.st_dev;
  search->pattern = std::string(pattern);
  search->attributes = flAttribute;
  search->platformDirectoryLength = directory->platform.size();
  search->dotsLeft = directory->isRoot() ? 0 : 2;

  std::lock_guard entryLock(search->mutex);
  const APIRET result = deliver(*search, pfindbuf, pcFileNames);
  std::lock_guard lock(searchesMutex);
  if (*phdir != HDIR_CREATE) searches.erase(*phdir);  // a reused handle closes its old search
  if (result != NO_ERROR) return result;              // nothing matched: no handle stays open
  HDIR handle = *phdir;
  if (handle == HDIR_CREATE) {
    while (searches.count(nextHandle) || nextHandle == HDIR_CREATE || nextHandle < 2) ++nextHandle;
    handle = nextHandle++;
  }
  searches[handle] = search;
  *phdir = handle;
  return NO_ERROR;
}

}  // namespace

APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                    PULONG pcFileNames, ULONG ulInfoLevel) {
  const APIRET result =
      findFirst(pszFileSpec, phdir, flAttribute, pfindbuf, cbBuf, pcFileNames, ulInfoLevel);
  if (result != NO_ERROR && pcFileNames) *pcFileNames = 0;
  return result;
}

APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames) {
  auto search = findSearch(hDir);
  if (!search) return ERROR_INVALID_HANDLE;
  if (pfindbuf == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbfindbuf < sizeof(FILEFINDBUF3)) return ERROR_BUFFER_OVERFLOW;
  std::lock_guard lock(search->mutex);
  return deliver(*search, pfindbuf, pcFilenames);
}

APIRET DosFindClose(HDIR hDir) {
  std::shared_ptr<DirectorySearch> closing;  // released outside the table lock
  std::lock_guard lock(searchesMutex);
  auto it = searches.find(hDir);
  if (it == searches.end()) return ERROR_INVALID_HANDLE;
  closing = std::move(it->second);
  searches.erase(it);
  return NO_ERROR;
}
