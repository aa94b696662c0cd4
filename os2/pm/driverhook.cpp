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
  if (auto d = pm::detail::driver()) d->beep(frequency, duration);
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
  if (auto d = pm::detail::driver()) d->showHelp(windowTitle, panelTitle, panelText);
}

void Driver::windowCreated(HWND) {}
void Driver::windowDestroyed(HWND) {}
void Driver::windowShown(HWND, bool) {}
void Driver::windowMoved(HWND) {}
void Driver::windowTextChanged(HWND) {}
void Driver::windowEnabled(HWND, bool) {}
void Driver::buttonChanged(HWND) {}
void Driver::mleChanged(HWND, unsigned) {}
void Driver::containerChanged(HWND, unsigned) {}
void Driver::messageBoxOpened(HWND) {}
void Driver::messageBoxClosed(HWND) {}
void Driver::beep(ULONG, ULONG) {}
void Driver::showHelp(const std::string&, const std::string&, const std::string&) {}

SIZEL Driver::characterSize() const { return kDefaultCharacterSize; }

RECTL Driver::frameInsets(ULONG frameFlags) const { return defaultFrameInsets(frameFlags); }

}  // namespace display

namespace pm::detail {

namespace {
// Calls into the driver under way on this thread; a driver must not send messages meanwhile.
thread_local int driverCallDepth = 0;
}  // namespace

DriverRef::DriverRef() : held_(display::installLock()), driver_(display::installed) {
  ++driverCallDepth;
}

DriverRef::~DriverRef() { --driverCallDepth; }

bool insideDriverCall() { return driverCallDepth > 0; }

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
