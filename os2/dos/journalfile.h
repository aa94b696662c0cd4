// The journal of the actions on copies: one file that one run holds at a time, to which
// lines are appended and made durable one by one, so that what a line says is on disk
// before the next step begins.
#pragma once

#include <string>

namespace os2 {

class JournalFile {
 public:
  enum class Opened { ok, failed, busy };

  JournalFile() = default;
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // `nativePath`, or when empty $XDG_STATE_HOME/zorvak/journal (default
  // ~/.local/state/zorvak/journal, its directories made), opened for appending and held
  // against other runs until the object goes: busy when another run holds it, failed (errno
  // set) when it cannot be opened. path() names the file either way.
  Opened open(const std::string& nativePath);
  const std::string& path() const { return path_; }

  // The whole file as it stands; false (errno set) when it cannot be read.
  bool readAll(std::string& text) const;
  // Appends `line` and a line feed and makes it durable; after a torn last line (a run that
  // died while writing) a line feed comes first, so that each line stays whole. False (errno
  // set) when the line did not reach the disk.
  bool append(const std::string& line);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace os2
