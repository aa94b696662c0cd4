/*
 * Keeps the process-wide registry behind the help calls: registered help tables, live help
 * instances and the application windows tied to them, all under one mutex. Creating an instance
 * resolves its table, loads its library and makes an object window, whose handle becomes the
 * instance's key. Help messages reaching that window look the instance up and pass its text to the
 * display. Tables given by resource id must be registered before the instance is created.
 */
#include "os2/help/help.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "os2/help/helplibrary.h"
#include "os2/pm/driver.h"

namespace {

constexpr PCSZ kInstanceClass = "#HelpInstance";

struct HelpInstance {
  os2::help::HelpLibrary library;
  std::string windowTitle;
  PHELPTABLE table = nullptr;
};

struct HelpManager {
  // Guards the three maps below. It is not recursive, so resolveTable must be called without it
  // held.
  std::mutex lock;
  std::map<std::pair<HMODULE, USHORT>, PHELPTABLE> tables;
  std::map<HWND, HelpInstance> instances;
  std::map<HWND, HWND> associations;  // application window -> help instance
};

// Built on first use, so tables can be registered even from static initialisers of other files.
HelpManager& manager() {
  static HelpManager instance;
  return instance;
}

// Id 5 arrives as 0xFFFF0005. The shift rules out a real 64-bit address whose low half merely
// looks the same, such as 0x7F12FFFF0005.
bool isResourceId(PHELPTABLE table) {
  return (reinterpret_cast<std::uintptr_t>(table) & 0xFFFF0000u) == 0xFFFF0000u &&
         (reinterpret_cast<std::uintptr_t>(table) >> 32) == 0;
}

// Real pointers and null pass through unchanged; null for a non-null argument therefore means an
// unregistered id, which WinCreateHelpInstance reports.
PHELPTABLE resolveTable(HMODULE hmod, PHELPTABLE table) {
  if (table == nullptr || !isResourceId(table)) return table;
  auto id = static_cast<USHORT>(reinterpret_cast<std::uintptr_t>(table) & 0xFFFFu);
  HelpManager& help = manager();
  std::lock_guard guard(help.lock);
  auto found = help.tables.find({hmod, id});
  return found == help.tables.end() ? nullptr : found->second;
}

// The contents: every panel of the library, in id order, with its title.
void showContents(const HelpInstance& instance) {
  std::string text;
  for (const auto& [id, panel] : instance.library.panels) {
    if (!text.empty()) text += "\n";
    text += panel.title + "\n" + std::string(panel.title.size(), '=') + "\n\n" + panel.text;
  }
  display::showHelp(instance.windowTitle, "Contents", text);
}

// An unknown panel id falls back to the contents, and the sender still gets 0.
void showPanel(const HelpInstance& instance, unsigned id) {
  auto found = instance.library.panels.find(id);
  if (found == instance.library.panels.end()) {
    showContents(instance);
    return;
  }
  display::showHelp(instance.windowTitle, found->second.title, found->second.text);
}

MRESULT helpInstanceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != HM_HELP_CONTENTS && msg != HM_HELP_INDEX && msg != HM_DISPLAY_HELP)
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
  // Copied so that the display is called without the lock, and a concurrent destroy cannot free
  // the panels being shown.
  HelpInstance copy;
  {
    HelpManager& help = manager();
    std::lock_guard guard(help.lock);
    auto found = help.instances.find(hwnd);
    if (found == help.instances.end()) return MRFROMLONG(HMERR_INVALID_HELP_INSTANCE_HDL);
    copy = found->second;
  }
  if (msg == HM_DISPLAY_HELP)
    showPanel(copy, SHORT1FROMMP(mp1));
  else
    showContents(copy);
  return MRFROMLONG(0);
}

}  // namespace

void registerHelpTable(HMODULE hmod, USHORT id, PHELPTABLE table) {
  HelpManager& help = manager();
  std::lock_guard guard(help.lock);
  // Registering the same pair again replaces the table; instances already created keep the pointer
  // they resolved.
  help.tables[{hmod, id}] = table;
}

HWND WinCreateHelpInstance(HAB hab, PHELPINIT init) {
  // A structure that is too short is left unwritten, so no error code is reported for it.
  if (init == nullptr || init->cb < sizeof(HELPINIT)) return NULLHANDLE;
  init->ulReturnCode = 0;

  PHELPTABLE table = resolveTable(init->hmodHelpTableModule, init->phtHelpTable);
  if (init->phtHelpTable != nullptr && table == nullptr) {
    init->ulReturnCode = HMERR_HELPTABLE_UNDEFINE;
    return NULLHANDLE;
  }
  // Looked up separately from loading so that a missing file and an unreadable one give different
  // codes.
  if (init->pszHelpLibraryName == nullptr || !os2::help::findHelpFile(init->pszHelpLibraryName)) {
    init->ulReturnCode = HMERR_OPEN_LIB_FILE;
    return NULLHANDLE;
  }
  auto library = os2::help::loadHelpLibrary(init->pszHelpLibraryName);
  if (!library) {
    init->ulReturnCode = HMERR_READ_LIB_FILE;
    return NULLHANDLE;
  }

  WinRegisterClass(hab, kInstanceClass, helpInstanceProc, 0, 0);
  HWND hwnd = WinCreateWindow(HWND_OBJECT, kInstanceClass, nullptr, 0, 0, 0, 0, 0, NULLHANDLE,
                              HWND_TOP, 0, nullptr, nullptr);
  if (hwnd == NULLHANDLE) {
    init->ulReturnCode = HMERR_LOAD_DLL;
    return NULLHANDLE;
  }
  HelpManager& help = manager();
  std::lock_guard guard(help.lock);
  help.instances[hwnd] =
      HelpInstance{std::move(*library),
                   init->pszHelpWindowTitle != nullptr ? init->pszHelpWindowTitle : "Help", table};
  return hwnd;
}

BOOL WinDestroyHelpInstance(HWND hwndHelpInstance) {
  {
    HelpManager& help = manager();
    std::lock_guard guard(help.lock);
    if (help.instances.erase(hwndHelpInstance) == 0) return FALSE;
    // Drops every association with the instance, so WinQueryHelpInstance cannot return a dead
    // handle.
    for (auto it = help.associations.begin(); it != help.associations.end();)
      it = it->second == hwndHelpInstance ? help.associations.erase(it) : std::next(it);
  }
  WinDestroyWindow(hwndHelpInstance);
  return TRUE;
}

BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp) {
  HelpManager& help = manager();
  std::lock_guard guard(help.lock);
  if (hwndHelpInstance == NULLHANDLE) {
    help.associations.erase(hwndApp);
    return TRUE;
  }
  // An unknown instance leaves the window's existing association in place.
  if (help.instances.count(hwndHelpInstance) == 0) return FALSE;
  help.associations[hwndApp] = hwndHelpInstance;
  return TRUE;
}

HWND WinQueryHelpInstance(HWND hwndApp) {
  HelpManager& help = manager();
  std::lock_guard guard(help.lock);
  auto found = help.associations.find(hwndApp);
  return found == help.associations.end() ? NULLHANDLE : found->second;
}
