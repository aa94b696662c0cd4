// The setting that makes crt::remove move a user's file to the Trash instead of removing it.
#include "os2/dos/removesetting.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>

#include "os2/dos/layer.h"

namespace os2 {

namespace {

struct RemoveSetting {
  bool trash = false;
  std::vector<std::string> errors;
};

std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

RemoveSetting settingOf(const std::string& value, const std::string& source) {
  if (value == "trash") return {true, {}};
  if (value == "remove") return {false, {}};
  return {false, {source + ": \"" + value + "\" is neither trash nor remove; files are removed"}};
}

RemoveSetting readRemoveSetting() {
  if (const char* env = std::getenv("ZORVAK_DELETE"); env && *env)
    return settingOf(trimmed(env), "ZORVAK_DELETE");
  const auto path = layer::userConfigFile("delete");
  if (!path) return {};
  std::ifstream file(*path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    const std::string value = trimmed(line);
    if (!value.empty()) return settingOf(value, *path);
  }
  return {};
}

// Process-wide, as a platform's own settings are (ZORVAK_DELETE or the delete file, read
// from the environment and the user's configuration, which are the process's): crt::remove
// asks it wherever it is called, and no stage of the program holds it.
std::mutex settingMutex;
std::optional<bool> movesToTrash;  // guarded by settingMutex; read on first use

}  // namespace

bool removeMovesToTrash() {
  std::lock_guard lock(settingMutex);
  if (!movesToTrash) {
    const RemoveSetting setting = readRemoveSetting();
    for (const auto& error : setting.errors) std::fprintf(stderr, "zorvak: %s\n", error.c_str());
    movesToTrash = setting.trash;
  }
  return *movesToTrash;
}

std::vector<std::string> reloadRemoveSetting() {
  RemoveSetting setting = readRemoveSetting();
  std::lock_guard lock(settingMutex);
  movesToTrash = setting.trash;
  return std::move(setting.errors);
}

}  // namespace os2
