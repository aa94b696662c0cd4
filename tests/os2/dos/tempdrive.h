// A temporary directory tree under the test's TMPDIR, made drive C: (and more letters on
// request) through the replace-table call; removed again at the end of the test.
#pragma once

#include "os2/dos/drives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace testing_dos {

inline std::filesystem::path makeTempDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorvak-dos-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return std::filesystem::canonical(pattern);
}

class TempTree {
 public:
  TempTree() : root_(makeTempDirectory()) {}
  ~TempTree() {
    std::error_code ignored;  // best effort: a failing test may leave odd modes behind
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir(const std::string& relative) const {
    auto path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }
  std::filesystem::path file(const std::string& relative, const std::string& content = "") const {
    auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

 private:
  std::filesystem::path root_;
};

// Makes `directory` drive C: (and nothing else) for the test.
inline void useAsDriveC(const std::filesystem::path& directory) {
  auto errors = os2::replaceDriveTable({"C=" + directory.string()});
  ASSERT_TRUE(errors.empty()) << errors.front();
}

// Runs the test in `directory` and goes back afterwards.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& directory)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~CurrentDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

}  // namespace testing_dos
