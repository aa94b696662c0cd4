// Where zorvak-find keeps its work files: a directory named by the user (--work), or a fresh
// private directory of its own, made for the run and removed with everything in it when the
// run ends. Either becomes the current directory, which the search takes as its work
// directory; the directory where the program was started is left as it was.
#pragma once

#include <filesystem>
#include <string>

namespace findwork {

class WorkDirectory {
 public:
  // An empty `named` asks for a private directory under the system's temporary directory.
  // ok() tells whether the directory is there and current; error() says why not.
  explicit WorkDirectory(const std::string& named);
  ~WorkDirectory();  // back to the start directory; a private directory goes
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path start_;
  std::filesystem::path path_;
  bool privateDirectory_ = false;
  std::string error_;
};

// Reads the settings and probes the drives (getconfig) with `work` current, the log going
// where the caller has set it. False, after saying so on standard error in `program`'s name
// and taking the log sink away, when the directory cannot serve as the work directory.
bool takeSettings(const WorkDirectory& work, const char* program);

}  // namespace findwork
