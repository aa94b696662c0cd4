/*
 * Keeps a journal in one regular file under an exclusive lock, which open takes without waiting.
 * readAll and append work on the descriptor that open stores, so open must have returned ok first.
 * Reads name their offset and writes go to the end, so neither depends on a shared file position.
 */
#include "os2/dos/journalfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os2/dos/layer.h"

namespace os2 {

JournalFile::~JournalFile() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

JournalFile::Opened JournalFile::open(const std::string& nativePath) {
  path_ = nativePath;
  if (path_.empty()) {
    const std::string state = layer::userStateHome();
    if (state.empty()) {
      errno = ENOENT;
      return Opened::failed;
    }
    path_ = state + "/zorvak/journal";
    if (!layer::makeDirectories(state + "/zorvak")) return Opened::failed;
  }
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor, and the lock with
  // it.
  layer::FileDescriptor fd(
      ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) return Opened::failed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return Opened::failed;
  }
  // One run at a time: another would take this run's unfinished steps for those of a run
  // that died, and undo them under its feet.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Opened::busy;
    return Opened::failed;
  }
  // Stored only once the lock is held; on the earlier returns the local descriptor closes itself.
  fd_ = fd.release();
  return Opened::ok;
}

bool JournalFile::readAll(std::string& text) const {
  text.clear();
  char block[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd_, block, sizeof block, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(block, static_cast<std::size_t>(got));
    at += got;
  }
}

bool JournalFile::append(const std::string& line) {
  std::string text;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(fd_, &last, 1, st.st_size - 1) != 1) return false;
    // After a torn "ab", appending "cd" writes "\ncd\n".
    if (last != '\n') text += '\n';
  }
  text.append(line).append("\n");
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = ::write(fd_, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied.
      if (put == 0) errno = EIO;
      return false;
    }
    written += static_cast<std::size_t>(put);
  }
  // Flushes the data and the new file size, without waiting for timestamps.
  return ::fdatasync(fd_) == 0;
}

}  // namespace os2
