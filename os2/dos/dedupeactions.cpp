// Acting on a copy of a kept file, each action after the checks on the open files. Names
// are changed only by rename and link calls on the directories opened beneath the drives,
// and each such call is followed by a look at what it moved, so that a file swapped in
// between the checks and the call is put back rather than lost.
#include "os2/dos/dedupeactions.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os2/dos/layer.h"
#include "os2/dos/samebytes.h"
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

namespace layer {

void killPointForTest(const char* step) {
  const char* at = std::getenv("ZORVAK_TEST_KILL_AT");
  if (at != nullptr && std::strcmp(at, step) == 0) ::raise(SIGKILL);
}

}  // namespace layer

namespace {

using layer::FileDescriptor;
using layer::killPointForTest;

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
  bool notJournaled = false;  // the intent could not be made durable; nothing was changed
};

Check notJournaled(int error) { return {DuplicateOutcome::failed, error, true}; }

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
  int error = 0;
  switch (compareOpenFiles(a, b, error)) {
    case ByteMatch::same: return {};
    case ByteMatch::different: return {DuplicateOutcome::notIdentical, 0};
    case ByteMatch::failed: break;
  }
  return {DuplicateOutcome::failed, error};
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameFileAt(int directory, const std::string& name, const struct stat& expected) {
  struct stat st {};
  return ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(st, expected);
}

// A name in the copy's directory for a moment, not taken now (the caller's step fails on
// EEXIST should another take it meanwhile).
std::string temporaryName(int directory) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    std::string name =
        ".zorvak-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    struct stat st {};
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
      return name;
  }
}

DuplicateResult result(Check check, bool aboutKept = false) {
  DuplicateResult r;
  r.outcome = check.outcome;
  r.error = check.error;
  r.aboutKept = aboutKept;
  r.notJournaled = check.notJournaled;
  return r;
}

// Makes the intent of an action durable through the caller's recorder, naming the
// temporary name it will use; true with no recorder.
class Intent {
 public:
  Intent(DuplicateAction action, const OpenedFile& copy, const OpenedFile& kept,
         const IntentRecorder& recorder)
      : recorder_(recorder) {
    intent_.action = action;
    intent_.path = copy.resolved.native;
    intent_.kept = kept.resolved.native;
    struct stat directory {};
    if (::fstat(copy.parent.get(), &directory) == 0) {
      intent_.directoryDevice = directory.st_dev;
      intent_.directoryInode = directory.st_ino;
    }
    intent_.device = copy.st.st_dev;
    intent_.inode = copy.st.st_ino;
    intent_.keptInode = kept.st.st_ino;
    directoryNative_ = intent_.path.substr(0, intent_.path.size() - copy.resolved.lastName.size());
  }
  // Beside the copy (remove, link).
  bool tell(const std::string& temporary) {
    intent_.temporary = directoryNative_ + temporary;
    return tellNow();
  }
  // No name changes (reflink).
  bool tellInPlace() {
    intent_.temporary.clear();
    return tellNow();
  }
  // In a Trash.
  bool tell(const std::string& inTrash, const std::string& info) {
    intent_.temporary = inTrash;
    intent_.trashInfo = info;
    return tellNow();
  }

 private:
  bool tellNow() {
    if (recorder_ && !recorder_(intent_)) return false;
    killPointForTest("intent");
    return true;
  }
  const IntentRecorder& recorder_;
  DuplicateIntent intent_;
  std::string directoryNative_;
};

// A hard link to the kept file under a temporary name beside the copy, then exchanged with
// the copy, so that the copy's name always names one of the two.
Check replaceByLink(OpenedFile& copy, OpenedFile& kept, Intent& intent) {
  const std::string temporary = temporaryName(copy.parent.get());
  if (!intent.tell(temporary)) return notJournaled(errno);
  if (::linkat(kept.parent.get(), kept.name(), copy.parent.get(), temporary.c_str(), 0) != 0) {
    if (errno == EXDEV) return {DuplicateOutcome::otherFileSystem, 0};
    return failedCall(errno);
  }
  killPointForTest("linked");
  const auto dropTemporary = [&] { ::unlinkat(copy.parent.get(), temporary.c_str(), 0); };
  if (!sameFileAt(copy.parent.get(), temporary, kept.st)) {
    dropTemporary();
    return {DuplicateOutcome::changed, 0};
  }
  if (::renameat2(copy.parent.get(), temporary.c_str(), copy.parent.get(), copy.name(),
                  RENAME_EXCHANGE) == 0) {
    killPointForTest("exchanged");
    if (!sameFileAt(copy.parent.get(), temporary, copy.st)) {
      // Something else stood under the copy's name: it goes back there.
      ::renameat2(copy.parent.get(), temporary.c_str(), copy.parent.get(), copy.name(),
                  RENAME_EXCHANGE);
      dropTemporary();
      return {DuplicateOutcome::changed, 0};
    }
    dropTemporary();  // the copy, now under the temporary name
    killPointForTest("unlinked");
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
  killPointForTest("unlinked");
  return {};
}

// The copy is first renamed aside and looked at; only the file that was checked is removed.
Check removeChecked(OpenedFile& copy, Intent& intent) {
  const std::string aside = temporaryName(copy.parent.get());
  if (!intent.tell(aside)) return notJournaled(errno);
  if (::renameat2(copy.parent.get(), copy.name(), copy.parent.get(), aside.c_str(),
                  RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL) return failedCall(errno);
    // No RENAME_NOREPLACE here: check the name, then remove it.
    if (!sameFileAt(copy.parent.get(), copy.name(), copy.st)) return {DuplicateOutcome::changed, 0};
    if (::unlinkat(copy.parent.get(), copy.name(), 0) != 0) return failedCall(errno);
    killPointForTest("removed");
    return {};
  }
  killPointForTest("aside");
  if (!sameFileAt(copy.parent.get(), aside, copy.st)) {
    ::renameat2(copy.parent.get(), aside.c_str(), copy.parent.get(), copy.name(), RENAME_NOREPLACE);
    return {DuplicateOutcome::changed, 0};
  }
  if (::unlinkat(copy.parent.get(), aside.c_str(), 0) != 0) return failedCall(errno);
  killPointForTest("removed");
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

// A link gives the copy's name the kept file's owner, group and mode (and its times): a
// writable file of one owner would become another's, or read-only, without a word.
bool sameOwnerAndMode(const struct stat& a, const struct stat& b) {
  return a.st_uid == b.st_uid && a.st_gid == b.st_gid && (a.st_mode & 07777) == (b.st_mode & 07777);
}

bool removesTheCopy(DuplicateAction action) { return action != DuplicateAction::reflink; }
bool needsOneFileSystem(DuplicateAction action) {
  return action == DuplicateAction::link || action == DuplicateAction::reflink;
}

}  // namespace

DuplicateResult actOnDuplicate(DuplicateAction action, const SeenFile& copySeen,
                               const SeenFile& keptSeen, bool dryRun,
                               const IntentRecorder& recordIntent) {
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
  if (action == DuplicateAction::link && !sameOwnerAndMode(copy.st, kept.st))
    return result({DuplicateOutcome::differentOwner, 0});
  // Shared extents are compared by the kernel as it shares them; a dry run compares here.
  if (action != DuplicateAction::reflink || dryRun) {
    if (const Check check = compareBytes(copy.file.get(), kept.file.get());
        check.outcome != DuplicateOutcome::done)
      return result(check);
  }

  Intent intent(action, copy, kept, recordIntent);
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
      const layer::TrashMove move =
          layer::moveToTrash(copy.parent.get(), copy.resolved.lastName, copy.resolved.native,
                             copy.st, [&](const std::string& file, const std::string& info) {
                               return intent.tell(file, info);
                             });
      if (move.notJournaled) return result(notJournaled(move.error));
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
      if (const Check check = replaceByLink(copy, kept, intent);
          check.outcome != DuplicateOutcome::done)
        return result(check);
      return done;
    case DuplicateAction::reflink:
      done.bytesFreed = size;
      if (dryRun) return done;
      if (!intent.tellInPlace()) return result(notJournaled(errno));
      if (const Check check = shareExtents(kept.file.get(), copy.file.get(), size);
          check.outcome != DuplicateOutcome::done)
        return result(check);
      killPointForTest("shared");
      return done;
    case DuplicateAction::remove:
      done.bytesFreed = freed;
      if (dryRun) return done;
      if (const Check check = removeChecked(copy, intent); check.outcome != DuplicateOutcome::done)
        return result(check);
      return done;
  }
  return result({DuplicateOutcome::failed, EINVAL});
}

namespace {

// A native path's directory (without its last slash, "/" for the root) and last name.
struct DirectoryAndName {
  std::string directory;
  std::string name;
};

DirectoryAndName split(const std::string& native) {
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos) return {".", native};
  return {slash == 0 ? "/" : native.substr(0, slash), native.substr(slash + 1)};
}

enum class Entry { absent, theFile, other, unknown };

// What `name` in `directory` is: nothing, the file (device, inode), or something else.
Entry entryAt(int directory, const std::string& name, std::uint64_t device, std::uint64_t inode,
              struct stat* seen = nullptr) {
  struct stat st {};
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Entry::absent : Entry::unknown;
  if (seen != nullptr) *seen = st;
  return S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode ? Entry::theFile
                                                                          : Entry::other;
}

Recovery recovered(RecoveryOutcome outcome, std::string what) { return {outcome, std::move(what)}; }

Recovery unresolved(std::string why) {
  return recovered(RecoveryOutcome::unresolved, std::move(why));
}

Recovery recoverRemoval(int directory, const std::string& name, const std::string& aside,
                        const DuplicateIntent& intent) {
  switch (entryAt(directory, aside, intent.device, intent.inode)) {
    case Entry::theFile:
      if (::renameat2(directory, aside.c_str(), directory, name.c_str(), RENAME_NOREPLACE) != 0)
        return unresolved(errno == EEXIST
                              ? "its name is taken: the copy stays as " + intent.temporary
                              : "the copy cannot be put back from " + intent.temporary + ": " +
                                    std::strerror(errno));
      return recovered(RecoveryOutcome::undone, "put back from " + intent.temporary);
    case Entry::absent: break;
    case Entry::other: return unresolved(intent.temporary + " is not the copy now");
    case Entry::unknown: return unresolved(intent.temporary + " cannot be looked at");
  }
  if (entryAt(directory, name, intent.device, intent.inode) == Entry::theFile)
    return recovered(RecoveryOutcome::undone, "nothing had changed");
  return recovered(RecoveryOutcome::done, "the copy had been deleted");
}

Recovery recoverLink(int directory, const std::string& name, const std::string& temporary,
                     const DuplicateIntent& intent) {
  const auto atName = [&](std::uint64_t inode) {
    return entryAt(directory, name, intent.device, inode);
  };
  struct stat st {};
  const Entry keptLink = entryAt(directory, temporary, intent.device, intent.keptInode, &st);
  if (keptLink == Entry::theFile) {
    // A link to the kept file that never took the copy's place, or took it and was put back.
    if (st.st_nlink < 2 || ::unlinkat(directory, temporary.c_str(), 0) != 0)
      return unresolved("the link " + intent.temporary + " cannot be removed");
    if (atName(intent.keptInode) == Entry::theFile)
      return recovered(RecoveryOutcome::done, "the copy had been replaced by a link");
    return recovered(RecoveryOutcome::undone, "removed the link " + intent.temporary);
  }
  if (entryAt(directory, temporary, intent.device, intent.inode) == Entry::theFile) {
    // Exchanged: the link under the copy's name, the copy beside it. They change places again.
    if (atName(intent.keptInode) != Entry::theFile)
      return unresolved("the copy stays as " + intent.temporary + ": its name holds another file");
    if (::renameat2(directory, temporary.c_str(), directory, name.c_str(), RENAME_EXCHANGE) != 0)
      return unresolved("the copy cannot be put back from " + intent.temporary + ": " +
                        std::strerror(errno));
    ::unlinkat(directory, temporary.c_str(), 0);  // now the link to the kept file
    return recovered(RecoveryOutcome::undone, "put back from " + intent.temporary);
  }
  if (keptLink != Entry::absent) return unresolved(intent.temporary + " is not the action's now");
  if (atName(intent.keptInode) == Entry::theFile)
    return recovered(RecoveryOutcome::done, "the copy had been replaced by a link");
  if (atName(intent.inode) == Entry::theFile)
    return recovered(RecoveryOutcome::undone, "nothing had changed");
  return recovered(RecoveryOutcome::undone, "nothing of the action is left");
}

Recovery recoverTrash(const DuplicateIntent& intent) {
  const DirectoryAndName file = split(intent.temporary), info = split(intent.trashInfo);
  const FileDescriptor files(
      ::open(file.directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!files) return unresolved("the Trash " + file.directory + " cannot be opened");
  const Entry inTrash = entryAt(files.get(), file.name, intent.device, intent.inode);
  if (inTrash == Entry::theFile)
    return recovered(RecoveryOutcome::done, "the copy is in the Trash as " + intent.temporary);
  if (inTrash != Entry::absent) return recovered(RecoveryOutcome::undone, "nothing had changed");
  // An info file whose file never came: it would show in the Trash as a file that is not there.
  const FileDescriptor infos(
      ::open(info.directory.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (infos && ::fstatat(infos.get(), info.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode)) {
    if (::unlinkat(infos.get(), info.name.c_str(), 0) != 0)
      return unresolved(intent.trashInfo + " cannot be removed");
    return recovered(RecoveryOutcome::undone, "removed " + intent.trashInfo);
  }
  return recovered(RecoveryOutcome::undone, "nothing had changed");
}

}  // namespace

Recovery recoverDuplicate(const DuplicateIntent& intent) {
  if (intent.action == DuplicateAction::reflink)
    return recovered(RecoveryOutcome::undone, "sharing extents changes no name");
  if (intent.action == DuplicateAction::trash) return recoverTrash(intent);
  const DirectoryAndName copy = split(intent.path), temporary = split(intent.temporary);
  if (copy.name.empty() || temporary.directory != copy.directory || temporary.name.empty())
    return unresolved("the journal's names do not go together");
  const FileDescriptor directory(::open(copy.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!directory || ::fstat(directory.get(), &st) != 0)
    return unresolved("its directory cannot be opened");
  // The names are those of the directory the action worked in, not of one put in its place.
  if (st.st_dev != intent.directoryDevice || st.st_ino != intent.directoryInode)
    return unresolved("its directory is another one now");
  if (intent.action == DuplicateAction::link)
    return recoverLink(directory.get(), copy.name, temporary.name, intent);
  return recoverRemoval(directory.get(), copy.name, temporary.name, intent);
}

}  // namespace os2
