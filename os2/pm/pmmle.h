// The multi-line entry field (WC_MLE).
//
// Text is a sequence of characters in which a line feed ends a line and counts as one
// character (MLFIE_NOTRANS; the only format used here: carriage returns are ordinary
// characters). Offsets (IPT) run from 0 to the text length. Lines are counted from 0; a text
// ending in a line feed has an empty last line after it. The selection is an anchor and a
// cursor (the caret); both 0 in a new MLE. A read-only MLE refuses typing (the user) but not
// the program's messages. Word wrap changes nothing in the line arithmetic here: lines are the
// text's own lines. The messages may be sent from any thread; they run on the MLE's own.
#pragma once

#include "os2/pm/pmwin.h"

using IPT = LONG;
using PIPT = IPT*;

constexpr ULONG MLS_WORDWRAP = 0x00000001;
constexpr ULONG MLS_BORDER = 0x00000002;
constexpr ULONG MLS_VSCROLL = 0x00000004;
constexpr ULONG MLS_HSCROLL = 0x00000008;
constexpr ULONG MLS_READONLY = 0x00000010;
constexpr ULONG MLS_IGNORETAB = 0x00000020;
constexpr ULONG MLS_DISABLEUNDO = 0x00000040;

// Import / export formats (MLM_FORMAT).
constexpr ULONG MLFIE_CFTEXT = 0;
constexpr ULONG MLFIE_NOTRANS = 1;
constexpr ULONG MLFIE_WINFMT = 2;

// MLM_QUERYSEL choices.
constexpr ULONG MLFQS_MINMAXSEL = 0;  // result MRFROM2SHORT(min, max)
constexpr ULONG MLFQS_MINSEL = 1;
constexpr ULONG MLFQS_MAXSEL = 2;
constexpr ULONG MLFQS_ANCHORSEL = 3;
constexpr ULONG MLFQS_CURSORSEL = 4;

// Notifications (WM_CONTROL to the owner, high half of mp1).
constexpr USHORT MLN_OVERFLOW = 0x0001;
constexpr USHORT MLN_CHANGE = 0x0007;
constexpr USHORT MLN_SETFOCUS = 0x0008;
constexpr USHORT MLN_KILLFOCUS = 0x0009;

// Messages. Parameters as on the platform; where a result is a count or offset it is LONG.
constexpr ULONG MLM_SETTEXTLIMIT = 0x01B0;  // mp1 limit
constexpr ULONG MLM_QUERYTEXTLIMIT = 0x01B1;
constexpr ULONG MLM_SETWRAP = 0x01B4;  // mp1 BOOL
constexpr ULONG MLM_QUERYWRAP = 0x01B5;
constexpr ULONG MLM_SETREADONLY = 0x01B8;  // mp1 BOOL; result the previous state
constexpr ULONG MLM_QUERYREADONLY = 0x01B9;
constexpr ULONG MLM_QUERYCHANGED = 0x01BA;
constexpr ULONG MLM_SETCHANGED = 0x01BB;
constexpr ULONG MLM_QUERYLINECOUNT = 0x01BC;  // result: lines, the empty last line included
// mp1 line (-1: the caret's line); result the offset of the line's first character, or the
// text length for a line past the end.
constexpr ULONG MLM_CHARFROMLINE = 0x01BD;
// mp1 offset (-1: the caret); result the number of the line holding it.
constexpr ULONG MLM_LINEFROMCHAR = 0x01BE;
constexpr ULONG MLM_QUERYLINELENGTH = 0x01BF;  // mp1 offset; characters of its line, no break
constexpr ULONG MLM_QUERYTEXTLENGTH = 0x01C0;  // result characters, a line break counting one
constexpr ULONG MLM_FORMAT = 0x01C1;           // mp1 MLFIE_*
// mp1 buffer, mp2 its size in bytes: the buffer MLM_IMPORT reads and MLM_EXPORT writes.
constexpr ULONG MLM_SETIMPORTEXPORT = 0x01C2;
// mp1 PIPT insertion point, mp2 byte count (at most the buffer size): inserts that many bytes
// of the import buffer at *mp1 (clamped to the text), advances *mp1 past them, returns the
// count inserted. The caret and selection stay on their text: when they lay at or after the
// point they move along by the count.
constexpr ULONG MLM_IMPORT = 0x01C3;
// mp1 PIPT start, mp2 PULONG count: copies up to *mp2 characters (at most the buffer size)
// into the export buffer, advances *mp1, subtracts from *mp2, returns the count copied.
constexpr ULONG MLM_EXPORT = 0x01C4;
constexpr ULONG MLM_DELETE = 0x01C6;  // mp1 start, mp2 count; result the count deleted
// mp1 offset; result the characters from the offset to the end of its line, the line break
// included; 0 on the empty last line.
constexpr ULONG MLM_QUERYFORMATLINELENGTH = 0x01C7;
constexpr ULONG MLM_QUERYFORMATTEXTLENGTH = 0x01C8;  // mp1 start, mp2 count
constexpr ULONG MLM_INSERT = 0x01C9;        // mp1 PCSZ: replaces the selection, caret after it
constexpr ULONG MLM_SETSEL = 0x01CA;        // mp1 anchor, mp2 cursor (clamped to the text)
constexpr ULONG MLM_QUERYSEL = 0x01CB;      // mp1 MLFQS_*
constexpr ULONG MLM_QUERYSELTEXT = 0x01CC;  // mp1 buffer (NUL-terminated); result count
constexpr ULONG MLM_QUERYUNDO = 0x01CD;
constexpr ULONG MLM_UNDO = 0x01CE;
constexpr ULONG MLM_RESETUNDO = 0x01CF;
constexpr ULONG MLM_SETTEXTCOLOR = 0x01D2;  // mp1 colour (CLR_*)
constexpr ULONG MLM_QUERYTEXTCOLOR = 0x01D3;
constexpr ULONG MLM_SETBACKCOLOR = 0x01D4;  // mp1 colour (CLR_*)
constexpr ULONG MLM_QUERYBACKCOLOR = 0x01D5;
constexpr ULONG MLM_QUERYFIRSTCHAR = 0x01D6;
constexpr ULONG MLM_SETFIRSTCHAR = 0x01D7;  // mp1 offset: the first character shown
constexpr ULONG MLM_CUT = 0x01D8;
constexpr ULONG MLM_COPY = 0x01D9;
constexpr ULONG MLM_PASTE = 0x01DA;
constexpr ULONG MLM_CLEAR = 0x01DB;
constexpr ULONG MLM_ENABLEREFRESH = 0x01DC;
constexpr ULONG MLM_DISABLEREFRESH = 0x01DD;

// Colours (indexes of the default colour table).
constexpr LONG CLR_DEFAULT = -3;
constexpr LONG CLR_WHITE = -2;
constexpr LONG CLR_BLACK = -1;
constexpr LONG CLR_BACKGROUND = 0;
constexpr LONG CLR_BLUE = 1;
constexpr LONG CLR_RED = 2;
constexpr LONG CLR_PINK = 3;
constexpr LONG CLR_GREEN = 4;
constexpr LONG CLR_CYAN = 5;
constexpr LONG CLR_YELLOW = 6;
constexpr LONG CLR_NEUTRAL = 7;
constexpr LONG CLR_DARKGRAY = 8;
constexpr LONG CLR_DARKBLUE = 9;
constexpr LONG CLR_DARKRED = 10;
constexpr LONG CLR_DARKPINK = 11;
constexpr LONG CLR_DARKGREEN = 12;
constexpr LONG CLR_DARKCYAN = 13;
constexpr LONG CLR_BROWN = 14;
constexpr LONG CLR_PALEGRAY = 15;
