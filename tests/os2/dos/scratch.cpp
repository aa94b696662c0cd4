/*
 * Sets up and clears away the surroundings of tests that need real files. Scratch creates a
 * temporary directory, points HOME into it and makes its tree the C: drive; platformOf and seen
 * translate through that drive table, so they need a Scratch first. The environment and the drive
 * table belong to the whole process, and the destructor does not put them back. A Mount inside the
 * tree should be declared after its Scratch, so that it is unmounted before the tree is deleted.
 */
#include "tests/os2/dos/scratch.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "os2/dos/drives.h"

namespace testing_dedupe {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The bytes depend on the seed alone: the same seed gives the same bytes again, and a shorter size
// gives the beginning of a longer one.
std::string patterned(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
// added and the quoting opened again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string platformOf(const fs::path& native) {
  const auto platform = os2::platformOfNative(native.string());
  EXPECT_TRUE(platform.has_value()) << native;
  return platform.value_or("");
}

os2::SeenFile seen(const fs::path& native) {
  os2::SeenFile file;
  file.path = platformOf(native);
  EXPECT_EQ(os2::DosQueryFileIdentity(file.path.c_str(), file.identity), NO_ERROR) << native;
  return file;
}

Scratch::Scratch() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X's, so the string
  // must be modifiable.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorvak-dedupe-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
  // Links in the temporary path are resolved here, so the paths built from root_ contain none.
  // canonical throws when the directory was not made.
  root_ = fs::canonical(pattern);
  fs::create_directories(tree());
  fs::create_directories(home());
  ::setenv("HOME", home().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("ZORVAK_DELETE");
  // This replaces the whole drive table, so drives from an earlier test are gone.
  const auto errors = os2::replaceDriveTable({"C=" + tree().string()});
  EXPECT_TRUE(errors.empty());
}

// Builds the table anew with C: first, so a second call replaces the drives of the first. Two
// directories become D: and E:, and the letters up to Z: have room for 23.
void Scratch::useDrives(const std::vector<fs::path>& more) const {
  std::vector<std::string> entries = {"C=" + tree().string()};
  char letter = 'D';
  for (const fs::path& directory : more)
    entries.push_back(std::string(1, letter++) + "=" + directory.string());
  const auto errors = os2::replaceDriveTable(entries);
  EXPECT_TRUE(errors.empty());
}

Scratch::~Scratch() {
  std::error_code ignored;  // best effort: a failing test may leave odd modes behind
  // A directory without owner permissions would refuse the removal of its entries. The iterator
  // yields a directory before it descends, so the permissions are added in time. Links are passed
  // over, because changing permissions would reach their target.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

Mount Mount::tmpfs(const fs::path& directory) {
  Mount mount;
  mount.directory_ = directory;
  fs::create_directories(directory);
  // Failure is not reported to the test framework here: the object comes back unmounted with a
  // reason, and the caller decides to skip.
  if (::geteuid() != 0) {
    mount.reason_ = "mounting a tmpfs needs root";
  } else if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=64m") != 0) {
    mount.reason_ = std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
  } else {
    mount.mounted_ = true;
  }
  return mount;
}

Mount Mount::image(const fs::path& directory, const std::string& mkfs, int megabytes) {
  Mount mount;
  mount.directory_ = directory;
  fs::create_directories(directory);
  // The image lies beside the directory, as vol.img next to vol, because the mount hides whatever
  // is inside it.
  const fs::path image = directory.parent_path() / (directory.filename().string() + ".img");
  // "mkfs.xfs -q" gives "mkfs.xfs"; without a space, find returns npos and the whole string is
  // taken.
  const std::string tool = mkfs.substr(0, mkfs.find(' '));
  if (::geteuid() != 0) {
    mount.reason_ = "a loop mount needs root";
  } else if (!fs::exists("/dev/loop-control")) {
    mount.reason_ = "no loop devices on this machine";
  } else if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
    mount.reason_ = tool + " is not installed (scripts/deps installs it)";
  } else {
    // truncate makes a sparse file of the wanted size. The mkfs text stays unquoted so that the
    // shell splits off its options, while the paths are quoted.
    const std::string make = "truncate -s " + std::to_string(megabytes) + "M " +
                             shellQuoted(image) + " && " + mkfs + " " + shellQuoted(image) +
                             " >/dev/null 2>&1";
    const std::string attach =
        "mount -o loop " + shellQuoted(image) + " " + shellQuoted(directory) + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      mount.reason_ = tool + " could not make an image";
    } else if (std::system(attach.c_str()) != 0) {
      mount.reason_ = "the image could not be mounted through a loop device";
    } else {
      mount.mounted_ = true;
    }
  }
  return mount;
}

Mount::Mount(Mount&& other) noexcept
    : directory_(std::move(other.directory_)),
      mounted_(other.mounted_),
      reason_(std::move(other.reason_)) {
  // Without this both objects would unmount the directory, the moved-from one as soon as it is
  // destroyed.
  other.mounted_ = false;
}

Mount::~Mount() {
  // A lazy unmount frees the loop device as soon as nothing holds the file system.
  if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
}

}  // namespace testing_dedupe
