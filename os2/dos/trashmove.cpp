// The freedesktop Trash: which Trash a file belongs in, its .trashinfo, the move.
#include "os2/dos/trashmove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>

namespace os2 {
namespace layer {
namespace {

// The longest name most file systems take; a Trash name plus ".trashinfo" must fit.
constexpr std::size_t kNameMax = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";

std::string dataHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
  const std::string home = homeDirectory();
  return home.empty() ? home : home + "/.local/share";
}

std::string parentOf(const std::string& native) {
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return native.substr(0, slash);
}

// The device of `path`, or of the nearest directory above it that exists.
bool deviceOfNearest(std::string path, dev_t& device) {
  while (!path.empty()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      device = st.st_dev;
      return true;
    }
    if (path == "/") return false;
    path = parentOf(path);
  }
  return false;
}

// The top directory of the file system that holds the file at `native`: the directory on
// which that file system is mounted, found by walking up from the file's directory.
std::string topDirectoryOf(const std::string& native) {
  std::string directory = parentOf(native);
  while (directory != "/") {
    struct statx here {};
    if (::statx(AT_FDCWD, directory.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &here) != 0)
      return directory;
    if (here.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
      if (here.stx_attributes & STATX_ATTR_MOUNT_ROOT) return directory;
    } else {
      struct stat above {};
      if (::stat(parentOf(directory).c_str(), &above) != 0 ||
          makedev(here.stx_dev_major, here.stx_dev_minor) != above.st_dev)
        return directory;
    }
    directory = parentOf(directory);
  }
  return directory;
}

// A path as the Path key holds it: every byte but the unreserved characters of URIs and
// the slash written as %XX.
std::string escapedPath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') ||
                       std::string_view("-_.!~*'()/").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

std::string deletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// A Trash directory with its two subdirectories open.
struct TrashDirectory {
  std::string native;           // the Trash directory itself
  std::string pathsRelativeTo;  // the Path key is relative to it; empty: absolute
  FileDescriptor files, info;
};

// The directory `name` of `parent`, made (mode 0700) when missing. Never a link; owned by
// this user when `mustOwn`.
FileDescriptor openOwnDirectory(int parent, const std::string& name, bool mustOwn) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return FileDescriptor();
  FileDescriptor directory(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) return directory;
  struct stat st {};
  if (mustOwn && (::fstat(directory.get(), &st) != 0 || st.st_uid != ::geteuid()))
    return FileDescriptor();
  return directory;
}

std::optional<TrashDirectory> withSubdirectories(int trash, std::string native,
                                                 std::string relativeTo) {
  TrashDirectory directory{std::move(native), std::move(relativeTo),
                           openOwnDirectory(trash, "files", true),
                           openOwnDirectory(trash, "info", true)};
  if (!directory.files || !directory.info) return std::nullopt;
  return directory;
}

std::optional<TrashDirectory> openHomeTrash() {
  const std::string data = dataHome();
  if (data.empty() || !makeDirectories(data)) return std::nullopt;
  const FileDescriptor parent(::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return std::nullopt;
  const FileDescriptor trash = openOwnDirectory(parent.get(), "Trash", true);
  if (!trash) return std::nullopt;
  return withSubdirectories(trash.get(), data + "/Trash", "");
}

std::string userId() { return std::to_string(::geteuid()); }

// An administrator's $topdir/.Trash: a real directory with the sticky bit, shared by users.
bool hasSharedTrash(int top) {
  struct stat st {};
  return ::fstatat(top, ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_mode & S_ISVTX) != 0;
}

std::string joinedPath(const std::string& directory, const std::string& name) {
  std::string joined = directory;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

std::optional<TrashDirectory> openTopTrash(const std::string& top) {
  const FileDescriptor topDirectory(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!topDirectory) return std::nullopt;
  if (hasSharedTrash(topDirectory.get())) {
    const FileDescriptor shared(
        ::openat(topDirectory.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const FileDescriptor own =
        shared ? openOwnDirectory(shared.get(), userId(), true) : FileDescriptor();
    if (own) {
      auto directory = withSubdirectories(own.get(), joinedPath(top, ".Trash/" + userId()), top);
      if (directory) return directory;
    }
  }
  const std::string name = ".Trash-" + userId();
  const FileDescriptor own = openOwnDirectory(topDirectory.get(), name, true);
  if (!own) return std::nullopt;
  return withSubdirectories(own.get(), joinedPath(top, name), top);
}

std::string infoText(const std::string& native, const std::string& relativeTo) {
  std::string path = native;
  if (!relativeTo.empty()) {
    const std::string prefix = relativeTo == "/" ? "/" : relativeTo + "/";
    if (native.rfind(prefix, 0) == 0) path = native.substr(prefix.size());
  }
  return "[Trash Info]\nPath=" + escapedPath(path) + "\nDeletionDate=" + deletionDate() + "\n";
}

bool writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<std::size_t>(put);
  }
  return true;
}

// The name in the Trash: the file's own, then NAME.2, NAME.3, ..., cut so that the info
// file's name still fits.
std::string trashName(const std::string& name, int attempt) {
  std::string suffix;
  if (attempt > 1) suffix.append(".").append(std::to_string(attempt));
  const std::size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
  return name.substr(0, std::min(name.size(), room)) + suffix;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Into one Trash directory. The info file comes first, created exclusively, so that two
// movers never pick one name; the file follows under the same name.
TrashMove moveInto(TrashDirectory& trash, int parent, const std::string& name,
                   const std::string& native, const struct stat& expected,
                   const BeforeTrashMove& beforeMove) {
  const std::string info = infoText(native, trash.pathsRelativeTo);
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::string inTrash = trashName(name, attempt);
    const std::string infoName = inTrash + std::string(kInfoSuffix);
    if (beforeMove) {
      // Only a name free now is told, so that what is told is what will be made.
      struct stat taken {};
      if (::fstatat(trash.info.get(), infoName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 ||
          ::fstatat(trash.files.get(), inTrash.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
        continue;
      if (!beforeMove(trash.native + "/files/" + inTrash, trash.native + "/info/" + infoName)) {
        TrashMove refused{TrashStatus::failed, errno, {}};
        refused.notJournaled = true;
        return refused;
      }
    }
    FileDescriptor infoFile(::openat(trash.info.get(), infoName.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!infoFile) {
      if (errno == EEXIST) continue;
      return {TrashStatus::failed, errno, {}};
    }
    const auto dropInfo = [&] { ::unlinkat(trash.info.get(), infoName.c_str(), 0); };
    if (!writeAll(infoFile.get(), info) || ::close(infoFile.release()) != 0) {
      const int error = errno;
      dropInfo();
      return {TrashStatus::failed, error, {}};
    }
    killPointForTest("trashinfo");
    if (::renameat2(parent, name.c_str(), trash.files.get(), inTrash.c_str(), RENAME_NOREPLACE) !=
        0) {
      const int error = errno;
      dropInfo();
      if (error == EEXIST) continue;  // a stray file of that name without its info
      return {TrashStatus::failed, error, {}};
    }
    struct stat moved {};
    if (::fstatat(trash.files.get(), inTrash.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(moved, expected)) {
      ::renameat2(trash.files.get(), inTrash.c_str(), parent, name.c_str(), RENAME_NOREPLACE);
      dropInfo();
      return {TrashStatus::changed, 0, {}};
    }
    killPointForTest("moved");
    return {TrashStatus::moved, 0, trash.native + "/files/" + inTrash};
  }
  return {TrashStatus::failed, EEXIST, {}};
}

bool onHomeTrashDevice(dev_t device) {
  const std::string data = dataHome();
  dev_t home = 0;
  return !data.empty() && deviceOfNearest(data + "/Trash", home) && home == device;
}

}  // namespace

bool makeDirectories(const std::string& native) {
  if (native.empty() || native == "/") return true;
  struct stat st {};
  if (::stat(native.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!makeDirectories(parentOf(native))) return false;
  return ::mkdir(native.c_str(), 0700) == 0 || errno == EEXIST;
}

TrashMove moveToTrash(int parent, const std::string& name, const std::string& native,
                      const struct stat& expected, const BeforeTrashMove& beforeMove) {
  if (onHomeTrashDevice(expected.st_dev)) {
    if (auto home = openHomeTrash()) {
      TrashMove move = moveInto(*home, parent, name, native, expected, beforeMove);
      // A bind mount of the home's file system is another mount: rename refuses to cross it.
      if (move.status != TrashStatus::failed || move.error != EXDEV) return move;
    }
  }
  if (auto top = openTopTrash(topDirectoryOf(native))) {
    struct stat trashStat {};
    if (::fstat(top->files.get(), &trashStat) == 0 && trashStat.st_dev == expected.st_dev) {
      TrashMove move = moveInto(*top, parent, name, native, expected, beforeMove);
      if (move.status != TrashStatus::failed || move.error != EXDEV) return move;
    }
  }
  return {TrashStatus::noTrash, 0, {}};
}

std::string trashDirectoryFor(const std::string& native, dev_t device) {
  if (onHomeTrashDevice(device)) return dataHome() + "/Trash";
  const std::string top = topDirectoryOf(native);
  const FileDescriptor topDirectory(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!topDirectory) return {};
  if (hasSharedTrash(topDirectory.get())) return joinedPath(top, ".Trash/" + userId());
  return joinedPath(top, ".Trash-" + userId());
}

APIRET moveCheckedToTrash(int parent, const ResolvedPath& path, const struct stat& st,
                          int& reason) {
  const TrashMove move = moveToTrash(parent, path.lastName, path.native, st);
  switch (move.status) {
    case TrashStatus::moved: reason = 0; return NO_ERROR;
    case TrashStatus::noTrash: reason = ENOTSUP; return ERROR_ACCESS_DENIED;
    case TrashStatus::changed:
      reason = ENOENT;
      return ERROR_FILE_NOT_FOUND;  // the file checked went
    case TrashStatus::failed: break;
  }
  reason = move.error == ENOENT ? ENOENT : EACCES;
  return errorOfErrno(move.error);
}

}  // namespace layer

}  // namespace os2
