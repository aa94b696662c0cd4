// What the snapshot tests share: the work drives of the pipeline tests, reading and writing
// raw work files, and whether the temporary directory keeps user extended attributes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scan/packrec.h"
#include "settings/settings.h"
#include "tests/pipeline/workdrives.h"

namespace snaptest {

class SnapWork : public testwork::WorkDrives {
 protected:
  void SetUp() override;
  std::string read(const std::string& name) const { return readwork(name); }
  void write(const std::string& name, const std::string& bytes) const { writework(name, bytes); }
  std::vector<std::string> worklines(const std::string& name) const;
};

// The comparison's companions (the settings comparison, difference packing, the desktop
// list): one suite over their three files.
class Options : public SnapWork {
 protected:
  void writesettings(const char* name, const CFG& settings) {
    write(name, std::string(reinterpret_cast<const char*>(&settings), sizeof settings));
  }
};

std::string lines(const std::vector<std::string>& each);  // joined, a line feed after each
std::string bytesof(const PackRec& record);
std::string le32(LONG value);

// Points the desktop and the installed applications at directories below `root` for the
// scope: root/desktop (made when `makedesktop`), root/data/applications and
// root/system/applications.
class DesktopEnvironment {
 public:
  DesktopEnvironment(const std::filesystem::path& root, bool makedesktop);
  ~DesktopEnvironment();
  std::filesystem::path desktop() const { return root_ / "desktop"; }
  std::filesystem::path userapps() const { return root_ / "data" / "applications"; }
  std::filesystem::path systemapps() const { return root_ / "system" / "applications"; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A directory of the test's own where a 64 KiB attribute value can be stored: the temporary
// directory when its file system takes one, else one made in /dev/shm; empty when neither.
class LargeAttributeDirectory {
 public:
  explicit LargeAttributeDirectory(const std::filesystem::path& temporary);
  ~LargeAttributeDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// True when `path` can carry a user extended attribute (set and removed again).
bool keepsuserattributes(const std::filesystem::path& path);
void setattribute(const std::filesystem::path& path, const std::string& name,
                  const std::string& value);

}  // namespace snaptest
