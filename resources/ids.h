// Resource, command and control ids shared by the action bar, the dialog templates, the
// help table and the code.
#pragma once

#include "os2/os2def.h"

// The main window: frame, action bar, icon and help window id.
constexpr ULONG ID_MAINWINDOW = 50;
constexpr ULONG ID_LOGPANE = 40;

// Action bar commands; 308 (the date listing) has no menu item.
constexpr USHORT CMD_DUPSBYNAME = 600;
constexpr USHORT CMD_DUPSBYCONTENT = 900;
constexpr USHORT CMD_OPTIONS = 706;
constexpr USHORT CMD_HELP = 651;
constexpr USHORT CMD_EXIT = 700;
constexpr USHORT CMD_DATEDLIST = 308;

// Options dialog.
constexpr ULONG DLG_OPTIONS = 706;
constexpr ULONG IDT_INCLUDE = 113;
constexpr ULONG IDB_DRIVES = 115;
constexpr ULONG IDC_IDLETIME = 708;

// Select Drives dialog.
constexpr ULONG DLG_DRIVES = 300;
constexpr ULONG IDT_AVAILABLE = 301;
constexpr ULONG IDT_SELECTED = 302;
constexpr ULONG IDM_AVAILABLE = 303;
constexpr ULONG IDM_SELECTED = 304;
constexpr ULONG IDB_DELETEDRIVE = 305;
constexpr ULONG IDB_ADDDRIVE = 306;

// The Help push button of every dialog.
constexpr ULONG IDB_HELP = 404;

// Results dialogs: by name, by content, by date.
constexpr ULONG DLG_DUPNAME = 600;
constexpr ULONG DLG_DUPCONT = 900;
constexpr ULONG DLG_DATED = 400;
constexpr ULONG IDC_DUPNAMECNR = 602;
constexpr ULONG IDC_DUPCONTCNR = 901;
constexpr ULONG IDC_DATEDCNR = 401;
constexpr ULONG IDB_NEXTGROUP = 402;
constexpr ULONG IDB_DELETE = 405;
constexpr ULONG IDB_PREVGROUP = 406;

// Help table and panels.
constexpr USHORT ID_HELPTABLE = 601;
constexpr USHORT ID_HELPSUBTABLE = 50;
constexpr USHORT PANEL_MAIN = 50;
constexpr USHORT PANEL_OPTIONS = 3055;
constexpr USHORT ID_OPTIONSHELPITEM = 652;
