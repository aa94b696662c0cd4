// The Help Manager: help instances, help tables and the help library file.
//
// A help instance is a window of the thread that created it; HM_HELP_CONTENTS sent to it
// from any thread shows the library's contents in the help window, through the display.
#pragma once

#include "os2/pm/pm.h"

// A help subtable is a list of USHORTs: the number of words per item, then the items (item
// id, panel id, ...), ended by a 0.
using HELPSUBTABLE = USHORT;
using PHELPSUBTABLE = const HELPSUBTABLE*;

// One entry per application window; a table ends with an entry whose idAppWindow is 0.
struct HELPTABLE {
  USHORT idAppWindow;
  PHELPSUBTABLE phstHelpSubTable;
  USHORT idExtPanel;
};
using PHELPTABLE = const HELPTABLE*;

// A help table given by resource id: the id in the low 16 bits, 0xFFFF in the high 16 bits.
inline PHELPTABLE PHELPTABLEFROMID(USHORT id) {
  return reinterpret_cast<PHELPTABLE>(static_cast<std::uintptr_t>(0xFFFF0000u | id));
}

constexpr ULONG CMIC_HIDE_PANEL_ID = 0x0000;
constexpr ULONG CMIC_SHOW_PANEL_ID = 0x0001;

struct HELPINIT {
  ULONG cb;            // sizeof(HELPINIT)
  ULONG ulReturnCode;  // written by WinCreateHelpInstance: 0 or an HMERR_* code
  PCSZ pszTutorialName;
  PHELPTABLE phtHelpTable;
  HMODULE hmodHelpTableModule;
  HMODULE hmodAccelActionBarModule;
  ULONG idAccelTable;
  ULONG idActionBar;
  PCSZ pszHelpWindowTitle;
  ULONG fShowPanelId;
  PCSZ pszHelpLibraryName;
};
using PHELPINIT = HELPINIT*;

constexpr ULONG HMERR_NO_FRAME_WND_IN_CHAIN = 0x00001001;
constexpr ULONG HMERR_INVALID_ASSOC_APP_WND = 0x00001002;
constexpr ULONG HMERR_INVALID_DESTROY_HELP_INST = 0x00001005;
constexpr ULONG HMERR_NO_HELP_INST_IN_CHAIN = 0x00001006;
constexpr ULONG HMERR_INVALID_HELP_INSTANCE_HDL = 0x00001007;
constexpr ULONG HMERR_LOAD_DLL = 0x0000100A;
constexpr ULONG HMERR_HELPTABLE_UNDEFINE = 0x0000100B;
constexpr ULONG HMERR_OPEN_LIB_FILE = 0x0000100E;
constexpr ULONG HMERR_READ_LIB_FILE = 0x0000100F;

constexpr ULONG HM_DISPLAY_HELP = 0x0222;  // mp1 panel id (HM_RESOURCEID)
constexpr ULONG HM_HELP_INDEX = 0x0227;
// HM_HELP_CONTENTS (0x022B) is declared with the other messages in os2/pm.

// Makes a help instance on the calling thread. Fails (returns 0, with ulReturnCode set) when
// the help table is unknown or the help library is missing, unreadable or not a help
// library. The library is looked for in the current directory, then beside the program (see
// helpFilePlaces).
HWND WinCreateHelpInstance(HAB hab, PHELPINIT phinitHMInitStructure);
BOOL WinDestroyHelpInstance(HWND hwndHelpInstance);
BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp);
HWND WinQueryHelpInstance(HWND hwndApp);

// Registers a help table of the program's resources under hmod and id, for help tables given
// with PHELPTABLEFROMID. The table must outlive every help instance (static data).
void registerHelpTable(HMODULE hmod, USHORT id, PHELPTABLE table);
