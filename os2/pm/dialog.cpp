// Dialogs from templates, their modal loops and the default dialog procedure.
#include <cstring>

#include "os2/pm/internal.h"

namespace pm::detail {
namespace {

LONG horizontalPixels(SHORT dialogUnits, const SIZEL& character) {
  return static_cast<LONG>(dialogUnits) * character.cx / 4;
}

LONG verticalPixels(SHORT dialogUnits, const SIZEL& character) {
  return static_cast<LONG>(dialogUnits) * character.cy / 8;
}

}  // namespace
}  // namespace pm::detail

using namespace pm::detail;

HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  std::optional<pm::DialogTemplate> dialog = pm::findDialogTemplate(hmod, idDlg);
  if (!dialog) return 0;
  SIZEL character = characterSize();
  CreateRequest frame;
  frame.parent = hwndParent;
  frame.windowClass = WC_FRAME;
  frame.text = dialog->title.c_str();
  frame.style = dialog->style & ~WS_VISIBLE;  // shown once WM_INITDLG has run
  frame.x = horizontalPixels(dialog->x, character);
  frame.y = verticalPixels(dialog->y, character);
  frame.cx = horizontalPixels(dialog->cx, character);
  frame.cy = verticalPixels(dialog->cy, character);
  frame.owner = hwndOwner;
  frame.id = dialog->id;
  frame.frameFlags = dialog->frameFlags;
  frame.isDialog = true;
  HWND hwndDlg = createWindow(frame);
  if (hwndDlg == 0) return 0;

  HWND firstControl = 0;
  for (const pm::DialogItemTemplate& item : dialog->items) {
    HWND control = WinCreateWindow(
        hwndDlg, item.windowClass, item.text.c_str(), item.style,
        horizontalPixels(item.x, character), verticalPixels(item.y, character),
        horizontalPixels(item.cx, character), verticalPixels(item.cy, character), hwndDlg,
        HWND_TOP, item.id, nullptr, nullptr);
    if (control == 0) {
      WinDestroyWindow(hwndDlg);
      return 0;
    }
    if (firstControl == 0 && (item.style & WS_TABSTOP)) firstControl = control;
  }

  if (pfnDlgProc) WinSubclassWindow(hwndDlg, pfnDlgProc);
  WinSendMsg(hwndDlg, WM_INITDLG, MPFROMHWND(firstControl), pCreateParams);
  bool show = false;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, hwndDlg);
    if (!window) return 0;  // the procedure destroyed its own dialog
    show = (dialog->style & WS_VISIBLE) && !window->dismissed;
  }
  if (show) WinShowWindow(hwndDlg, TRUE);
  return hwndDlg;
}

ULONG WinProcessDlg(HWND hwndDlg) {
  State& s = state();
  HWND owner = 0;
  {
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, hwndDlg);
    if (!window || window->queue != currentQueueLocked(s)) return DID_ERROR;
    window->inModalLoop = true;
    owner = window->owner;
  }
  // A dialog with an owner is modal for it: the owner takes no input until the dialog ends.
  // Without an owner nothing else is disabled.
  bool disabledOwner = owner != 0 && WinIsWindowEnabled(owner);
  if (disabledOwner) WinEnableWindow(owner, FALSE);
  ULONG result = DID_ERROR;
  HAB hab = WinQueryAnchorBlock(hwndDlg);
  for (;;) {
    {
      std::lock_guard held(s.lock);
      Window* window = findLocked(s, hwndDlg);
      if (!window) break;  // destroyed under the loop
      if (window->dismissed) {
        result = window->dismissResult;
        window->inModalLoop = false;
        break;
      }
    }
    QMSG qmsg{};
    if (!WinGetMsg(hab, &qmsg, 0, 0, 0)) {
      // The thread is asked to quit: leave the dialog and let the thread's own loop see it.
      WinPostMsg(0, WM_QUIT, qmsg.mp1, qmsg.mp2);
      std::lock_guard held(s.lock);
      if (Window* window = findLocked(s, hwndDlg)) window->inModalLoop = false;
      break;
    }
    WinDispatchMsg(hab, &qmsg);
  }
  if (disabledOwner) WinEnableWindow(owner, TRUE);
  return result;
}

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  // The owner is disabled before the dialog shows, so that nobody can use it meanwhile.
  bool disabledOwner = hwndOwner != 0 && hwndOwner != HWND_DESKTOP && WinIsWindowEnabled(hwndOwner);
  if (disabledOwner) WinEnableWindow(hwndOwner, FALSE);
  ULONG result = DID_ERROR;
  HWND hwndDlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
  if (hwndDlg != 0) {
    result = WinProcessDlg(hwndDlg);
    WinDestroyWindow(hwndDlg);
  }
  if (disabledOwner) WinEnableWindow(hwndOwner, TRUE);
  return result;
}

BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  State& s = state();
  std::shared_ptr<Queue> queue;
  {
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, hwndDlg);
    if (!window) return FALSE;
    window->dismissed = true;
    window->dismissResult = usResult;
    queue = window->queue;
  }
  WinShowWindow(hwndDlg, FALSE);
  // Dismissed from another thread: wake the loop so that it sees it.
  if (queue && queue->thread != std::this_thread::get_id()) {
    WinPostQueueMsg(queue->handle, WM_INPUT_WAKE, nullptr, nullptr);
  }
  return TRUE;
}

MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
      return nullptr;
    case WM_CHAR: {
      USHORT flags = SHORT1FROMMP(mp1);
      if ((flags & KC_KEYUP) || !(flags & KC_VIRTUALKEY)) return MRFROMLONG(FALSE);
      USHORT key = SHORT2FROMMP(mp2);
      if (key == VK_ESC) {
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL),
                   MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
        return MRFROMLONG(TRUE);
      }
      if (key == VK_ENTER || key == VK_NEWLINE) {
        // Enter presses the default push button, when the dialog has one.
        std::vector<HWND> children;
        {
          State& s = state();
          std::lock_guard held(s.lock);
          if (Window* window = findLocked(s, hwndDlg)) children = window->children;
        }
        for (HWND child : children) {
          State& s = state();
          ULONG id = 0;
          bool isDefault = false;
          {
            std::lock_guard held(s.lock);
            Window* control = findLocked(s, child);
            isDefault = control && control->kind == pm::view::WindowKind::Button &&
                        (control->style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON &&
                        (control->style & BS_DEFAULT);
            if (control) id = control->id;
          }
          if (isDefault) {
            WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(id),
                       MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
            return MRFROMLONG(TRUE);
          }
        }
      }
      return MRFROMLONG(FALSE);
    }
    case WM_SYSCOMMAND:
      if (SHORT1FROMMP(mp1) == SC_CLOSE) WinSendMsg(hwndDlg, WM_CLOSE, nullptr, nullptr);
      return nullptr;
    case WM_CLOSE:
      WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return nullptr;
    case WM_CONTROL:
    case WM_HELP:
      return nullptr;
    default:
      return frameProc(hwndDlg, msg, mp1, mp2);
  }
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND item = WinWindowFromID(hwndDlg, idItem);
  return item ? WinSendMsg(item, msg, mp1, mp2) : nullptr;
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
  HWND item = WinWindowFromID(hwndDlg, idItem);
  return item ? WinSetWindowText(item, pszText) : FALSE;
}

ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer) {
  HWND item = WinWindowFromID(hwndDlg, idItem);
  if (!item) {
    if (pchBuffer && cchBufferMax > 0) pchBuffer[0] = '\0';
    return 0;
  }
  return static_cast<ULONG>(WinQueryWindowText(item, cchBufferMax, pchBuffer));
}
