// DosFindFirst, DosFindNext, DosFindClose: one entry per call, in the file system's order, with "." and
// ".." first outside a drive's root. Entries the program must never see (links, special
// files, mount points, names it cannot carry, paths over 259 characters) are left out and
// counted, and so are hidden entries that a search did not ask for.
#include "os2/dos/drives.h"
#include "os2/dos/layer.h"
#include "os2/dos/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

using namespace os2::layer;

namespace {

constexpr std::size_t kMaxPlatformPath = 259;
constexpr ULONG kAttributeMask =
    FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;

// The entries of an open directory as getdents64 gives them, in the file system's order,
// read in blocks into a buffer of the search's own.
class DirectoryEntries {
 public:
  explicit DirectoryEntries(FileDescriptor fd) : fd_(std::move(fd)) {}
  bool isOpen() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  void close() {
    fd_.reset();
    buffer_.reset();
  }
  // The next entry, or nullptr at the end (or on a read error, which ends the listing).
  const dirent64* next() {
    if (at_ >= used_) {
      if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
      const ssize_t got = ::getdents64(fd_.get(), buffer_.get(), kBufferSize);
      if (got <= 0) return nullptr;
      used_ = static_cast<std::size_t>(got);
      at_ = 0;
    }
    const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + at_);
    at_ += entry->d_reclen;
    return entry;
  }

 private:
  static constexpr std::size_t kBufferSize = 32768;
  FileDescriptor fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0, at_ = 0;
};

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

// An entry the filter refused is counted when only its hidden attribute kept it out, so that
// the program can say what it did not take.
void countIfRefusedAsHidden(ULONG entryAttributes, ULONG searchAttributes) {
  if ((entryAttributes & FILE_HIDDEN) &&
      passesFilter(entryAttributes & ~FILE_HIDDEN, searchAttributes))
    countHiddenEntry();
}

bool nameCannotBeCarried(std::string_view name) {
  return name.find_first_of("\\\n\r") != std::string_view::npos;
}

struct DirectorySearch {
  std::mutex mutex;
  std::optional<DirectoryEntries> entries;  // closed once the search is closed or taken over
  std::string pattern;
  ULONG attributes = 0;
  std::size_t platformDirectoryLength = 0;  // "C:" for a root, "C:\A\B" otherwise
  dev_t driveDevice = 0;
  int dotsLeft = 0;  // 2: "." then ".." still to come
  bool exhausted = false;
  bool namesOnly = false;  // FIL_NAMESONLY: a regular file is returned without a stat
  // Whether a stat below the directory can succeed at all (it needs search permission on
  // it); learnt from the stat of "." where the search returns the dots, else asked once, the
  // first time a regular file would be decided without a stat.
  std::optional<bool> lookupAllowed;
  std::atomic<bool> closed{false};
};

std::mutex searchesMutex;
std::map<HDIR, std::shared_ptr<DirectorySearch>> searches;
HDIR nextHandle = 2;  // 1 is HDIR_SYSTEM

// An entry to return. The name points into the entries' buffer (or at a literal) and holds
// until the next entry is read; st is filled unless the search is names only and needed no stat.
struct Found {
  std::string_view name;
  struct stat st;
};

void fillName(FILEFINDBUF3& buffer, std::string_view name) {
  buffer.cchName = static_cast<UCHAR>(name.size());
  std::memcpy(buffer.achName, name.data(), name.size());
  buffer.achName[name.size()] = '\0';
}

void fillEntry(FILEFINDBUF3& buffer, const Found& found, bool namesOnly) {
  buffer = FILEFINDBUF3{};
  if (namesOnly) {
    fillName(buffer, found.name);
    return;
  }
  storeStamps(buffer, found.st);
  const bool directory = S_ISDIR(found.st.st_mode);
  buffer.cbFile = directory ? 0 : saturate32(found.st.st_size);
  buffer.cbFileAlloc = directory ? 0 : saturate32(static_cast<long long>(found.st.st_blocks) * 512);
  buffer.attrFile = attributesOf(found.st, found.name);
  fillName(buffer, found.name);
}

// The entry's facts without following a link, and whether something is mounted on it: a bind
// mount of the drive's own file system has the drive's device, so only the kernel's mount
// flag (or, where the kernel does not report it, the mount id) tells it apart.
bool statEntry(int dirFd, const char* name, struct stat& st, bool& mountRoot) {
  struct statx stx {};
  if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID,
              &stx) != 0)
    return false;
  st = {};
  st.st_mode = stx.stx_mode;
  st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  st.st_ino = stx.stx_ino;
  st.st_nlink = stx.stx_nlink;
  st.st_uid = stx.stx_uid;
  st.st_gid = stx.stx_gid;
  st.st_size = static_cast<off_t>(stx.stx_size);
  st.st_blocks = static_cast<blkcnt_t>(stx.stx_blocks);
  st.st_atim = {stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec};
  st.st_mtim = {stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
  st.st_ctim = {stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec};
  mountRoot = false;
  if (S_ISDIR(st.st_mode)) {
    if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
      mountRoot = (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else if (stx.stx_mask & STATX_MNT_ID) {
      struct statx parent {};
      mountRoot = ::statx(dirFd, "", AT_EMPTY_PATH, STATX_MNT_ID, &parent) == 0 &&
                  (parent.stx_mask & STATX_MNT_ID) && parent.stx_mnt_id != stx.stx_mnt_id;
    }
  }
  return true;
}

// Whether the entry lies on a pseudo file system (asked only of a file whose device is not
// its drive's, which only a mount can put there).
bool onPseudoFileSystem(int dirFd, const char* name) {
  const FileDescriptor fd(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return fd && pseudoFileSystemOf(fd.get()) != nullptr;
}

// A regular file this user cannot read is still returned (a search by name or by date lists
// it), and counted apart: a search by content cannot take it into account. Root reads
// everything, so only other users pay for the check.
void countIfUnreadable(int dirFd, const char* name) {
  static const bool root = ::geteuid() == 0;
  if (!root && ::faccessat(dirFd, name, R_OK, AT_EACCESS) != 0 && errno == EACCES)
    countUnreadableFile();
}

bool lookupAllowed(DirectorySearch& search, int dirFd) {
  if (!search.lookupAllowed) {
    struct stat st {};
    search.lookupAllowed = ::fstatat(dirFd, ".", &st, 0) == 0;
  }
  return *search.lookupAllowed;
}

// What a stat of one listed entry found, asked at most once however many searches decide it.
struct EntryFacts {
  bool asked = false;
  bool found = false;
  struct stat st {};
  bool mountRoot = false;
};

// Decides one entry of the file system's listing for one search, counting what the search
// leaves out; the entry to return, or nullopt when the search does not return it.
std::optional<Found> decideEntry(DirectorySearch& search, int dirFd, const dirent64* entry,
                                 EntryFacts& facts) {
  const std::string_view name(entry->d_name);
  if (name == "." || name == "..") return std::nullopt;
  if (!matchesPattern(search.pattern, name)) return std::nullopt;
  const bool wantsDirectoriesOnly = (search.attributes & MUST_HAVE_DIRECTORY) != 0;
  const bool wantsDirectories = (search.attributes & FILE_DIRECTORY) != 0;
  // Cheap rejections by type before a stat: they could not be returned nor counted.
  if (entry->d_type == DT_REG && wantsDirectoriesOnly) return std::nullopt;
  if (entry->d_type == DT_DIR && !wantsDirectories) return std::nullopt;
  const bool omittedByName = nameCannotBeCarried(name) ||
                             search.platformDirectoryLength + 1 + name.size() > kMaxPlatformPath;
  // A regular file is decided without a stat when the read-only bit, the one fact its
  // attributes take from the stat, can change neither the filter's answer nor what is
  // returned; and only where a stat would succeed, so that the same entries come out.
  const bool readOnlyMatters = !search.namesOnly || ((search.attributes >> 8) & FILE_READONLY);
  if (entry->d_type == DT_REG && !readOnlyMatters && lookupAllowed(search, dirFd)) {
    if (const ULONG attributes = attributesOfMode(S_IFREG | S_IWUSR, name);
        !passesFilter(attributes, search.attributes)) {
      countIfRefusedAsHidden(attributes, search.attributes);
      return std::nullopt;
    }
    if (omittedByName) {
      countOmittedEntry();
      return std::nullopt;
    }
    countIfUnreadable(dirFd, entry->d_name);
    return Found{name, {}};
  }
  if (!facts.asked) {
    facts.asked = true;
    facts.found = statEntry(dirFd, entry->d_name, facts.st, facts.mountRoot);
  }
  if (!facts.found) return std::nullopt;  // vanished
  Found found{name, facts.st};
  const bool mountRoot = facts.mountRoot;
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
  } else if (S_ISDIR(found.st.st_mode) && (found.st.st_dev != search.driveDevice || mountRoot)) {
    omitted = true;  // a mount point, of another file system or a bind mount of the drive's own
  } else if (S_ISREG(found.st.st_mode) && found.st.st_dev != search.driveDevice &&
             onPseudoFileSystem(dirFd, entry->d_name)) {
    omitted = true;  // a file of /proc or its kin bound over a name of the drive
  }
  if (omittedByName) omitted = true;
  if (const ULONG attributes = attributesOf(seenAs, name);
      !passesFilter(attributes, search.attributes)) {
    countIfRefusedAsHidden(attributes, search.attributes);
    return std::nullopt;
  }
  if (omitted) {
    countOmittedEntry();
    return std::nullopt;
  }
  if (S_ISREG(found.st.st_mode)) countIfUnreadable(dirFd, entry->d_name);
  return found;
}

// The next of "." and ".." that the search returns, or nullopt once both are decided.
std::optional<Found> nextDot(DirectorySearch& search, int dirFd) {
  // "." and ".." are directories: where directories are not asked for they cannot be returned.
  if ((search.attributes & FILE_DIRECTORY) == 0) search.dotsLeft = 0;
  while (search.dotsLeft > 0) {
    const char* name = search.dotsLeft == 2 ? "." : "..";
    --search.dotsLeft;
    Found found{name, {}};
    const bool statted = ::fstatat(dirFd, name, &found.st, 0) == 0;
    // The stat of "." is the one that tells whether names can be looked up in the directory.
    if (search.dotsLeft == 1) search.lookupAllowed = statted;
    if (!statted) continue;
    if (matchesPattern(search.pattern, name) &&
        passesFilter(attributesOf(found.st, name), search.attributes))
      return found;
  }
  return std::nullopt;
}

// The next entry that matches, or nullopt at the end. Called with the search's mutex held.
std::optional<Found> nextEntry(DirectorySearch& search) {
  const int dirFd = search.entries->fd();
  if (auto dot = nextDot(search, dirFd)) return dot;
  while (!search.exhausted) {
    errno = 0;
    const dirent64* entry = search.entries->next();
    if (entry == nullptr) {
      search.exhausted = true;
      break;
    }
    EntryFacts facts;
    if (auto found = decideEntry(search, dirFd, entry, facts)) return found;
  }
  return std::nullopt;
}

APIRET deliver(DirectorySearch& search, PVOID buffer, PULONG count) {
  auto found = nextEntry(search);
  if (!found) {
    if (count) *count = 0;
    return ERROR_NO_MORE_FILES;
  }
  fillEntry(*static_cast<FILEFINDBUF3*>(buffer), *found, search.namesOnly);
  if (count) *count = 1;
  return NO_ERROR;
}

// The calling thread's last search, found again without the table's lock: a search and its
// thread go through DosFindNext once per entry.
struct RecentSearch {
  HDIR handle = 0;
  std::shared_ptr<DirectorySearch> search;
};
thread_local RecentSearch recent;

// The open search of a handle, or nullptr. The thread's RecentSearch keeps it alive.
DirectorySearch* findSearch(HDIR handle) {
  if (recent.search && recent.handle == handle &&
      !recent.search->closed.load(std::memory_order_acquire))
    return recent.search.get();  // not closed, so the handle still names it
  std::shared_ptr<DirectorySearch> found;
  {
    std::lock_guard lock(searchesMutex);
    auto it = searches.find(handle);
    if (it == searches.end()) return nullptr;
    found = it->second;
  }
  recent = {handle, std::move(found)};
  return recent.search.get();
}

// Ends a search that left the table: its directory is closed at once, whoever still holds it.
void retire(const std::shared_ptr<DirectorySearch>& search) {
  if (!search) return;
  search->closed.store(true, std::memory_order_release);
  std::lock_guard lock(search->mutex);
  if (search->entries) search->entries->close();
}

APIRET findFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                 PULONG pcFileNames, ULONG ulInfoLevel) {
  if (ulInfoLevel != FIL_STANDARD && ulInfoLevel != FIL_NAMESONLY) return ERROR_INVALID_LEVEL;
  if (phdir == nullptr || pfindbuf == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbBuf < sizeof(FILEFINDBUF3)) return ERROR_BUFFER_OVERFLOW;
  if (pszFileSpec == nullptr) return ERROR_PATH_NOT_FOUND;
  if (*phdir != HDIR_CREATE && *phdir != HDIR_SYSTEM && !findSearch(*phdir))
    return ERROR_INVALID_HANDLE;

  // The pattern is the last component; the rest names the directory.
  const std::string_view fileSpec(pszFileSpec);
  const std::size_t cut = fileSpec.find_last_of("\\/");
  if (cut == std::string_view::npos || fileSpec.size() < 2 || fileSpec[1] != ':' || cut < 2)
    return ERROR_PATH_NOT_FOUND;
  const std::string_view pattern = fileSpec.substr(cut + 1);
  if (pattern.empty() || pattern == "." || pattern == "..") return ERROR_PATH_NOT_FOUND;
  auto directory = resolve(fileSpec.substr(0, cut + 1));
  if (!directory) return ERROR_PATH_NOT_FOUND;

  auto search = std::make_shared<DirectorySearch>();
  struct stat driveStat {};
  FileDescriptor fd =
      openBeneath(*directory, directory->components.size(), O_RDONLY | O_DIRECTORY, &driveStat);
  if (!fd) {
    // A directory this user may not list hides what it holds: counted once, by the search
    // for its files (a walk asks for its subdirectories too).
    if (errno == EACCES && (flAttribute & MUST_HAVE_DIRECTORY) == 0) countOmittedEntry();
    return ERROR_PATH_NOT_FOUND;
  }
  search->entries.emplace(std::move(fd));
  search->driveDevice = driveStat.st_dev;
  search->pattern = std::string(pattern);
  search->attributes = flAttribute;
  search->platformDirectoryLength = directory->platform.size();
  search->dotsLeft = directory->isRoot() ? 0 : 2;
  search->namesOnly = ulInfoLevel == FIL_NAMESONLY;

  std::lock_guard entryLock(search->mutex);
  const APIRET result = deliver(*search, pfindbuf, pcFileNames);
  std::shared_ptr<DirectorySearch> replaced;
  HDIR handle = *phdir;
  {
    std::lock_guard lock(searchesMutex);
    if (handle != HDIR_CREATE) {  // a reused handle closes its old search
      if (auto it = searches.find(handle); it != searches.end()) {
        replaced = std::move(it->second);
        searches.erase(it);
      }
    }
    if (result == NO_ERROR) {
      if (handle == HDIR_CREATE) {
        while (searches.count(nextHandle) || nextHandle == HDIR_CREATE || nextHandle < 2)
          ++nextHandle;
        handle = nextHandle++;
      }
      searches[handle] = search;
    }
  }
  retire(replaced);
  if (result != NO_ERROR) return result;  // nothing matched: no handle stays open
  recent = {handle, search};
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
  DirectorySearch* search = findSearch(hDir);
  if (!search) return ERROR_INVALID_HANDLE;
  if (pfindbuf == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbfindbuf < sizeof(FILEFINDBUF3)) return ERROR_BUFFER_OVERFLOW;
  std::lock_guard lock(search->mutex);
  if (!search->entries->isOpen())
    return ERROR_INVALID_HANDLE;  // closed by another thread meanwhile
  return deliver(*search, pfindbuf, pcFilenames);
}

APIRET DosFindClose(HDIR hDir) {
  std::shared_ptr<DirectorySearch> closing;
  {
    std::lock_guard lock(searchesMutex);
    auto it = searches.find(hDir);
    if (it == searches.end()) return ERROR_INVALID_HANDLE;
    closing = std::move(it->second);
    searches.erase(it);
  }
  retire(closing);
  return NO_ERROR;
}

namespace os2 {

APIRET DosListDirectory(PCSZ directory, ULONG firstAttributes, ULONG secondAttributes,
                        DirectoryListing& listing) {
  listing.first.clear();
  listing.second.clear();
  listing.directory = FileIdentity{};
  if (directory == nullptr) return ERROR_PATH_NOT_FOUND;
  // Resolved as the directory part of "DIR\*.*" is by DosFindFirst.
  std::string withSeparator(directory);
  withSeparator += '\\';
  if (withSeparator.size() < 3 || withSeparator[1] != ':') return ERROR_PATH_NOT_FOUND;
  auto resolved = resolve(withSeparator);
  if (!resolved) return ERROR_PATH_NOT_FOUND;
  struct stat driveStat {};
  FileDescriptor fd =
      openBeneath(*resolved, resolved->components.size(), O_RDONLY | O_DIRECTORY, &driveStat);
  if (!fd) {
    // As each search would count it: once for each that asks for files as well.
    if (errno == EACCES) {
      for (ULONG attributes : {firstAttributes, secondAttributes})
        if ((attributes & MUST_HAVE_DIRECTORY) == 0) countOmittedEntry();
    }
    return ERROR_PATH_NOT_FOUND;
  }
  struct stat self {};
  if (::fstat(fd.get(), &self) == 0) {
    listing.directory.device = static_cast<unsigned long long>(self.st_dev);
    listing.directory.inode = static_cast<unsigned long long>(self.st_ino);
  }
  DirectoryEntries entries(std::move(fd));
  const int dirFd = entries.fd();
  DirectorySearch searches[2];
  std::vector<std::string>* lists[2] = {&listing.first, &listing.second};
  const ULONG attributes[2] = {firstAttributes, secondAttributes};
  for (int i = 0; i < 2; ++i) {
    searches[i].pattern = "*.*";
    searches[i].attributes = attributes[i];
    searches[i].driveDevice = driveStat.st_dev;
    searches[i].platformDirectoryLength = resolved->platform.size();
    searches[i].dotsLeft = resolved->isRoot() ? 0 : 2;
    searches[i].namesOnly = true;
    // The second search learns from the first's "." whether names can be looked up.
    if (i > 0) searches[i].lookupAllowed = searches[0].lookupAllowed;
    while (auto dot = nextDot(searches[i], dirFd)) lists[i]->emplace_back(dot->name);
  }
  for (;;) {
    errno = 0;
    const dirent64* entry = entries.next();
    if (entry == nullptr) break;
    EntryFacts facts;
    for (int i = 0; i < 2; ++i)
      if (auto found = decideEntry(searches[i], dirFd, entry, facts))
        lists[i]->emplace_back(found->name);
  }
  return NO_ERROR;
}

APIRET DosQueryDirectoryIdentity(PCSZ directory, FileIdentity& identity) {
  if (directory == nullptr) return ERROR_PATH_NOT_FOUND;
  std::string withSeparator(directory);
  withSeparator += '\\';
  auto resolved = resolve(withSeparator);
  if (!resolved) return ERROR_PATH_NOT_FOUND;
  FileDescriptor fd = openBeneath(*resolved, resolved->components.size(), O_PATH | O_DIRECTORY);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return ERROR_PATH_NOT_FOUND;
  identity = FileIdentity{};
  identity.device = static_cast<unsigned long long>(st.st_dev);
  identity.inode = static_cast<unsigned long long>(st.st_ino);
  return NO_ERROR;
}

}  // namespace os2
