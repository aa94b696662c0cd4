/*
 * Appends beeps and help panels to two lists in order of arrival under one mutex and hands out
 * copies, so a thread that reads or clears the records never meets a list another thread is still
 * changing.
 */
#include "os2/display/headless/headless.h"

namespace display::headless {

void HeadlessDriver::beep(ULONG frequency, ULONG duration) {
  std::lock_guard held(mutex_);
  beeps_.push_back(Beep{frequency, duration});
}

void HeadlessDriver::showHelp(const std::string& windowTitle, const std::string& panelTitle,
                              const std::string& panelText) {
  std::lock_guard held(mutex_);
  help_.push_back(HelpShown{windowTitle, panelTitle, panelText});
}

std::vector<Beep> HeadlessDriver::beeps() const {
  std::lock_guard held(mutex_);
  return beeps_;
}

std::vector<HelpShown> HeadlessDriver::helpShown() const {
  std::lock_guard held(mutex_);
  return help_;
}

void HeadlessDriver::clear() {
  std::lock_guard held(mutex_);
  beeps_.clear();
  help_.clear();
}

}  // namespace display::headless
