// Message boxes: a window of the layer's own, answered by the display or the robot.
#include "os2/pm/internal.h"

namespace pm::detail {
namespace {

std::vector<ULONG> buttonsFor(ULONG style) {
  std::vector<ULONG> buttons;
  // Only the low four bits choose the button set; a value without a case of its own gets a single
  // OK.
  switch (style & 0x000F) {
    case MB_OKCANCEL: buttons = {MBID_OK, MBID_CANCEL}; break;
    case MB_RETRYCANCEL: buttons = {MBID_RETRY, MBID_CANCEL}; break;
    case MB_ABORTRETRYIGNORE: buttons = {MBID_ABORT, MBID_RETRY, MBID_IGNORE}; break;
    case MB_YESNO: buttons = {MBID_YES, MBID_NO}; break;
    case MB_YESNOCANCEL: buttons = {MBID_YES, MBID_NO, MBID_CANCEL}; break;
    case MB_CANCEL: buttons = {MBID_CANCEL}; break;
    case MB_ENTER: buttons = {MBID_ENTER}; break;
    case MB_ENTERCANCEL: buttons = {MBID_ENTER, MBID_CANCEL}; break;
    default: buttons = {MBID_OK}; break;
  }
  // Help goes last, so front() in escapeAnswer is a real answer whenever the box has one.
  if (style & MB_HELP) buttons.push_back(MBID_HELP);
  return buttons;
}

// The answer Escape or Close gives: Cancel when the box has it, else its only button.
ULONG escapeAnswer(const MessageBoxModel& box) {
  for (ULONG id : box.buttons) {
    if (id == MBID_CANCEL) return id;
  }
  // Help is not an answer and is not counted. OK with Help gives 2 - 1 = 1, so Escape means OK;
  // Yes and No give 2, so the result is 0 and Escape leaves the box open.
  std::size_t real = box.buttons.size() - ((box.style & MB_HELP) ? 1 : 0);
  return real == 1 ? box.buttons.front() : 0;
}

}  // namespace

// Records an answer; Help only asks the owner for help and leaves the box up.
void answerBox(HWND hwnd, ULONG mbid) {
  // Stays 0 unless Help was chosen, and so also decides whether a message is sent at the end.
  HWND owner = 0;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, hwnd);
    // The first answer wins: a later one, or one for a window that is gone or is no message box,
    // is dropped.
    if (!window || !window->messageBox || window->messageBox->answer != 0) return;
    MessageBoxModel& box = *window->messageBox;
    if (std::find(box.buttons.begin(), box.buttons.end(), mbid) == box.buttons.end()) return;
    if (mbid == MBID_HELP) {
      owner = window->owner;
    } else {
      box.answer = mbid;
      bumpLocked(s);
    }
  }
  // Sent after the lock is released, because the owner's procedure may call functions that take
  // it.
  if (owner) WinSendMsg(owner, WM_HELP, MPFROMSHORT(MBID_HELP), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
}

MRESULT messageBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CHAR: {
      USHORT flags = SHORT1FROMMP(mp1);
      // Only the press counts; reacting to the release too would handle one keystroke twice.
      if (!(flags & KC_KEYUP) && (flags & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_ESC) {
        ULONG answer = 0;
        {
          State& s = state();
          std::lock_guard held(s.lock);
          Window* window = findLocked(s, hwnd);
          if (window && window->messageBox) answer = escapeAnswer(*window->messageBox);
        }
        // The answer was fetched in its own locked block because answerBox takes the lock itself.
        if (answer) answerBox(hwnd, answer);
        // Escape counts as handled even when the box has no answer for it.
        return MRFROMLONG(TRUE);
      }
      return nullptr;
    }
    case WM_SYSCOMMAND:
      if (SHORT1FROMMP(mp1) == SC_CLOSE) {
        // Closing is replayed as an Escape press, with KC_VIRTUALKEY set and KC_KEYUP clear to
        // pass the test above, so both follow the same rule.
        return messageBoxProc(hwnd, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, VK_ESC));
      }
      return nullptr;
    default: return nullptr;
  }
}

}  // namespace pm::detail

using namespace pm::detail;

namespace {

// The modal loop: the thread keeps serving its windows until the box is answered. The answer,
// or MBID_ERROR when the box went unanswered or WM_QUIT came first (it is posted again).
ULONG waitForAnswer(HWND hwnd) {
  State& s = state();
  HAB hab = WinQueryAnchorBlock(hwnd);
  for (;;) {
    {
      std::lock_guard held(s.lock);
      Window* window = findLocked(s, hwnd);
      if (!window) return MBID_ERROR;
      if (window->messageBox->answer != 0) return window->messageBox->answer;
    }
    QMSG qmsg{};
    if (!WinGetMsg(hab, &qmsg, 0, 0, 0)) {
      WinPostMsg(0, WM_QUIT, qmsg.mp1, qmsg.mp2);
      return MBID_ERROR;
    }
    WinDispatchMsg(hab, &qmsg);
  }
}

}  // namespace

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle) {
  State& s = state();
  HWND hwnd = 0;
  // The owner takes no input from before the box shows until it is answered: a second command
  // to it (a Delete pressed again behind its own question) would run inside the box's loop.
  DisabledOwner disabled(hwndOwner);
  {
    std::lock_guard held(s.lock);
    std::shared_ptr<Queue> queue = currentQueueLocked(s);
    if (!queue) return MBID_ERROR;
    auto window = std::make_unique<Window>();
    hwnd = s.nextWindow++;
    window->handle = hwnd;
    window->parent = HWND_DESKTOP;
    (void)hwndParent;  // a box always stands on the desktop
    window->owner = findLocked(s, hwndOwner) ? hwndOwner : 0;
    window->queue = queue;
    window->kind = pm::view::WindowKind::messageBox;
    window->className = "#2";
    window->proc = messageBoxProc;
    window->style = WS_VISIBLE;
    window->id = idWindow;
    window->text = pszCaption ? pszCaption : "Error";
    window->messageBox = std::make_unique<MessageBoxModel>();
    window->messageBox->title = window->text;
    window->messageBox->text = pszText ? pszText : "";
    window->messageBox->style = flStyle;
    window->messageBox->buttons = buttonsFor(flStyle);
    s.topLevel.push_back(hwnd);
    s.windows[hwnd] = std::move(window);
    bumpLocked(s);
  }
  if (auto d = driver()) {
    d->windowCreated(hwnd);
    d->messageBoxOpened(hwnd);
  }
  const ULONG answer = waitForAnswer(hwnd);
  if (auto d = driver()) d->messageBoxClosed(hwnd);
  WinDestroyWindow(hwnd);
  return answer;
}
