// Acting on a copy of a kept file, each action after the checks on the open files. Names
// are changed only by rename and link calls on the directories opened beneath the drives,
// and each such call is followed by a look at what it moved, so that a file swapped in
// between the checks and the call is put back rather than lost.
#include "os2/dos/duplicates.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "os2/dos/layer.h"
#include "os2/dos/trashmove.h"

namespace os2 {

long long lastWriteNanoseconds(const FileIdentity& identity) {
  return identity.writeSeconds * 1000000000LL + identity.writeNanoseconds;
}

void setLastWriteNanoseconds(FileIdentity& identity, long long nanoseconds) {
  long long seconds = nanoseconds / 1000000000LL;
  long long rest = nanoseconds % 1000000000LL;
  if (rest < 0) {  // before 1970: the nanoseconds of a moment count forward from its second
    --seconds;
    rest += 1000000000LL;
  }
  identity.writeSeconds = seconds;
  identity.writeNanoseconds = static_cast<long>(rest);
}

bool sameState(const FileIdentity& a, const FileIdentity& b) {
  return a.sameFileAs(b) && a.size == b.size && a.writeSeconds == b.writeSeconds &&
         a.writeNanoseconds == b.writeNanoseconds;
}

namespace {

using layer::FileDescriptor;

// A seen file opened for the checks: the directory that holds it and the file itself.
struct OpenedFile {
  layer::ResolvedPath resolved;
  FileDescriptor parent;
  FileDescriptor file;
  struct stat st {};
  const char* name() const { return resolved.lastName.c_str(); }
};

struct Check {
  DuplicateOutcome outcome = DuplicateOutcome::done;
  int error = 0;
};

Check failedCall(int error) {
  if (error == ENOENT || error == ENOTDIR) return {DuplicateOutcome::gone, 0};
  if (error == ELOOP) return {DuplicateOutcome::link, 0};     // the beneath resolution met one
  if (error == EXDEV) return {DuplicateOutcome::changed, 0};  // a mount point stands on the way now
  return {DuplicateOutcome::failed, error};
}

Check openSeen(const SeenFile& seen, OpenedFile& opened) {
  auto resolved = layer::resolve(seen.path);
  if (!resolved || resolved->isRoot()) return {DuplicateOutcome::gone, 0};
  opened.resolved = std::move(*resolved);
  // As for removal: on C: to Y: never across a mount point, which no search enters.
  constexpr ULONG kWholeTree = 26;  // Z:
  opened.parent =
      layer::openBeneath(opened.resolved, opened.resolved.components.size() - 1,
                         O_PATH | O_DIRECTORY, nullptr, opened.resolved.drive != kWholeTree);
  if (!opened.parent) return failedCall(errno);
  struct stat st {};
  if (::fstatat(opened.parent.get(), opened.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return failedCall(errno);
  if (S_ISLNK(st.st_mode)) return {DuplicateOutcome::link, 0};
  if (!S_ISREG(st.st_mode)) return {DuplicateOutcome::notRegular, 0};
  opened.file = FileDescriptor(::openat(opened.parent.get(), opened.name(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!opened.file) return failedCall(errno);
  if (::fstat(opened.file.get(), &opened.st) != 0) return failedCall(errno);
  if (!S_ISREG(opened.st.st_mode)) return {DuplicateOutcome::notRegular, 0};
  if (!sameState(layer::identityOf(opened.st), seen.identity))
    return {DuplicateOutcome::changed, 0};
  return {};
}

// Whether the two open files hold the same bytes, read from their starts.
Check compareBytes(int a, int b) {
  constexpr std::size_t kBlock = 256 * 1024;
  std::vector<char> left(kBlock), right(kBlock);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(a, left.data(), kBlock, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {DuplicateOutcome::failed, errno};
    }
    std::size_t matched = 0;
    while (matched < static_cast<std::size_t>(got)) {
      const ssize_t other =
          ::pread(b, right.data() + matched, static_cast<std::size_t>(got) - matched,
                  at + static_cast<off_t>(matched));
      if (other < 0 && errno == EINTR) continue;
      if (other < 0) return {DuplicateOutcome::failed, errno};
      if (other == 0) return {DuplicateOutcome::notIdentical, 0};  // the second one is shorter
      matched += static_cast<std::size_t>(other);
    }
    if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got)) != 0)
      return {DuplicateOutcome::notIdentical, 0};
    if (got == 0) {
      char extra;
      const ssize_t more = ::pread(b, &extra, 1, at);
      return more == 0 ? Check{} : Check{DuplicateOutcome::notIdentical, 0};
    }
    at += got;
  }
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameFileAt(int directory, const std::string& name, const struct stat& expected) {
  struct stat st {};
  return ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(st, expected);
}

// A name in the copy's directory for a moment, unlikely to be taken; EEXIST tries another.
std::string temporaryName() {
  static std::atomic<unsigned> counter{0};
  return ".zorvak-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

DuplicateResult result(Check check, bool aboutKept = false) {
  DuplicateResult r;
  r.outcome = check.outcome;
  r.error = check.error;
  r.aboutKept = aboutKept;
  return r;
}

// A hard link to the kept file under a temporary name beside the copy, then exchanged with
// the copy, so that the copy's name always names one of the two.
Check replaceByLink(OpenedFile& copy, OpenedFile& kept) {
  std::string temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = temporaryName();
    if (::linkat(kept.parent.get(), kept.name(), copy.parent.get(), temporary.c_str(), 0) == 0)
      break;
    if (errno == EXDEV) return {DuplicateOutcome::otherFileSystem, 0};
    if (errno != EEXIST || attempt == 100) return failedCall(errno);
  }
  const auto dropTemporary = [&] { ::unlinkat(copy.parent.get(), temporary.c_str(), 0); };
  if (!sameFileAt(copy.parent.get(), temporary, kept.st)) {
    dropTemporary();
    return {DuplicateOutcome::changed, 0};
  }
  if (::renameat2(copy.parent.get(), temporary.c_str(), copy.parent.get(), copy.name(),
                  RENAME_EXCHANGE) == 0) {
    if (!sameFileAt(copy.parent.get(), temporary, copy.st)) {
      // Something else stood under the copy's name: it goes back there.
      ::renameat2(copy.parent.get(), temporary.c_str(), copy.parent.get(), copy.name(),
                  RENAME_EXCHANGE);
      dropTemporary();
      return {DuplicateOutcome::changed, 0};
    }
    dropTemporary();  // the copy, now under the temporary name
    return {};
  }
  if (errno != EINVAL) {
    const int error = errno;
    dropTemporary();
    return failedCall(error);
  }
  // A file system without exchange: the copy's name is checked, then replaced.
  if (!sameFileAt(copy.parent.get(), copy.name(), copy.st)) {
    dropTemporary();
    return {DuplicateOutcome::changed, 0};
  }
  if (::renameat(copy.parent.get(), temporary.c_str(), copy.parent.get(), copy.name()) != 0) {
    const int error = errno;
    dropTemporary();
    return failedCall(error);
  }
  return {};
}

// The copy is first renamed aside and looked at; only the file that was checked is removed.
Check removeChecked(OpenedFile& copy) {
  std::string aside;
  for (int attempt = 0;; ++attempt) {
    aside = temporaryName();
    if (::renameat2(copy.parent.get(), copy.name(), copy.parent.get(), aside.c_str(),
                    RENAME_NOREPLACE) == 0)
      break;
    if (errno == EINVAL) {  // no RENAME_NOREPLACE here: check the name, then remove it
      if (!sameFileAt(copy.parent.get(), copy.name(), copy.st))
        return {DuplicateOutcome::changed, 0};
      if (::unlinkat(copy.parent.get(), copy.name(), 0) != 0) return failedCall(errno);
      return {};
    }
    if (errno != EEXIST || attempt == 100) return failedCall(errno);
  }
  if (!sameFileAt(copy.parent.get(), aside, copy.st)) {
    ::renameat2(copy.parent.get(), aside.c_str(), copy.parent.get(), copy.name(), RENAME_NOREPLACE);
    return {DuplicateOutcome::changed, 0};
  }
  if (::unlinkat(copy.parent.get(), aside.c_str(), 0) != 0) return failedCall(errno);
  return {};
}

Check extentsRefused(int error) {
  switch (error) {
    case EOPNOTSUPP:
    case ENOTTY:
    case EINVAL: return {DuplicateOutcome::noReflink, 0};
    case EXDEV: return {DuplicateOutcome::otherFileSystem, 0};
    default: return failedCall(error);
  }
}

// FIDEDUPERANGE from the kept file into the copy. The kernel compares the ranges itself,
// under its own locks, and shares them only when they are equal.
Check shareExtents(int kept, int copy, LONGLONG size) {
  alignas(file_dedupe_range) unsigned char
      request[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)];
  auto* range = reinterpret_cast<file_dedupe_range*>(request);
  auto& target = range->info[0];
  for (std::uint64_t offset = 0; offset < static_cast<std::uint64_t>(size);) {
    std::memset(request, 0, sizeof request);
    range->src_offset = offset;
    range->src_length = static_cast<std::uint64_t>(size) - offset;
    range->dest_count = 1;
    target.dest_fd = copy;
    target.dest_offset = offset;
    if (::ioctl(kept, FIDEDUPERANGE, range) != 0) return extentsRefused(errno);
    if (target.status == FILE_DEDUPE_RANGE_DIFFERS) return {DuplicateOutcome::notIdentical, 0};
    if (target.status < 0) return extentsRefused(-target.status);
    if (target.bytes_deduped == 0) return {DuplicateOutcome::noReflink, 0};
    offset += target.bytes_deduped;
  }
  return {};
}

bool removesTheCopy(DuplicateAction action) { return action != DuplicateAction::reflink; }
bool needsOneFileSystem(DuplicateAction action) {
  return action == DuplicateAction::link || action == DuplicateAction::reflink;
}

}  // namespace

DuplicateResult actOnDuplicate(DuplicateAction action, const SeenFile& copySeen,
                               const SeenFile& keptSeen, bool dryRun) {
  OpenedFile kept, copy;
  if (const Check check = openSeen(keptSeen, kept); check.outcome != DuplicateOutcome::done)
    return result(check, true);
  if (const Check check = openSeen(copySeen, copy); check.outcome != DuplicateOutcome::done)
    return result(check);
  if (sameFile(copy.st, kept.st)) return result({DuplicateOutcome::sameFile, 0});
  if (removesTheCopy(action) && (copy.st.st_mode & S_IWUSR) == 0)
    return result({DuplicateOutcome::readOnly, 0});
  if (needsOneFileSystem(action) && copy.st.st_dev != kept.st.st_dev)
    return result({DuplicateOutcome::otherFileSystem, 0});
  // Shared extents are compared by the kernel as it shares them; a dry run compares here.
  if (action != DuplicateAction::reflink || dryRun) {
    if (const Check check = compareBytes(copy.file.get(), kept.file.get());
        check.outcome != DuplicateOutcome::done)
      return result(check);
  }

  DuplicateResult done;
  done.outcome = DuplicateOutcome::done;
  const LONGLONG size = static_cast<LONGLONG>(copy.st.st_size);
  // The last name of a file gives its blocks back; shared extents are shared in any case.
  const LONGLONG freed = copy.st.st_nlink == 1 ? size : 0;
  switch (action) {
    case DuplicateAction::trash: {
      if (dryRun) {
        const std::string trash = layer::trashDirectoryFor(copy.resolved.native, copy.st.st_dev);
        if (trash.empty()) return result({DuplicateOutcome::noTrash, 0});
        done.trashedAs = trash + "/files/" + copy.resolved.lastName;
        return done;
      }
      const layer::TrashMove move = layer::moveToTrash(copy.parent.get(), copy.resolved.lastName,
                                                       copy.resolved.native, copy.st);
      switch (move.status) {
        case layer::TrashStatus::moved: done.trashedAs = move.trashedAs; return done;
        case layer::TrashStatus::noTrash: return result({DuplicateOutcome::noTrash, 0});
        case layer::TrashStatus::changed: return result({DuplicateOutcome::changed, 0});
        case layer::TrashStatus::failed: return result(failedCall(move.error));
      }
      return result({DuplicateOutcome::failed, EIO});
    }
    case DuplicateAction::link:
      done.bytesFreed = freed;
      if (dryRun) return done;
      if (const Check check = replaceByLink(copy, kept); check.outcome != DuplicateOutcome::done)
        return result(check);
      return done;
    case DuplicateAction::reflink:
      done.bytesFreed = size;
      if (dryRun) return done;
      if (const Check check = shareExtents(kept.file.get(), copy.file.get(), size);
          check.outcome != DuplicateOutcome::done)
        return result(check);
      return done;
    case DuplicateAction::remove:
      done.bytesFreed = freed;
      if (dryRun) return done;
      if (const Check check = removeChecked(copy); check.outcome != DuplicateOutcome::done)
        return result(check);
      return done;
  }
  return result({DuplicateOutcome::failed, EINVAL});
}

std::FILE* openJournal(const std::string& nativePath, std::string& openedPath) {
  openedPath = nativePath;
  if (openedPath.empty()) {
    const std::string state = layer::userStateHome();
    if (state.empty()) {
      errno = ENOENT;
      return nullptr;
    }
    openedPath = state + "/zorvak/journal";
    if (!layer::makeDirectories(state + "/zorvak")) return nullptr;
  }
  FileDescriptor fd(
      ::open(openedPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd.get(), "a");
  if (stream) fd.release();
  return stream;
}

}  // namespace os2
