// Real file systems for the tests of acting on copies: a temporary tree with its own home
// (HOME and XDG_DATA_HOME point into it), and, when the test runs as root, a tmpfs or a
// file-system image on a loop device mounted inside it. A test that cannot have a mount
// skips itself with the reason.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os2/dos/dedupeactions.h"

namespace testing_dedupe {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& content);
// Bytes that no other call gives: `size` of them, from `seed`.
std::string patterned(std::size_t size, unsigned seed);
std::string shellQuoted(const std::string& text);

// The platform path of a native one under the drive table of the test.
std::string platformOf(const fs::path& native);
// The file as a search sees it now (the test fails when it cannot be looked up).
os2::SeenFile seen(const fs::path& native);

// A temporary directory removed at the end, with HOME and XDG_DATA_HOME pointing into it
// and drive C: its tree/ directory.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& root() const { return root_; }
  fs::path tree() const { return root_ / "tree"; }
  fs::path home() const { return root_ / "home"; }
  fs::path homeTrash() const { return home() / ".local/share/Trash"; }
  // Drive C: is tree/, and D:, E:, ... the directories given.
  void useDrives(const std::vector<fs::path>& more) const;

 private:
  fs::path root_;
};

// A file system mounted on a directory for the life of the object. reason() says why not
// when it could not be mounted.
class Mount {
 public:
  // tmpfs on `directory`.
  static Mount tmpfs(const fs::path& directory);
  // An image file of `megabytes` made by `mkfs` ("mkfs.xfs -q", "mkfs.btrfs -q") and mounted
  // through a loop device on `directory`.
  static Mount image(const fs::path& directory, const std::string& mkfs, int megabytes);
  Mount(Mount&& other) noexcept;
  ~Mount();
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  Mount() = default;
  fs::path directory_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace testing_dedupe
