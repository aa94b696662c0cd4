// Window classes, windows, frames, positions and texts.
#include <algorithm>
#include <cstring>
#include <utility>

#include "os2/pm/internal.h"

namespace pm::detail {
namespace {

// A built-in window class. Callers name it either by atom, a number passed in place of a string
// address, or by the text in name.
struct Preregistered {
  std::uintptr_t atom;
  const char* name;
  view::WindowKind kind;
  PFNWP proc;
};

MRESULT otherControlProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Each name is the low half of the atom in decimal: 0xFFFF000A is "#10" and 0xFFFF0025 is "#37".
const Preregistered kPreregistered[] = {
    {0xFFFF0001, "#1", view::WindowKind::frame, frameProc},
    {0xFFFF0003, "#3", view::WindowKind::button, buttonProc},
    {0xFFFF0004, "#4", view::WindowKind::other, otherControlProc},
    {0xFFFF0005, "#5", view::WindowKind::staticControl, staticProc},
    {0xFFFF0009, "#9", view::WindowKind::other, otherControlProc},
    {0xFFFF000A, "#10", view::WindowKind::mle, mleProc},
    {0xFFFF0025, "#37", view::WindowKind::container, containerProc},
};

// Compares the pointer's value before anything reads through it, since an atom is not the address
// of a string. The caller must rule out null.
const Preregistered* findPreregistered(PCSZ windowClass) {
  auto atom = reinterpret_cast<std::uintptr_t>(windowClass);
  for (const auto& entry : kPreregistered) {
    if (entry.atom == atom) return &entry;
  }
  // An atom outside the table, such as 0xFFFF0007, must not reach strcmp, which would read from
  // that address.
  if ((atom >> 16) == 0xFFFF) return nullptr;
  // "#10" written out names the same class.
  for (const auto& entry : kPreregistered) {
    if (std::strcmp(windowClass, entry.name) == 0) return &entry;
  }
  return nullptr;
}

void notifyCreated(HWND hwnd) {
  if (auto d = driver()) d->windowCreated(hwnd);
}

// The kind, class name, procedure and class data of a new window of windowClass; false when
// no such class is registered.
bool takeClassLocked(const State& s, Window& window, PCSZ windowClass) {
  // Built-in classes come first; WinRegisterClass refuses their names, so a program's class cannot
  // hide behind one.
  if (const Preregistered* pre = findPreregistered(windowClass)) {
    window.kind = pre->kind;
    window.className = pre->name;
    window.proc = pre->proc;
    return true;
  }
  auto found = s.classes.find(windowClass);
  if (found == s.classes.end()) return false;
  // The class data is copied into the window, so registering the class again changes only windows
  // made later.
  window.kind = view::WindowKind::client;
  window.className = found->second.name;
  window.proc = found->second.proc;
  window.classStyle = found->second.style;
  window.windowData = found->second.windowData;
  return true;
}

// What a new window takes from the request as it is: owner, style, id, text, position, size,
// frame, dialog and menu.
void takeRequest(Window& window, const CreateRequest& request) {
  // The desktop as owner is stored as 0, the same as no owner.
  window.owner = request.owner == HWND_DESKTOP ? 0 : request.owner;
  window.style = request.style;
  window.id = request.id;
  window.text = request.text ? request.text : "";
  window.x = request.x;
  window.y = request.y;
  // Negative sizes become 0, as in WinSetWindowPos.
  window.cx = std::max<LONG>(0, request.cx);
  window.cy = std::max<LONG>(0, request.cy);
  window.frameFlags = request.frameFlags;
  window.isDialog = request.isDialog;
  window.menu = request.menu;
}

// The model of a control: a button's check state, an MLE's text (the window's text moves
// into it), a container's records.
void makeControlModel(Window& window) {
  // Needs takeRequest to have run, because the MLE takes its style bits and its text from the
  // window.
  switch (window.kind) {
    case view::WindowKind::button: window.button = std::make_unique<ButtonModel>(); break;
    case view::WindowKind::mle:
      window.mle = std::make_unique<MleModel>();
      window.mle->readOnly = (window.style & MLS_READONLY) != 0;
      window.mle->wordWrap = (window.style & MLS_WORDWRAP) != 0;
      window.mle->text = window.text;
      // From now on the text lives in the MLE model alone; WinSetWindowText and the text queries
      // look there first.
      window.text.clear();
      break;
    case view::WindowKind::container: window.container = std::make_unique<ContainerModel>(); break;
    default: break;
  }
}

// What WM_CREATE carries of the request.
CREATESTRUCT createStruct(const CreateRequest& request) {
  // Carries the request's own values, before takeRequest's changes: a null text stays null and a
  // negative size stays negative. The pointers are the caller's, so a procedure must copy what it
  // wants to keep.
  CREATESTRUCT create{};
  create.pPresParams = request.presParams;
  create.pCtlData = request.ctlData;
  create.id = request.id;
  create.hwndInsertBehind = request.insertBehind;
  create.hwndOwner = request.owner;
  create.cx = request.cx;
  create.cy = request.cy;
  create.x = request.x;
  create.y = request.y;
  create.flStyle = request.style;
  create.pszText = request.text;
  create.pszClass = request.windowClass;
  create.hwndParent = request.parent;
  return create;
}

}  // namespace

bool isPreregisteredClass(PCSZ windowClass) {
  return windowClass && findPreregistered(windowClass) != nullptr;
}

// Puts the window into the model under the lock, then runs WM_CREATE without it, and tells the
// driver last. The calling thread becomes the owner through its queue. Returns 0 when the class,
// the queue or the parent is missing, or when WM_CREATE refuses.
HWND createWindow(const CreateRequest& request) {
  if (!request.windowClass) return 0;
  State& s = state();
  HWND hwnd = 0;
  {
    std::lock_guard held(s.lock);
    std::shared_ptr<Queue> queue = currentQueueLocked(s);
    if (!queue) return 0;  // a thread needs a message queue to own windows
    bool topLevel =
        request.parent == HWND_DESKTOP || request.parent == HWND_OBJECT || request.parent == 0;
    Window* parent = topLevel ? nullptr : findLocked(s, request.parent);
    if (!topLevel && !parent) return 0;

    auto window = std::make_unique<Window>();
    // Checked before a handle is taken or a list is changed, so an unknown class leaves the model
    // as it was.
    if (!takeClassLocked(s, *window, request.windowClass)) return 0;
    hwnd = s.nextWindow++;
    window->handle = hwnd;
    window->parent = topLevel ? HWND_DESKTOP : request.parent;
    window->queue = queue;
    takeRequest(*window, request);
    makeControlModel(*window);
    // Sibling lists run from bottom to top: the front is the lowest window and the back the
    // highest.
    std::vector<HWND>& siblings = topLevel ? s.topLevel : parent->children;
    if (request.insertBehind == HWND_BOTTOM) {
      siblings.insert(siblings.begin(), hwnd);
    } else {
      siblings.push_back(hwnd);
    }
    // Registered before WM_CREATE, so the procedure can already query its window, set its data and
    // create children in it.
    s.windows[hwnd] = std::move(window);
    bumpLocked(s);
  }

  CREATESTRUCT create = createStruct(request);
  // Called directly, as this thread owns the window. The control data goes in the first parameter
  // and the creation data in the second.
  MRESULT refused = callWindowProc(hwnd, WM_CREATE, request.ctlData, &create);
  // Any non-zero answer refuses the window; destroying it also takes the children that WM_CREATE
  // made.
  if (refused != nullptr) {
    WinDestroyWindow(hwnd);
    return 0;
  }
  // Comes after WM_CREATE, so the driver hears of children made there before it hears of their
  // parent.
  notifyCreated(hwnd);
  return hwnd;
}

MRESULT frameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_SIZE: {
      HWND client = 0;
      ULONG flags = 0;
      // Only copies values out; WinSetWindowPos below takes the lock itself and so cannot be
      // called from inside this function.
      withWindow(hwnd, false, [&](Window& frame) {
        client = frame.client;
        flags = frame.frameFlags;
        return true;
      });
      if (client != 0) {
        // The client fills what the frame's insets leave. With insets of 4 at the left, right and
        // bottom and 24 at the top, a 640 by 480 frame gives a client of 632 by 452 at (4, 4).
        RECTL insets = frameInsets(flags);
        LONG cx = SHORT1FROMMP(mp2);
        LONG cy = SHORT2FROMMP(mp2);
        WinSetWindowPos(client, 0, insets.xLeft, insets.yBottom,
                        std::max<LONG>(0, cx - insets.xLeft - insets.xRight),
                        std::max<LONG>(0, cy - insets.yBottom - insets.yTop), SWP_SIZE | SWP_MOVE);
      }
      return nullptr;
    }
    case WM_SYSCOMMAND:
      // The client hears of the close first and may decline it. A frame without a client gets
      // WM_CLOSE itself, which the default procedure turns into WM_QUIT.
      if (SHORT1FROMMP(mp1) == SC_CLOSE) {
        HWND client = WinWindowFromID(hwnd, FID_CLIENT);
        WinSendMsg(client ? client : hwnd, WM_CLOSE, nullptr, nullptr);
        return nullptr;
      }
      return nullptr;
    case WM_COMMAND:
    case WM_CONTROL:
    case WM_HELP: {
      // A frame passes what its parts report on to its client.
      HWND client = WinWindowFromID(hwnd, FID_CLIENT);
      return client ? WinSendMsg(client, msg, mp1, mp2) : nullptr;
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace pm::detail

using namespace pm::detail;

BOOL WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
  // Both forms of a built-in name are refused, atom and text.
  if (!pszClassName || !pfnWndProc || isPreregisteredClass(pszClassName)) return FALSE;
  State& s = state();
  std::lock_guard held(s.lock);
  // Makes the entry or reuses the one there, so registering a name again replaces its class.
  ClassInfo& info = s.classes[pszClassName];
  info.name = pszClassName;
  info.proc = pfnWndProc;
  info.style = flStyle;
  info.windowData = cbWindowData;
  return TRUE;
}

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM) {
  switch (msg) {
    // Closing ends the message loop through WM_QUIT and does not destroy the window; that is left
    // to the program.
    case WM_CLOSE: WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr); return nullptr;
    case WM_SYSCOMMAND:
      // Sent rather than handled here, so the window's own procedure gets the chance to treat
      // WM_CLOSE differently.
      if (SHORT1FROMMP(mp1) == SC_CLOSE) WinSendMsg(hwnd, WM_CLOSE, nullptr, nullptr);
      return nullptr;
    default: return nullptr;
  }
}

// Returns the procedure that was in place, which the new one calls for whatever it does not handle
// itself. A null procedure changes nothing, and a null return also stands for a missing window.
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
  if (!pfnwp) return nullptr;
  return withWindow(hwnd, PFNWP{nullptr},
                    [&](Window& window) { return std::exchange(window.proc, pfnwp); });
}

HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams) {
  CreateRequest request;
  request.parent = hwndParent;
  request.windowClass = pszClass;
  request.text = pszName;
  request.style = flStyle;
  request.x = x;
  request.y = y;
  request.cx = cx;
  request.cy = cy;
  request.owner = hwndOwner;
  request.insertBehind = hwndInsertBehind;
  request.id = id;
  request.ctlData = pCtlData;
  request.presParams = pPresParams;
  return createWindow(request);
}

// Makes a frame and, when a client class is given, a client inside it. The resource id serves both
// as the frame's window id and as the id of its menu template.
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        PHWND phwndClient) {
  // Cleared first, so every early return leaves the caller with no client.
  if (phwndClient) *phwndClient = 0;
  ULONG flags = pflCreateFlags ? *pflCreateFlags : 0;
  CreateRequest request;
  request.parent = hwndParent;
  request.windowClass = WC_FRAME;
  request.text = pszTitle;
  request.style = flStyle;
  request.id = idResources;
  request.frameFlags = flags;
  // Looked up before any window exists, so a missing menu leaves nothing to undo.
  if (flags & FCF_MENU) {
    request.menu = pm::findMenuTemplate(hmod, idResources);
    if (!request.menu) return 0;  // the action bar resource is missing
  }
  HWND frame = createWindow(request);
  if (frame == 0) return 0;
  if (pszClientClass) {
    RECTL insets = frameInsets(flags);
    // Starts with no size; the frame's WM_SIZE gives it one. FID_CLIENT is the id by which
    // frameProc finds it for commands and closing.
    HWND client =
        WinCreateWindow(frame, pszClientClass, nullptr, styleClient, insets.xLeft, insets.yBottom,
                        0, 0, frame, HWND_TOP, FID_CLIENT, nullptr, nullptr);
    if (client == 0) {
      WinDestroyWindow(frame);
      return 0;
    }
    // Until this is set, frameProc finds no client to lay out on WM_SIZE.
    withWindow(frame, false, [&](Window& window) {
      window.client = client;
      return true;
    });
    if (phwndClient) *phwndClient = client;
  }
  // Must follow the recording of the client: the size change sends WM_SIZE to the frame, and that
  // is what sizes the client.
  if (flags & FCF_SHELLPOSITION) {
    // Where the shell puts a new window until the program places it.
    WinSetWindowPos(frame, 0, 32, 32, 640, 480, SWP_SIZE | SWP_MOVE);
  }
  return frame;
}

// Destroys children, then runs WM_DESTROY, then takes the window out of the model and tells the
// driver. The lock is dropped between these steps because procedures run in them, so the window is
// looked up again each time.
BOOL WinDestroyWindow(HWND hwnd) {
  State& s = state();
  std::vector<HWND> children;
  bool wasInModalLoop = false;
  std::shared_ptr<Queue> queue;
  bool alreadyGoing = false;
  const bool found = withWindow(hwnd, false, [&](Window& window) {
    // Marks the window, so a second call, for example from its own WM_DESTROY, returns at once
    // instead of recursing.
    alreadyGoing = std::exchange(window.destroying, true);
    // Copied, because each child erases itself from the live list.
    children = window.children;
    return true;
  });
  if (!found) return FALSE;
  if (alreadyGoing) return TRUE;
  for (HWND child : children) WinDestroyWindow(child);
  // The window is still in the model here, so its procedure can reach its data for the last time.
  WinSendMsg(hwnd, WM_DESTROY, nullptr, nullptr);
  {
    std::unique_lock held(s.lock);
    Window* window = findLocked(s, hwnd);
    // The window may have gone while its procedure ran, for example because its queue ended; the
    // work is then done.
    if (!window) return TRUE;
    // Children made during WM_DESTROY go with it.
    std::vector<HWND> late = window->children;
    if (!late.empty()) {
      // WinDestroyWindow takes the lock itself, so it must be free during these calls.
      held.unlock();
      for (HWND child : late) WinDestroyWindow(child);
      held.lock();
      window = findLocked(s, hwnd);
      if (!window) return TRUE;
    }
    // Read before the erase below, which frees the window.
    wasInModalLoop = window->inModalLoop;
    queue = window->queue;
    if (window->container) freeContainerLocked(*window->container);
    if (Window* parent = findLocked(s, window->parent)) {
      std::erase(parent->children, hwnd);
      // Keeps the frame from sizing or returning a client that no longer exists.
      if (parent->client == hwnd) parent->client = 0;
    } else {
      std::erase(s.topLevel, hwnd);
    }
    s.windows.erase(hwnd);
    bumpLocked(s);
  }
  // Gives a loop waiting in WinGetMsg on that queue something to return, so it can notice that its
  // window is gone.
  if (wasInModalLoop && queue) WinPostQueueMsg(queue->handle, WM_INPUT_WAKE, nullptr, nullptr);
  if (auto d = driver()) d->windowDestroyed(hwnd);
  return TRUE;
}

BOOL WinIsWindow(HAB, HWND hwnd) {
  return withWindow(hwnd, FALSE, [](Window&) { return TRUE; });
}

namespace {

// SWP_MINIMIZE and SWP_MAXIMIZE keep the rectangle to restore; SWP_RESTORE brings it back, as
// a move and a size.
void minimizeOrRestoreLocked(Window& window, ULONG& fl, LONG& x, LONG& y, LONG& cx, LONG& cy) {
  if (fl & (SWP_MINIMIZE | SWP_MAXIMIZE)) {
    // Saved only from the normal state. A maximized window that is then minimized keeps its
    // original rectangle.
    if (!(window.style & (WS_MINIMIZED | WS_MAXIMIZED))) {
      // The last two fields hold width and height, not edges: a 640 by 480 window at (32, 32) is
      // kept as 32, 32, 640, 480.
      window.restoreRect = {window.x, window.y, window.cx, window.cy};
    }
    window.style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
    // With both flags set, minimize wins.
    window.style |= (fl & SWP_MINIMIZE) ? WS_MINIMIZED : WS_MAXIMIZED;
  } else if ((fl & SWP_RESTORE) && (window.style & (WS_MINIMIZED | WS_MAXIMIZED))) {
    window.style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
    x = window.restoreRect.xLeft;
    y = window.restoreRect.yBottom;
    cx = window.restoreRect.xRight;
    cy = window.restoreRect.yTop;
    // The parameters are references, so WinSetWindowPos goes on as if the caller had asked for
    // this move and size.
    fl |= SWP_MOVE | SWP_SIZE;
  }
}

// SWP_ZORDER: the window below its siblings (HWND_BOTTOM) or above them.
void reorderLocked(State& s, const Window& window, HWND hwnd, HWND insertBehind) {
  Window* parent = findLocked(s, window.parent);
  std::vector<HWND>& siblings = parent ? parent->children : s.topLevel;
  std::erase(siblings, hwnd);
  // The front of the list is the bottom. Any value other than HWND_BOTTOM puts the window on top.
  if (insertBehind == HWND_BOTTOM) {
    siblings.insert(siblings.begin(), hwnd);
  } else {
    siblings.push_back(hwnd);
  }
}

}  // namespace

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  State& s = state();
  bool sized = false, moved = false, shown = false, hidden = false;
  LONG oldCx = 0, oldCy = 0, newCx = 0, newCy = 0;
  const bool found = withWindow(hwnd, false, [&](Window& window) {
    oldCx = window.cx;
    oldCy = window.cy;
    // Runs first, since it may replace the position, the size and the flags that the steps below
    // read.
    minimizeOrRestoreLocked(window, fl, x, y, cx, cy);
    if (fl & SWP_SIZE) {
      cx = std::max<LONG>(0, cx);
      cy = std::max<LONG>(0, cy);
      // Compared before the new values are stored; asking for the size a window already has sends
      // no WM_SIZE.
      sized = cx != window.cx || cy != window.cy;
      window.cx = cx;
      window.cy = cy;
    }
    if (fl & SWP_MOVE) {
      moved = x != window.x || y != window.y;
      window.x = x;
      window.y = y;
    }
    // Only a real change counts, so showing a visible window again sends nothing.
    if ((fl & SWP_SHOW) && !(window.style & WS_VISIBLE)) {
      window.style |= WS_VISIBLE;
      shown = true;
    }
    if ((fl & SWP_HIDE) && (window.style & WS_VISIBLE)) {
      window.style &= ~WS_VISIBLE;
      hidden = true;
    }
    if (fl & SWP_ZORDER) reorderLocked(s, window, hwnd, hwndInsertBehind);
    newCx = window.cx;
    newCy = window.cy;
    bumpLocked(s);
    return true;
  });
  if (!found) return FALSE;
  // The lock is free by now. The driver is told first, then the window gets WM_SHOW before
  // WM_SIZE; a mere move sends no message.
  if (auto d = driver()) {
    if (sized || moved) d->windowMoved(hwnd);
    if (shown || hidden) d->windowShown(hwnd, shown);
  }
  if (shown || hidden) WinSendMsg(hwnd, WM_SHOW, MPFROMLONG(shown ? TRUE : FALSE), nullptr);
  if (sized) {
    // Old size first, new size second; frameProc lays out its client from the second.
    WinSendMsg(hwnd, WM_SIZE, MPFROM2SHORT(oldCx, oldCy), MPFROM2SHORT(newCx, newCy));
  }
  return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
  if (!pswp) return FALSE;
  return withWindow(hwnd, FALSE, [&](Window& window) {
    *pswp = SWP{};
    // A minimized or maximized window reports that state, with SWP_HIDE added when it is not
    // visible.
    pswp->fl = (window.style & WS_MINIMIZED)   ? SWP_MINIMIZE
               : (window.style & WS_MAXIMIZED) ? SWP_MAXIMIZE
                                               : 0;
    if (!(window.style & WS_VISIBLE)) pswp->fl |= SWP_HIDE;
    pswp->x = window.x;
    pswp->y = window.y;
    pswp->cx = window.cx;
    pswp->cy = window.cy;
    pswp->hwnd = hwnd;
    pswp->hwndInsertBehind = HWND_TOP;
    return TRUE;
  });
}

// In the window's own coordinates, so the lower left is (0, 0) wherever the window stands: 640 by
// 480 at (32, 32) gives 0, 0, 640, 480.
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest) {
  if (!prclDest) return FALSE;
  return withWindow(hwnd, FALSE, [&](Window& window) {
    *prclDest = RECTL{0, 0, window.cx, window.cy};
    return TRUE;
  });
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  // The zeros are ignored, because neither SWP_MOVE, SWP_SIZE nor SWP_ZORDER is set.
  return WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, fShow ? SWP_SHOW : SWP_HIDE);
}

BOOL WinIsWindowVisible(HWND hwnd) {
  State& s = state();
  std::lock_guard held(s.lock);
  // Visible when it and every ancestor have WS_VISIBLE.
  for (Window* window = findLocked(s, hwnd); window; window = findLocked(s, window->parent)) {
    if (!(window->style & WS_VISIBLE)) return FALSE;
    // The desktop has no entry of its own, so the walk ends here. A chain that breaks before
    // reaching it counts as not visible.
    if (window->parent == HWND_DESKTOP) return TRUE;
  }
  return FALSE;
}

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
  bool changed = false;
  const bool found = withWindow(hwnd, false, [&](Window& window) {
    bool enabled = !(window.style & WS_DISABLED);
    // WM_ENABLE and the driver call depend on this; enabling an enabled window does neither.
    changed = enabled != (fEnable != FALSE);
    if (fEnable) {
      window.style &= ~WS_DISABLED;
    } else {
      window.style |= WS_DISABLED;
    }
    bumpLocked(state());
    return true;
  });
  if (!found) return FALSE;
  if (changed) {
    if (auto d = driver()) d->windowEnabled(hwnd, fEnable != FALSE);
    WinSendMsg(hwnd, WM_ENABLE, MPFROMLONG(fEnable ? TRUE : FALSE), nullptr);
  }
  return TRUE;
}

// Looks at the window's own style bit only; a disabled parent makes no difference.
BOOL WinIsWindowEnabled(HWND hwnd) {
  return withWindow(hwnd, FALSE,
                    [](Window& window) { return window.style & WS_DISABLED ? FALSE : TRUE; });
}

BOOL WinSetFocus(HWND, HWND hwndNewFocus) {
  // Focus is the display's business; the model only checks the window exists.
  return WinIsWindow(0, hwndNewFocus);
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  bool isMle = false;
  const bool found = withWindow(hwnd, false, [&](Window& window) {
    std::string text = pszText ? pszText : "";
    if (window.mle) {
      window.mle->text = std::move(text);
      // Selection and scroll position go back to the start, since the old offsets could lie past
      // the end of the new text.
      window.mle->anchor = window.mle->cursor = 0;
      window.mle->firstChar = 0;
      isMle = true;
    } else {
      window.text = std::move(text);
    }
    bumpLocked(state());
    return true;
  });
  if (!found) return FALSE;
  if (auto d = driver()) {
    if (isMle) {
      d->mleChanged(hwnd, display::mleText | display::mleSelection | display::mleFirstChar);
    } else {
      d->windowTextChanged(hwnd);
    }
  }
  return TRUE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer) {
  if (!pchBuffer || cchBufferMax <= 0) return 0;
  pchBuffer[0] = '\0';  // what a missing window leaves
  return withWindow(hwnd, LONG{0}, [&](Window& window) {
    const std::string& text = window.mle ? window.mle->text : window.text;
    // Leaves room for the terminating zero. "Hello" with a buffer of 4 copies "Hel" and returns 3.
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cchBufferMax - 1));
    std::memcpy(pchBuffer, text.data(), n);
    pchBuffer[n] = '\0';
    return static_cast<LONG>(n);
  });
}

// Does not count the terminating zero, so a buffer for the whole text needs one byte more.
LONG WinQueryWindowTextLength(HWND hwnd) {
  return withWindow(hwnd, LONG{0}, [](Window& window) {
    return static_cast<LONG>(window.mle ? window.mle->text.size() : window.text.size());
  });
}

HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  State& s = state();
  std::lock_guard held(s.lock);
  const std::vector<HWND>* children = nullptr;
  if (hwndParent == HWND_DESKTOP) {
    children = &s.topLevel;
  } else if (Window* parent = findLocked(s, hwndParent)) {
    children = &parent->children;
  } else {
    return 0;
  }
  // Searches direct children only, from the bottom up; if two share an id, the lower one is
  // returned.
  for (HWND child : *children) {
    Window* window = findLocked(s, child);
    if (window && window->id == id) return child;
  }
  return 0;
}

HWND WinQueryWindow(HWND hwnd, LONG cmd) {
  return withWindow(hwnd, HWND{0}, [&](Window& window) -> HWND {
    if (cmd == QW_PARENT) return window.parent;
    if (cmd == QW_OWNER) return window.owner;
    if (cmd == QW_TOP || cmd == QW_BOTTOM) {
      if (window.children.empty()) return 0;
      // The newest child stands on top.
      return cmd == QW_TOP ? window.children.back() : window.children.front();
    }
    State& s = state();
    Window* parent = findLocked(s, window.parent);
    const std::vector<HWND>& siblings = parent ? parent->children : s.topLevel;
    auto at = std::find(siblings.begin(), siblings.end(), hwnd);
    if (at == siblings.end()) return 0;
    // Next means one step down the stack. With siblings 5, 6, 7 from bottom to top, the next of 6
    // is 5 and the previous is 7; the ends give 0.
    if (cmd == QW_NEXT) return at == siblings.begin() ? 0 : *(at - 1);
    if (cmd == QW_PREV) return at + 1 == siblings.end() ? 0 : *(at + 1);
    return 0;
  });
}

ULONG WinQueryWindowUShort(HWND hwnd, LONG index) {
  return withWindow(hwnd, ULONG{0}, [&](Window& window) -> ULONG {
    // Only the low 16 bits of the id fit the result; WinQueryWindowULong returns it whole.
    if (index == QWS_ID) return window.id & 0xFFFF;
    auto found = window.words.find(index);
    return found == window.words.end() ? 0 : static_cast<USHORT>(found->second);
  });
}

namespace {

// Asks for 4 bytes inside the class's window data: with 8 bytes, index 4 passes and 5 does not, as
// 5 + 4 is 9. QWL_USER is allowed for every class.
bool validWordIndex(const Window& window, LONG index) {
  return index == QWL_USER || (index >= 0 && static_cast<ULONG>(index) + 4 <= window.windowData);
}

}  // namespace

ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
  return withWindow(hwnd, ULONG{0}, [&](Window& window) -> ULONG {
    if (index == QWL_STYLE) return window.style;
    if (index == QWS_ID) return window.id;
    // A slot that was never set reads as 0.
    auto found = window.words.find(index);
    return found == window.words.end() ? 0 : static_cast<ULONG>(found->second);
  });
}

BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
  return withWindow(hwnd, FALSE, [&](Window& window) {
    if (!validWordIndex(window, index)) return FALSE;
    window.words[index] = ul;
    return TRUE;
  });
}

// Reads the same slots as the ULONG functions, so a value set through one form replaces the
// other's at that index.
PVOID WinQueryWindowPtr(HWND hwnd, LONG index) {
  return withWindow(hwnd, PVOID{nullptr}, [&](Window& window) -> PVOID {
    auto found = window.words.find(index);
    return found == window.words.end() ? nullptr : reinterpret_cast<PVOID>(found->second);
  });
}

BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
  return withWindow(hwnd, FALSE, [&](Window& window) {
    if (!validWordIndex(window, index)) return FALSE;
    // Stores just the address; destroying the window does not free what it points to, so the
    // procedure must do that, usually in WM_DESTROY.
    window.words[index] = reinterpret_cast<std::uintptr_t>(p);
    return TRUE;
  });
}
