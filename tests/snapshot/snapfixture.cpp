#include "tests/snapshot/snapfixture.h"

#include <sys/xattr.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "settings/settings.h"

namespace snaptest {

void SnapWork::SetUp() {
  WorkDrives::SetUp();
  // The settings are global and would carry over from one test to the next. Zeroing them turns
  // every switch off until a test sets it.
  std::memset(&cfg, 0, sizeof cfg);
  std::snprintf(locwpath, sizeof locwpath, "W:");
}

std::vector<std::string> SnapWork::worklines(const std::string& name) const {
  std::vector<std::string> out;
  std::istringstream in(readwork(name));
  // Empty lines are kept, and a last line without a line feed counts too, so the result does not
  // show whether the text ended with one.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string lines(const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

// Copies the record as it lies in memory, padding included, so two records give equal strings only
// if all their bytes agree.
std::string bytesof(const PackRec& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string le32(LONG value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

DesktopEnvironment::DesktopEnvironment(const std::filesystem::path& root, bool makedesktop)
    : root_(root) {
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
    const char* value = std::getenv(name);
    // An unset variable is stored as no value, which the destructor tells apart from an empty one:
    // it removes the first and restores the second.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(userapps());
  std::filesystem::create_directories(systemapps());
  if (makedesktop) std::filesystem::create_directories(desktop());
  // The desktop is named here even when it was not created, which is how a test gets a configured
  // desktop that is missing.
  std::ofstream(root / "config" / "user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"" << desktop().string() << "\"\n";
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
}

DesktopEnvironment::~DesktopEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

LargeAttributeDirectory::LargeAttributeDirectory(const std::filesystem::path& temporary) {
  for (const std::filesystem::path& base : {temporary, std::filesystem::path("/dev/shm")}) {
    std::string pattern = (base / "zorvak-eas-XXXXXX").string();
    // mkdtemp() writes the final name over the X's in place, so pattern holds the real path from
    // here on.
    if (::mkdtemp(pattern.data()) == nullptr) continue;
    // Many file systems refuse an attribute value of 64 KiB, so the directory is kept only if one
    // can really be stored. If neither base allows it, path_ stays empty.
    const std::string probe = std::string(65536, 'p');
    if (::setxattr(pattern.c_str(), "user.probe", probe.data(), probe.size(), 0) == 0) {
      ::removexattr(pattern.c_str(), "user.probe");
      path_ = pattern;
      return;
    }
    std::filesystem::remove_all(pattern);
  }
}

LargeAttributeDirectory::~LargeAttributeDirectory() {
  // With an error code, remove_all() reports a failure without throwing, which a destructor must
  // not do.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool keepsuserattributes(const std::filesystem::path& path) {
  if (::setxattr(path.c_str(), "user.zorvak.probe", "1", 1, 0) != 0) return false;
  ::removexattr(path.c_str(), "user.zorvak.probe");
  return true;
}

void setattribute(const std::filesystem::path& path, const std::string& name,
                  const std::string& value) {
  // A failed assertion leaves only this function; the calling test runs on, although it is marked
  // as failed.
  ASSERT_EQ(::setxattr(path.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0), 0)
      << path;
}

}  // namespace snaptest
