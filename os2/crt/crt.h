// The C runtime's file calls as the program uses them, taking platform paths
// (C:\WORK\ALLDIRS.LST). The stream they return is an ordinary std::FILE: read, write and
// close it with the standard functions.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace crt {

// fopen with a platform path; nullptr (errno set) when the path is refused or cannot be opened.
std::FILE* fopen(const char* path, const char* mode);

// remove with a platform path: removes a regular file only, never follows a symbolic link,
// never crosses a mount point below a drive's directory, and refuses a read-only file, as the
// platform did. 0 on success; -1 otherwise, errno telling why: ENOENT nothing there (or the
// path is refused), EACCES read-only or access denied, EISDIR a directory, ELOOP a symbolic
// link, EINVAL a special file, EXDEV reached only across a mount point.
// With the platform's delete setting on (os2/dos/removesetting.h) the file goes to the Trash instead,
// with the same refusals; ENOTSUP when no Trash on its file system can take it.
int remove(const char* path);

// Creates many files of one directory one after another, as fopen would with a mode that
// writes ("wb", "w+b"): the directory is reached beneath its drive once, as fopen reaches it,
// and held while the paths given are of the same directory, so that each new file costs one
// open in it. What it cannot create that way (a file already there, a mode that does not
// create, a directory on a pseudo file system, any failure) it leaves to fopen, so each
// stream and each refusal is fopen's. A directory replaced while it is held is not seen.
class FileCreator {
 public:
  FileCreator() = default;
  ~FileCreator();
  FileCreator(const FileCreator&) = delete;
  FileCreator& operator=(const FileCreator&) = delete;
  // fopen(path, mode); nullptr (errno set) when the path is refused or cannot be opened.
  std::FILE* create(const char* path, const char* mode);

 private:
  std::string parent_;  // the native directory held
  int directory_ = -1;
  bool creates_ = false;  // whether files are created in it here, not by fopen
};

// isatty for a stream: whether it writes to a terminal.
bool isatty(std::FILE* stream);

// A stream that closes itself.
struct StreamCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// crt::fopen into a stream that closes itself; empty when the open fails.
inline Stream open(const char* path, const char* mode) { return Stream(fopen(path, mode)); }

}  // namespace crt
