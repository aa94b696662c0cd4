// The display's input, carried to the owner thread in order.
#include "os2/pm/input.h"

#include "os2/pm/internal.h"

namespace pm::detail {

void answerBox(HWND hwnd, ULONG mbid);

namespace {

// Under the lock: a disabled window, or one inside a disabled window, takes no input.
bool takesInputLocked(State& s, const Window* window) {
  while (window) {
    if (window->style & WS_DISABLED) return false;
    window = findLocked(s, window->parent);
  }
  return true;
}

// Under the lock: the window when it exists, is of this kind and takes input.
Window* findKindLocked(State& s, HWND hwnd, view::WindowKind kind) {
  Window* window = findLocked(s, hwnd);
  return window && window->kind == kind && takesInputLocked(s, window) ? window : nullptr;
}

bool post(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinPostMsg(hwnd, msg, mp1, mp2) != FALSE;
}

}  // namespace

// The receiving half of the calls below: it carries out the WM_INPUT_* messages they posted. Input
// that has an ordinary message of its own, such as WM_CHAR or MLM_SETSEL, does not come through
// here.
void performInput(const QMSG& qmsg) {
  switch (qmsg.msg) {
    case WM_INPUT_CHECKCLICK: clickButton(qmsg.hwnd); break;
    case WM_INPUT_EMPHASIS: {
      PRECORDCORE record = nullptr;
      {
        // The lock covers only the lookup and is released before WinSendMsg, which runs window
        // procedures that may need it themselves.
        State& s = state();
        std::lock_guard held(s.lock);
        Window* window = findLocked(s, qmsg.hwnd);
        if (window && window->container) {
          record = recordBySerialLocked(*window->container, LONGFROMMP(qmsg.mp1));
        }
      }
      // The row may have gone since the user clicked it; then nothing happens.
      if (record) WinSendMsg(qmsg.hwnd, CM_SETRECORDEMPHASIS, record, qmsg.mp2);
      break;
    }
    case WM_INPUT_ANSWER: answerBox(qmsg.hwnd, LONGFROMMP(qmsg.mp1)); break;
    case WM_INPUT_SIZE:
      // SWP_SIZE alone makes the zero position arguments count for nothing; the move below
      // likewise passes a zero size with SWP_MOVE.
      WinSetWindowPos(qmsg.hwnd, 0, 0, 0, static_cast<LONG>(LONGFROMMP(qmsg.mp1)),
                      static_cast<LONG>(LONGFROMMP(qmsg.mp2)), SWP_SIZE);
      break;
    case WM_INPUT_MOVE:
      WinSetWindowPos(qmsg.hwnd, 0, static_cast<LONG>(LONGFROMMP(qmsg.mp1)),
                      static_cast<LONG>(LONGFROMMP(qmsg.mp2)), 0, 0, SWP_MOVE);
      break;
    default:  // WM_INPUT_WAKE only makes a modal loop look again
      break;
  }
}

}  // namespace pm::detail

using namespace pm::detail;

namespace pm::input {

// The id must be in the frame's own menu, otherwise nothing is posted. A frame without a client
// gets the command itself.
bool chooseMenuItem(HWND frame, USHORT id) {
  HWND target = 0;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findKindLocked(s, frame, view::WindowKind::frame);
    if (!window || !window->menu) return false;
    bool known = false;
    for (const MenuItemTemplate& item : window->menu->items) known = known || item.id == id;
    if (!known) return false;
    target = window->client ? window->client : frame;
  }
  return post(target, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
}

// Push and user buttons post their message to the owner and fail without one. Other buttons post
// to themselves, because their check state has to change on the owner's thread, where performInput
// calls clickButton.
bool pressButton(HWND button) {
  ULONG style = 0;
  ULONG id = 0;
  HWND owner = 0;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findKindLocked(s, button, view::WindowKind::button);
    if (!window || (window->style & WS_DISABLED)) return false;
    style = window->style;
    id = window->id;
    owner = window->owner;
  }
  ULONG kind = style & BS_PRIMARYSTYLES;
  if (kind == BS_PUSHBUTTON || kind == BS_USERBUTTON) {
    // The command goes straight to the owner's queue, behind what the user did before.
    ULONG msg = (style & BS_SYSCOMMAND) ? WM_SYSCOMMAND : (style & BS_HELP) ? WM_HELP : WM_COMMAND;
    return owner && post(owner, msg, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
  }
  return post(button, WM_INPUT_CHECKCLICK, nullptr, nullptr);
}

// Looks the window up without findKindLocked because two kinds are accepted, frames and message
// boxes. For a dialog the message reaches WinDefDlgProc, which turns it into DID_CANCEL.
bool closeWindow(HWND frame) {
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, frame);
    if (!window || !takesInputLocked(s, window) ||
        (window->kind != view::WindowKind::frame && window->kind != view::WindowKind::messageBox)) {
      return false;
    }
  }
  return post(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
}

bool pressEscape(HWND hwnd) { return pressKey(hwnd, VK_ESC); }

// Works for a window of any kind. KC_KEYUP is not set, so WinDefDlgProc takes it as a press, and
// no release follows. The zero beside the key means no character.
bool pressKey(HWND hwnd, USHORT virtualKey) {
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, hwnd);
    if (!window || !takesInputLocked(s, window)) return false;
  }
  return post(hwnd, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, virtualKey));
}

bool sizeWindow(HWND frame, LONG cx, LONG cy) {
  // A zero size is let through; only negative ones are refused.
  if (cx < 0 || cy < 0) return false;
  return post(frame, WM_INPUT_SIZE, MPFROMLONG(cx), MPFROMLONG(cy));
}

// Negative coordinates are allowed, since a frame may lie partly outside its parent.
bool moveWindow(HWND frame, LONG x, LONG y) {
  return post(frame, WM_INPUT_MOVE, MPFROMLONG(x), MPFROMLONG(y));
}

// Equal anchor and cursor select nothing and just place the caret.
bool setMleSelection(HWND mle, IPT anchor, IPT cursor) {
  {
    State& s = state();
    std::lock_guard held(s.lock);
    if (!findKindLocked(s, mle, view::WindowKind::mle)) return false;
  }
  return post(mle, MLM_SETSEL, MPFROMLONG(anchor), MPFROMLONG(cursor));
}

// Posts one WM_CHAR per byte: "a\nb" becomes the character a, the key VK_NEWLINE and the character
// b. Empty text succeeds without posting. If a post fails halfway, the characters before it stay
// queued.
bool typeIntoMle(HWND mle, std::string_view text) {
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findKindLocked(s, mle, view::WindowKind::mle);
    if (!window || window->mle->readOnly || (window->style & WS_DISABLED)) return false;
  }
  for (char c : text) {
    bool ok =
        c == '\n'
            ? post(mle, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, VK_NEWLINE))
            : post(mle, WM_CHAR, MPFROMSHORT(KC_CHAR), MPFROM2SHORT(static_cast<UCHAR>(c), 0));
    if (!ok) return false;
  }
  return true;
}

// The record pointer serves only as a search key here, so an unknown one is refused without being
// read. A record that is allocated but not inserted is refused too.
bool setRecordEmphasis(HWND container, PRECORDCORE record, bool on, ULONG emphasis) {
  ULONG serial = 0;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findKindLocked(s, container, view::WindowKind::container);
    if (!window) return false;
    auto found = window->container->blocks.find(record);
    if (found == window->container->blocks.end() || !found->second.inserted) return false;
    // The message carries the serial instead of the pointer, because the record may be freed
    // before the message is handled; performInput then finds no row and does nothing.
    serial = found->second.serial;
  }
  // The second parameter already has the layout of CM_SETRECORDEMPHASIS, on or off first and the
  // attributes second, so performInput hands it on unchanged.
  return post(container, WM_INPUT_EMPHASIS, MPFROMLONG(static_cast<LONG>(serial)),
              MPFROM2SHORT(on ? TRUE : FALSE, static_cast<LONG>(emphasis)));
}

// Accepts only a button the box really has: a box with just MBID_OK refuses MBID_CANCEL. The
// answer takes effect when performInput passes it to answerBox.
bool answerMessageBox(HWND box, ULONG mbid) {
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findKindLocked(s, box, view::WindowKind::messageBox);
    if (!window) return false;
    const auto& buttons = window->messageBox->buttons;
    if (std::find(buttons.begin(), buttons.end(), mbid) == buttons.end()) return false;
  }
  return post(box, WM_INPUT_ANSWER, MPFROMLONG(static_cast<LONG>(mbid)), nullptr);
}

}  // namespace pm::input
