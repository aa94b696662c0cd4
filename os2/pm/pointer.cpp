// The mouse pointer: one for the whole desktop, as WinSetPointer sets it.
#include <atomic>

#include "os2/pm/internal.h"
#include "os2/pm/pm.h"

namespace {

// System pointer handles: a range of their own, apart from windows and records.
constexpr HPOINTER kSystemPointerBase = 0xFFFE0000u;

std::atomic<HPOINTER> desktopPointer{kSystemPointerBase + SPTR_ARROW};

}  // namespace

HPOINTER WinQuerySysPointer(HWND, LONG iptr, BOOL) {
  if (iptr != SPTR_ARROW && iptr != SPTR_TEXT && iptr != SPTR_WAIT) return 0;
  return kSystemPointerBase + static_cast<HPOINTER>(iptr);
}

BOOL WinSetPointer(HWND, HPOINTER hptrNew) {
  if (hptrNew == 0) return FALSE;
  if (desktopPointer.exchange(hptrNew) != hptrNew)
    if (auto d = pm::detail::driver()) d->pointerChanged();
  return TRUE;
}

HPOINTER WinQueryPointer(HWND) { return desktopPointer.load(); }
