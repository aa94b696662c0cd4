/*
 * Keeps a process-wide table of icon images keyed by module handle and resource id, guarded by a
 * mutex of its own.
 */
#include "os2/pm/icons.h"

#include <map>
#include <mutex>
#include <utility>

namespace pm {
namespace {

struct IconRegistry {
  std::mutex lock;
  std::map<std::pair<HMODULE, ULONG>, std::vector<std::string>> icons;
};

IconRegistry& registry() {
  static IconRegistry instance;
  return instance;
}

}  // namespace

void registerIcon(HMODULE hmod, ULONG id, std::vector<std::string> xpmLines) {
  IconRegistry& icons = registry();
  std::lock_guard guard(icons.lock);
  // Registering the same pair again replaces the earlier image.
  icons.icons[{hmod, id}] = std::move(xpmLines);
}

std::optional<std::vector<std::string>> findIcon(HMODULE hmod, ULONG id) {
  IconRegistry& icons = registry();
  std::lock_guard guard(icons.lock);
  auto found = icons.icons.find({hmod, id});
  if (found == icons.icons.end()) return std::nullopt;
  // The copy is made while the lock is still held.
  return found->second;
}

}  // namespace pm
