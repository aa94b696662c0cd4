// Input entry points: the only way a display driver (or the test robot) reports what the user
// did. Each call checks the target, posts the input to the queue of the thread that owns the
// window and returns at once; the owner's thread applies it when its loop reaches it, so the
// program sees the user's actions in the order they were made, among its other messages.
// Every call may come from any thread. A call returns false, and posts nothing, when the
// window does not exist, is not of the kind the input needs, is disabled or stands in a
// disabled window (a dialog's owner while the dialog runs), or, for typing, is read-only.
#pragma once

#include <string_view>

#include "os2/pm/pm.h"

namespace pm::input {

// Action bar: WM_COMMAND (id, CMDSRC_MENU) to the frame's client.
bool chooseMenuItem(HWND frame, USHORT id);
// A push button: WM_COMMAND (its id, CMDSRC_PUSHBUTTON) to its owner. A check box: the check
// state toggles (auto check box) and WM_CONTROL (id, BN_CLICKED) goes to the owner.
bool pressButton(HWND button);
// The system menu's Close: a standard window gets WM_SYSCOMMAND SC_CLOSE at its frame, so
// its client receives WM_CLOSE; a dialog is dismissed with DID_CANCEL through its procedure.
bool closeWindow(HWND frame);
// Escape pressed in a window: WM_CHAR (KC_VIRTUALKEY, VK_ESC) to it; a dialog takes it as
// DID_CANCEL.
bool pressEscape(HWND hwnd);
// Another key pressed in a window: WM_CHAR (KC_VIRTUALKEY, the VK_* key) to it. A container
// passes the keys it has no use for to its owner, so a dialog sees Delete pressed in its list.
bool pressKey(HWND hwnd, USHORT virtualKey);
// The user resized or moved a frame: WinSetWindowPos on the owner's thread, so the frame and
// its client get WM_SIZE.
bool sizeWindow(HWND frame, LONG cx, LONG cy);
bool moveWindow(HWND frame, LONG x, LONG y);

// MLE: a click or arrow key moving the caret, a drag selecting text.
bool setMleSelection(HWND mle, IPT anchor, IPT cursor);
// MLE: text typed at the caret, replacing the selection; the caret ends after it. A line
// break is a line feed. Refused for a read-only MLE.
bool typeIntoMle(HWND mle, std::string_view text);

// Container: the emphasis of one row changes (the driver turns clicks, ctrl-clicks and
// shift-clicks into these). The owner gets WM_CONTROL (id, CN_EMPHASIS).
bool setRecordEmphasis(HWND container, PRECORDCORE record, bool on, ULONG emphasis);

// A message box answered with one of its buttons (MBID_*).
bool answerMessageBox(HWND box, ULONG mbid);

}  // namespace pm::input
