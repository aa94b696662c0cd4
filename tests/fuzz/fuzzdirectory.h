// A fuzz target's own temporary directory: made once, set as the current directory and as
// drive W:, the work directory, and removed when the process ends. Nothing is written
// elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "os2/dos/drives.h"
#include "settings/settings.h"

namespace fuzzing {

inline std::filesystem::path& fuzzroot() {
  static std::filesystem::path root;
  return root;
}

inline void removefuzzroot() {
  std::error_code ignored;
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(fuzzroot(), ignored);
}

// Call first in every input; sets everything up on the first call.
inline void enterfuzzdirectory() {
  if (!fuzzroot().empty()) return;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorvak-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  fuzzroot() = std::filesystem::canonical(pattern);
  std::filesystem::current_path(fuzzroot());
  std::atexit(removefuzzroot);
  if (!os2::replaceDriveTable({"W=" + fuzzroot().string()}).empty()) std::abort();
  std::snprintf(ptemp, sizeof ptemp, "W:");
  std::snprintf(locwpath, sizeof locwpath, "W:");
}

inline void writeinput(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen((fuzzroot() / name).c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace fuzzing
