// The registry of dialog templates and menus.
#include <map>
#include <mutex>
#include <utility>

#include "os2/pm/resources.h"

namespace pm {
namespace {

// One mutex guards both maps. The key pairs module with id, so the same id can stand in two
// modules, and a dialog and a menu may share one.
struct Registry {
  std::mutex lock;
  std::map<std::pair<HMODULE, ULONG>, DialogTemplate> dialogs;
  std::map<std::pair<HMODULE, ULONG>, MenuTemplate> menus;
};

Registry& registry() {
  static Registry* instance = new Registry;  // outlives every thread that may look things up
  return *instance;
}

}  // namespace

void registerDialogTemplate(HMODULE hmod, DialogTemplate dialog) {
  Registry& r = registry();
  std::lock_guard held(r.lock);
  ULONG id = dialog.id;
  r.dialogs[{hmod, id}] = std::move(dialog);
}

void registerMenuTemplate(HMODULE hmod, MenuTemplate menu) {
  Registry& r = registry();
  std::lock_guard held(r.lock);
  ULONG id = menu.id;
  r.menus[{hmod, id}] = std::move(menu);
}

// Hands back a copy made while the lock is held, so a template registered later under the same key
// leaves the caller's copy as it was. An unknown key gives nullopt.
std::optional<DialogTemplate> findDialogTemplate(HMODULE hmod, ULONG id) {
  Registry& r = registry();
  std::lock_guard held(r.lock);
  auto found = r.dialogs.find({hmod, id});
  if (found == r.dialogs.end()) return std::nullopt;
  return found->second;
}

std::optional<MenuTemplate> findMenuTemplate(HMODULE hmod, ULONG id) {
  Registry& r = registry();
  std::lock_guard held(r.lock);
  auto found = r.menus.find({hmod, id});
  if (found == r.menus.end()) return std::nullopt;
  return found->second;
}

}  // namespace pm
