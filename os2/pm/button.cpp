// Push buttons, check boxes and static text.
#include "os2/pm/internal.h"

namespace pm::detail {

// Buttons keep their check state in the shared window state, which is read and changed under its
// lock. buttonProc hands check messages to setCheck and queryCheck, and a click to clickButton. A
// click works from a copy of the style, id and owner, so no lock is held when the owner is told,
// and the automatic kinds store their new state before that. Static text has no behaviour of its
// own.
MRESULT staticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

namespace {

struct ButtonFacts {
  ULONG style = 0;
  ULONG id = 0;
  HWND owner = 0;
};

std::optional<ButtonFacts> buttonFacts(HWND hwnd) {
  State& s = state();
  std::lock_guard held(s.lock);
  Window* window = findLocked(s, hwnd);
  if (!window || !window->button) return std::nullopt;
  return ButtonFacts{window->style, window->id, window->owner};
}

USHORT setCheck(HWND hwnd, USHORT newState) {
  USHORT previous = 0;
  bool changed = false;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, hwnd);
    if (!window || !window->button) return 0;
    ULONG kind = window->style & BS_PRIMARYSTYLES;
    if (kind == BS_PUSHBUTTON || kind == BS_USERBUTTON) return 0;  // never checked
    bool threeState = kind == BS_3STATE || kind == BS_AUTO3STATE;
    // A state out of range becomes 1, not the nearest limit: 5 on a three-state button and 2 on a
    // two-state one both store 1.
    if (newState > (threeState ? 2 : 1)) newState = 1;
    previous = window->button->checkState;
    changed = previous != newState;
    window->button->checkState = newState;
    bumpLocked(s);
  }
  // The driver is called after the lock is released, and only when the state differs from the
  // previous one.
  if (changed) {
    if (auto d = driver()) d->buttonChanged(hwnd);
  }
  return previous;
}

USHORT queryCheck(HWND hwnd) {
  State& s = state();
  std::lock_guard held(s.lock);
  Window* window = findLocked(s, hwnd);
  return window && window->button ? window->button->checkState : 0;
}

}  // namespace

// A click on a button, on its owner thread: what the user's press and BM_CLICK both do.
void clickButton(HWND hwnd) {
  std::optional<ButtonFacts> facts = buttonFacts(hwnd);
  if (!facts || (facts->style & WS_DISABLED)) return;
  ULONG kind = facts->style & BS_PRIMARYSTYLES;
  if (kind == BS_PUSHBUTTON || kind == BS_USERBUTTON) {
    USHORT command = (facts->style & BS_SYSCOMMAND) ? WM_SYSCOMMAND : WM_COMMAND;
    if (facts->style & BS_HELP) command = WM_HELP;
    // Push button commands are posted, so the click returns before the owner handles them. The
    // WM_CONTROL below is sent, and the owner can already query the new state.
    if (facts->owner) {
      WinPostMsg(facts->owner, command, MPFROMSHORT(facts->id),
                 MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
    }
    return;
  }
  if (kind == BS_AUTOCHECKBOX) {
    setCheck(hwnd, queryCheck(hwnd) ? 0 : 1);
  } else if (kind == BS_AUTO3STATE) {
    // Steps through 0, 1, 2 and back: (2 + 1) % 3 = 0.
    setCheck(hwnd, static_cast<USHORT>((queryCheck(hwnd) + 1) % 3));
  } else if (kind == BS_AUTORADIOBUTTON) {
    setCheck(hwnd, 1);
  }
  if (facts->owner) {
    WinSendMsg(facts->owner, WM_CONTROL, MPFROM2SHORT(facts->id, BN_CLICKED), MPFROMHWND(hwnd));
  }
}

MRESULT buttonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case BM_SETCHECK: return MRFROMSHORT(setCheck(hwnd, SHORT1FROMMP(mp1)));
    case BM_QUERYCHECK: return MRFROMSHORT(queryCheck(hwnd));
    case BM_CLICK: clickButton(hwnd); return nullptr;
    case BM_QUERYHILITE: return nullptr;
    case BM_SETHILITE:
    case BM_SETDEFAULT: return MRFROMLONG(TRUE);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace pm::detail
