/*
 * Builds the program's menu, dialog, help and icon data as plain values in code and registers each
 * under its numeric id. The builder functions only return values, so the order among them is free;
 * registerresources() makes the calls that hand the results over. The dialogs are looked at again
 * by id at run time, so an id here must agree with the one the dialog code asks for.
 */
#include "resources/resources.h"

#include <string>
#include <utility>
#include <vector>

#include "os2/help/help.h"
#include "os2/pm/icons.h"
#include "os2/pm/pm.h"
#include "resources/icon.h"
#include "resources/ids.h"

namespace {

constexpr ULONG kButton = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr ULONG kStatic = WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP;
// FS_DLGBORDER gives a border that cannot be dragged, so the fixed item positions below never need
// a new layout.
constexpr ULONG kDialogFrame = WS_VISIBLE | FS_DLGBORDER;
constexpr ULONG kDialogFrameFlags = FCF_TITLEBAR | FCF_SYSMENU;

pm::DialogItemTemplate item(PCSZ windowClass, ULONG id, std::string text, SHORT x, SHORT y,
                            SHORT cx, SHORT cy, ULONG style) {
  return pm::DialogItemTemplate{windowClass, id, std::move(text), x, y, cx, cy, style};
}

// The templates read as tables: one item a line, in the order of the dialog.
// clang-format off
pm::MenuTemplate actionBar() {
  return pm::MenuTemplate{ID_MAINWINDOW,
                          {{CMD_DUPSBYNAME, "Dups_By_Name"},
                           {CMD_DUPSBYCONTENT, "Dups_By_Content"},
                           {CMD_OPTIONS, "Options"},
                           {CMD_HELP, "Help"},
                           {CMD_EXIT, "Exit"}}};
}

// Positions are in dialog units from the lower left corner, as Presentation Manager counts them:
// the buttons at y 7 are the bottom row, and "Include" at y 53 with height 12 ends at 65, inside
// the height of 73.
pm::DialogTemplate optionsDialog() {
  return pm::DialogTemplate{
      DLG_OPTIONS, "Options", 58, 59, 222, 73, kDialogFrame, kDialogFrameFlags,
      {item(WC_STATIC, IDT_INCLUDE, "Include", 10, 53, 107, 12, kStatic),
       item(WC_BUTTON, IDB_DRIVES, "Drives...", 10, 36, 79, 15, kButton),
       item(WC_BUTTON, DID_OK, "OK", 16, 7, 40, 14, kButton),
       item(WC_BUTTON, DID_CANCEL, "Cancel", 85, 7, 40, 14, kButton),
       item(WC_BUTTON, IDB_HELP, "Help", 162, 7, 40, 14, kButton),
       item(WC_BUTTON, IDC_IDLETIME, "Idle Time Priority", 115, 56, 86, 11,
            WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX)}};
}

pm::DialogTemplate drivesDialog() {
  // Both multi-line fields share this style, so the two drive lists look and scroll alike.
  constexpr ULONG list =
      WS_VISIBLE | WS_GROUP | WS_TABSTOP | MLS_BORDER | MLS_VSCROLL | MLS_WORDWRAP;
  return pm::DialogTemplate{
      DLG_DRIVES, "Select Drives", 12, 5, 230, 127, kDialogFrame, kDialogFrameFlags,
      {item(WC_STATIC, IDT_AVAILABLE, "Available Drives", 12, 104, 102, 10, kStatic),
       item(WC_STATIC, IDT_SELECTED, "Selected Drives", 132, 104, 98, 10, kStatic),
       item(WC_MLE, IDM_AVAILABLE, "", 12, 25, 62, 74, list),
       item(WC_MLE, IDM_SELECTED, "", 132, 26, 61, 74, list),
       item(WC_BUTTON, DID_OK, "Save", 95, 3, 40, 14, kButton),
       item(WC_BUTTON, DID_CANCEL, "Cancel", 142, 3, 40, 14, kButton),
       item(WC_BUTTON, IDB_HELP, "Help", 187, 3, 40, 14, kButton),
       item(WC_BUTTON, IDB_DELETEDRIVE, "Delete", 48, 3, 40, 14, kButton),
       item(WC_BUTTON, IDB_ADDDRIVE, "Add", 1, 3, 40, 14, kButton)}};
}

// The three results dialogs differ only in their dialog and container ids.
pm::DialogTemplate resultsDialog(ULONG dialogId, ULONG containerId) {
  // The container spans y 18 to 218, the full height, above buttons that end at y 16.
  // CCS_MINIRECORDCORE must stay: the rows begin with a MINIRECORDCORE, and insertrow() sizes its
  // extra bytes from that. CCS_MULTIPLESEL lets Delete find several selected rows in one walk.
  return pm::DialogTemplate{
      dialogId, "Zorvak", 17, -83, 434, 218,
      WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER, kDialogFrameFlags,
      {item(WC_CONTAINER, containerId, "", 0, 18, 434, 200,
            WS_VISIBLE | WS_GROUP | WS_TABSTOP | CCS_MULTIPLESEL | CCS_READONLY |
                CCS_MINIRECORDCORE),
       item(WC_BUTTON, IDB_NEXTGROUP, "Next Group", 4, 2, 66, 14, kButton),
       item(WC_BUTTON, IDB_DELETE, "Delete", 201, 2, 40, 14, kButton),
       item(WC_BUTTON, IDB_HELP, "Help", 385, 2, 40, 14, kButton),
       item(WC_BUTTON, DID_OK, "Done", 298, 2, 40, 14, kButton),
       item(WC_BUTTON, IDB_PREVGROUP, "Prev Group", 105, 2, 64, 14, kButton)}};
}

// Help subtable 50: two words per item; the Help buttons (404) show the main panel, item 652
// the Options panel.
constexpr USHORT kHelpSubtable[] = {2, IDB_HELP, PANEL_MAIN, ID_OPTIONSHELPITEM, PANEL_OPTIONS, 0};

// The zero entry ends the table. Static storage keeps the table and the subtable it points to
// valid after registration returns.
constexpr HELPTABLE kHelpTable[] = {
    {static_cast<USHORT>(ID_MAINWINDOW), kHelpSubtable, PANEL_MAIN},
    {0, nullptr, 0},
};

// Copies 40 strings: the header, 7 colours and 32 pixel rows. Adding a colour or row means
// changing the header's counts too.
std::vector<std::string> iconImage() {
  return {std::begin(kZorvakIconXpm), std::end(kZorvakIconXpm)};
}
// clang-format on

}  // namespace

void registerresources() {
  pm::registerMenuTemplate(0, actionBar());
  pm::registerDialogTemplate(0, optionsDialog());
  pm::registerDialogTemplate(0, drivesDialog());
  // Each dialog id goes with the container id that its ResultsDialog in results.cpp names; with a
  // wrong pair WinWindowFromID would find no container to fill.
  pm::registerDialogTemplate(0, resultsDialog(DLG_DUPNAME, IDC_DUPNAMECNR));
  pm::registerDialogTemplate(0, resultsDialog(DLG_DUPCONT, IDC_DUPCONTCNR));
  pm::registerDialogTemplate(0, resultsDialog(DLG_DATED, IDC_DATEDCNR));
  registerHelpTable(0, ID_HELPTABLE, kHelpTable);
  pm::registerIcon(0, ID_MAINWINDOW, iconImage());
}
