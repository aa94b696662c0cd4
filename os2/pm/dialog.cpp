// Dialogs from templates, their modal loops and the default dialog procedure.
#include <cstring>

#include "os2/pm/internal.h"

namespace pm::detail {
namespace {

// Multiplies before dividing, so the fraction is dropped only once: 10 units at a character width
// of 6 give 60 / 4 = 15 pixels, while dividing first would give 12.
LONG horizontalPixels(SHORT dialogUnits, const SIZEL& character) {
  return static_cast<LONG>(dialogUnits) * character.cx / 4;
}

// Same order of steps with an eighth of the height: 3 units at a height of 12 give 36 / 8 = 4
// pixels, the half pixel being dropped.
LONG verticalPixels(SHORT dialogUnits, const SIZEL& character) {
  return static_cast<LONG>(dialogUnits) * character.cy / 8;
}

}  // namespace
}  // namespace pm::detail

using namespace pm::detail;

// Builds the dialog hidden, then its controls, then installs the program's procedure and sends
// WM_INITDLG. Returns 0 when the template is missing, when the frame or a control can't be
// created, or when the procedure destroys the dialog during WM_INITDLG. It runs no message loop;
// WinProcessDlg does that.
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
  // The dialog is both parent and owner of each control, so a push button's WM_COMMAND comes to
  // the dialog.
  for (const pm::DialogItemTemplate& item : dialog->items) {
    HWND control =
        WinCreateWindow(hwndDlg, item.windowClass, item.text.c_str(), item.style,
                        horizontalPixels(item.x, character), verticalPixels(item.y, character),
                        horizontalPixels(item.cx, character), verticalPixels(item.cy, character),
                        hwndDlg, HWND_TOP, item.id, nullptr, nullptr);
    // One failed control fails the whole load. The program's procedure is not installed yet, so it
    // never meets a half-built dialog.
    if (control == 0) {
      WinDestroyWindow(hwndDlg);
      return 0;
    }
    // Keeps the first tab stop in template order; it stays 0 when no item has WS_TABSTOP.
    // WM_INITDLG carries it in mp1.
    if (firstControl == 0 && (item.style & WS_TABSTOP)) firstControl = control;
  }

  // Installed after the controls exist, so the procedure can reach all of them in WM_INITDLG. With
  // a null procedure the frame keeps the one it has, and WM_INITDLG is still sent.
  if (pfnDlgProc) WinSubclassWindow(hwndDlg, pfnDlgProc);
  WinSendMsg(hwndDlg, WM_INITDLG, MPFROMHWND(firstControl), pCreateParams);
  bool show = false;
  // WM_INITDLG may already have dismissed the dialog. Then it stays hidden but its handle is still
  // returned, so that WinProcessDlg can collect the result.
  const bool kept = withWindow(hwndDlg, false, [&](Window& window) {
    show = (dialog->style & WS_VISIBLE) && !window.dismissed;
    return true;
  });
  if (!kept) return 0;  // the procedure destroyed its own dialog
  if (show) WinShowWindow(hwndDlg, TRUE);
  return hwndDlg;
}

// Runs messages until the dialog is dismissed, destroyed, or the thread is asked to quit. Only a
// dismissal gives the dialog's own result; the other endings give DID_ERROR. The dialog is not
// destroyed here.
ULONG WinProcessDlg(HWND hwndDlg) {
  HWND owner = 0;
  const bool ours = withWindow(hwndDlg, false, [&](Window& window) {
    // The loop reads the calling thread's queue, so a dialog that belongs to another queue is
    // refused before anything is changed.
    if (window.queue != currentQueueLocked(state())) return false;
    window.inModalLoop = true;
    owner = window.owner;
    return true;
  });
  if (!ours) return DID_ERROR;
  DisabledOwner disabled(owner);
  ULONG result = DID_ERROR;
  HAB hab = WinQueryAnchorBlock(hwndDlg);
  for (;;) {
    // Gone when destroyed under the loop.
    const bool going = withWindow(hwndDlg, true, [&](Window& window) {
      if (!window.dismissed) return false;
      result = window.dismissResult;
      window.inModalLoop = false;
      return true;
    });
    if (going) break;
    QMSG qmsg{};
    // No window or message filter: the thread's other windows keep getting their messages while
    // the dialog runs.
    if (!WinGetMsg(hab, &qmsg, 0, 0, 0)) {
      // The thread is asked to quit: leave the dialog and let the thread's own loop see it.
      WinPostMsg(0, WM_QUIT, qmsg.mp1, qmsg.mp2);
      withWindow(hwndDlg, false, [](Window& window) {
        window.inModalLoop = false;
        return true;
      });
      break;
    }
    WinDispatchMsg(hab, &qmsg);
  }
  return result;
}

// Loads, runs and destroys the dialog in one call. The result is copied out before the window
// goes, and a failed load returns DID_ERROR. The guard on the owner lives until after the dialog
// is destroyed.
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  // The owner is disabled before the dialog shows, so that nobody can use it meanwhile.
  DisabledOwner disabled(hwndOwner);
  ULONG result = DID_ERROR;
  HWND hwndDlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
  if (hwndDlg != 0) {
    result = WinProcessDlg(hwndDlg);
    WinDestroyWindow(hwndDlg);
  }
  return result;
}

// Only records the result and hides the window; the modal loop notices the mark and returns the
// result. A second call before the loop looks replaces the first result.
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  std::shared_ptr<Queue> queue;
  const bool found = withWindow(hwndDlg, false, [&](Window& window) {
    window.dismissed = true;
    window.dismissResult = usResult;
    // The shared pointer keeps the queue alive for the wake-up below, even if the window goes
    // meanwhile.
    queue = window.queue;
    return true;
  });
  if (!found) return FALSE;
  WinShowWindow(hwndDlg, FALSE);
  // Dismissed from another thread: wake the loop so that it sees it.
  if (queue && queue->thread != std::this_thread::get_id()) {
    WinPostQueueMsg(queue->handle, WM_INPUT_WAKE, nullptr, nullptr);
  }
  return TRUE;
}

// Handles what the program's procedure passes on. Escape, Enter and Close are sent back to the
// dialog as WM_COMMAND rather than dismissing it directly, so the program's procedure can still
// step in.
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: return MRFROMLONG(FALSE);
    // The command id becomes the dialog's result: a button with id 5 ends the dialog with 5.
    case WM_COMMAND: WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1)); return nullptr;
    case WM_CHAR: {
      USHORT flags = SHORT1FROMMP(mp1);
      // Only the press of a virtual key counts, so one keystroke acts once and plain characters
      // are reported as not handled.
      if ((flags & KC_KEYUP) || !(flags & KC_VIRTUALKEY)) return MRFROMLONG(FALSE);
      USHORT key = SHORT2FROMMP(mp2);
      if (key == VK_ESC) {
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL),
                   MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
        return MRFROMLONG(TRUE);
      }
      if (key == VK_ENTER || key == VK_NEWLINE) {
        // Enter presses the default push button, when the dialog has one.
        const std::vector<HWND> children = withWindow(
            hwndDlg, std::vector<HWND>{}, [](Window& window) { return window.children; });
        for (HWND child : children) {
          ULONG id = 0;
          const bool isDefault = withWindow(child, false, [&](Window& control) {
            id = control.id;
            return control.kind == pm::view::WindowKind::button &&
                   (control.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON &&
                   (control.style & BS_DEFAULT) != 0;
          });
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
      // Close goes on in steps: SC_CLOSE becomes WM_CLOSE, which becomes WM_COMMAND with
      // DID_CANCEL, which dismisses. Other system commands end here without effect.
      if (SHORT1FROMMP(mp1) == SC_CLOSE) WinSendMsg(hwndDlg, WM_CLOSE, nullptr, nullptr);
      return nullptr;
    case WM_CLOSE:
      WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return nullptr;
    case WM_CONTROL:
    case WM_HELP: return nullptr;
    default: return frameProc(hwndDlg, msg, mp1, mp2);
  }
}

// A missing control gives a null result, which the caller can't tell from a control that answered
// null.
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
    // Leaves an empty string for callers that ignore the return value, but writes only when the
    // buffer has room for the terminator.
    if (pchBuffer && cchBufferMax > 0) pchBuffer[0] = '\0';
    return 0;
  }
  return static_cast<ULONG>(WinQueryWindowText(item, cchBufferMax, pchBuffer));
}
