// The program's resources as plain data: dialog templates and menus (action bars).
//
// The program's resource code (resources/) fills the registry once at start-up, before the
// first window is made, with pm::registerDialogTemplate and pm::registerMenuTemplate under
// module 0 (the program's own resources). WinDlgBox, WinLoadDlg and the FCF_MENU part of
// WinCreateStdWindow look templates up here by module and id. Registering an id again
// replaces the earlier template. The registry may be filled and read from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os2/pm/pmtypes.h"

namespace pm {

// One control of a dialog. Coordinates are dialog units relative to the dialog's lower left
// corner (x to the right, y upwards); a display converts them to pixels from its font's
// average character size (x * avgWidth / 4, y * height / 8). The headless display keeps 1:1.
struct DialogItemTemplate {
  PCSZ windowClass = nullptr;  // WC_STATIC, WC_BUTTON, WC_MLE, WC_CONTAINER or a class name
  ULONG id = 0;
  std::string text;
  SHORT x = 0;
  SHORT y = 0;
  SHORT cx = 0;
  SHORT cy = 0;
  ULONG style = 0;  // WS_* together with the class's own styles (BS_*, SS_*, MLS_*, CCS_*)
};

// A dialog: a frame window with the items as its children, in template order, which is
// also the tab order.
struct DialogTemplate {
  ULONG id = 0;
  std::string title;
  SHORT x = 0;  // dialog units relative to the parent (the desktop for every dialog here)
  SHORT y = 0;
  SHORT cx = 0;
  SHORT cy = 0;
  ULONG style = 0;       // WS_* and FS_* of the frame (FS_DLGBORDER ...)
  ULONG frameFlags = 0;  // FCF_TITLEBAR, FCF_SYSMENU ...
  std::vector<DialogItemTemplate> items;
};

// An action bar: top-level text items without submenus; choosing one sends WM_COMMAND with
// its id (source CMDSRC_MENU) to the frame's client.
struct MenuItemTemplate {
  USHORT id = 0;
  std::string text;
};

struct MenuTemplate {
  ULONG id = 0;
  std::vector<MenuItemTemplate> items;
};

void registerDialogTemplate(HMODULE hmod, DialogTemplate dialog);
void registerMenuTemplate(HMODULE hmod, MenuTemplate menu);
std::optional<DialogTemplate> findDialogTemplate(HMODULE hmod, ULONG id);
std::optional<MenuTemplate> findMenuTemplate(HMODULE hmod, ULONG id);

}  // namespace pm
