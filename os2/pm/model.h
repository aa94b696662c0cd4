// A read-only view of the window system's model for display drivers and the test robot.
//
// pm's model (windows, texts, MLE contents and carets, check states, container records and
// their emphasis, message boxes) is the truth; a display shows it. Every function here may be
// called from any thread, the display's own included, at any time: each returns a copy taken
// under pm's lock, consistent in itself. A handle that no longer exists gives std::nullopt or
// an empty result. Nothing here ever runs a window procedure.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os2/pm/pm.h"

namespace pm::view {

enum class WindowKind {
  frame,   // a standard window's frame or a dialog's frame
  client,  // a window of a class the program registered
  staticControl,
  button,
  mle,
  container,
  messageBox,
  other,  // a help instance or any other class
};

struct WindowView {
  HWND hwnd = 0;
  HWND parent = 0;  // HWND_DESKTOP for top-level windows
  HWND owner = 0;
  HMQ queue = 0;  // the queue of the thread that owns it
  WindowKind kind = WindowKind::other;
  std::string className;  // registered name; "#3", "#10"... for the preregistered classes
  ULONG id = 0;
  std::string text;  // title, button text, static text; an MLE's text is in MleView
  LONG x = 0;        // relative to the parent, origin bottom left, in pixels
  LONG y = 0;
  LONG cx = 0;
  LONG cy = 0;
  ULONG style = 0;
  bool visible = false;  // WS_VISIBLE of the window itself
  bool enabled = true;
  bool isDialog = false;       // made from a dialog template; Close and Escape give DID_CANCEL
  ULONG frameFlags = 0;        // FCF_* of a frame
  std::vector<HWND> children;  // in creation order (a dialog's: template order)
};

struct ButtonView {
  ULONG style = 0;  // BS_* in the low bits
  USHORT checkState = 0;
};

struct MleView {
  std::string text;  // a line feed per line end
  IPT anchor = 0;
  IPT cursor = 0;
  IPT firstChar = 0;
  LONG textColor = CLR_DEFAULT;
  LONG backColor = CLR_DEFAULT;
  bool readOnly = false;
  bool wordWrap = false;
};

struct ColumnView {
  std::string title;
  ULONG flData = 0;
  ULONG flTitle = 0;
  ULONG cxWidth = 0;
};

// A row as the container last read it (insertion or CM_INVALIDATERECORD), one text per
// column: CFA_STRING as it stands, CFA_ULONG in decimal, CFA_DATE as YYYY-MM-DD, CFA_TIME as
// HH:MM:SS.
struct RowView {
  PRECORDCORE record = nullptr;  // identity of the row for the input calls
  ULONG flRecordAttr = 0;        // CRA_SELECTED ...
  std::vector<std::string> cells;
};

struct ContainerView {
  std::string title;
  ULONG flWindowAttr = 0;
  std::vector<ColumnView> columns;  // in order
  LONG lastLeftColumn = -1;         // index of CNRINFO.pFieldInfoLast, -1 when not split
  LONG splitBar = 0;                // xVertSplitbar in pixels
  std::vector<RowView> rows;        // in item order
};

struct MessageBoxView {
  HWND hwnd = 0;
  HWND owner = 0;
  HMQ queue = 0;  // the queue of the thread that waits for the answer
  std::string title;
  std::string text;
  ULONG style = 0;
  std::vector<ULONG> buttons;  // MBID_* in the order shown
};

std::vector<HWND> topLevelWindows();  // the desktop's children in creation order
std::optional<WindowView> window(HWND hwnd);
std::optional<MenuTemplate> actionBar(HWND frame);  // the frame's FCF_MENU items
std::optional<ButtonView> button(HWND hwnd);
std::optional<MleView> mle(HWND hwnd);
std::optional<ContainerView> container(HWND hwnd);
std::vector<MessageBoxView> messageBoxes();  // open boxes, oldest first
std::optional<MessageBoxView> messageBox(HWND hwnd);

// Waits until predicate() holds, re-testing it after every change of the model and every
// change of a queue's idle state; false when timeout passes first. The predicate runs on the
// waiting thread without pm's lock and may call the functions above.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

// A queue is idle while its thread waits for a message (in WinGetMsg, a dialog's or a
// message box's modal loop) and nothing is queued or being sent to it. Waits until the queue
// is idle; false on timeout, true at once when the queue no longer exists.
bool waitForIdle(HMQ hmq, std::chrono::milliseconds timeout);
bool isIdle(HMQ hmq);
// Messages posted or sent to the queue that its thread has not taken yet (0 for no queue).
std::size_t pendingMessages(HMQ hmq);

}  // namespace pm::view
