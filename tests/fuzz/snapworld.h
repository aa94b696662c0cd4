// The snapshot fuzz targets' world: a scratch directory of their own (fuzzsupport.h) as drive
// W:, the work directory, where the readers find their inputs and leave their outputs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os2/dos/drives.h"
#include "settings/settings.h"
#include "tests/fuzz/fuzzsupport.h"

namespace snapfuzz {

struct World {
  std::string work;
  explicit World(const char* purpose) : work(fuzzsupport::scratchdirectory(purpose)) {
    if (!os2::replaceDriveTable({"W=" + work}).empty()) std::abort();
    std::snprintf(ptemp, sizeof ptemp, "W:");
    std::snprintf(locwpath, sizeof locwpath, "W:");
  }
  void write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
    fuzzsupport::writefile(work + "/" + name, data, size);
  }
};

}  // namespace snapfuzz
