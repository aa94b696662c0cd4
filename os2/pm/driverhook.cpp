// The installed display driver, and the beeps routed to it.
#include <shared_mutex>

#include "os2/dos/sound.h"
#include "os2/pm/internal.h"

namespace display {

// Readers are the notifications in flight; installing a driver takes it exclusively, so it
// waits until none is still running on the old one.
static std::shared_mutex& installLock() {
  static auto* lock = new std::shared_mutex;
  return *lock;
}

static Driver* installed = nullptr;

namespace {

// The sizes of a default display, for drivers that keep them and for running with none.
constexpr SIZEL kDefaultCharacterSize{4, 8};

RECTL defaultFrameInsets(ULONG frameFlags) {
  LONG border = (frameFlags & FCF_SIZEBORDER)  ? 4
                : (frameFlags & FCF_DLGBORDER) ? 3
                : (frameFlags & FCF_BORDER)    ? 1
                                               : 0;
  LONG top = border;
  if (frameFlags & (FCF_TITLEBAR | FCF_SYSMENU | FCF_MINMAX)) top += 20;
  if (frameFlags & FCF_MENU) top += 20;
  return RECTL{border, border, border, top};
}

void beepToDriver(ULONG frequency, ULONG duration) {
  std::shared_lock held(installLock());
  if (installed) installed->beep(frequency, duration);
}

}  // namespace

void installDriver(Driver* driver) {
  {
    std::unique_lock held(installLock());
    installed = driver;
  }
  os2::setBeepSink(driver ? beepToDriver : nullptr);
}

Driver* installedDriver() {
  std::shared_lock held(installLock());
  return installed;
}

void showHelp(const std::string& windowTitle, const std::string& panelTitle,
              const std::string& panelText) {
  std::shared_lock held(installLock());
  if (installed) installed->showHelp(windowTitle, panelTitle, panelText);
}

SIZEL Driver::characterSize() const { return kDefaultCharacterSize; }

RECTL Driver::frameInsets(ULONG frameFlags) const { return defaultFrameInsets(frameFlags); }

}  // namespace display

namespace pm::detail {

DriverRef::DriverRef() : held_(display::installLock()), driver_(display::installed) {}

DriverRef driver() { return DriverRef(); }

SIZEL characterSize() {
  if (auto d = driver()) return d->characterSize();
  return display::kDefaultCharacterSize;
}

RECTL frameInsets(ULONG frameFlags) {
  if (auto d = driver()) return d->frameInsets(frameFlags);
  return display::defaultFrameInsets(frameFlags);
}

}  // namespace pm::detail
