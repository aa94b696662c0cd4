// The headless display: a driver that shows nothing and records what a screen would have
// shown (beeps, help panels) for the robot and for runs without a screen.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "os2/pm/driver.h"

namespace display::headless {

struct Beep {
  ULONG frequency = 0;
  ULONG duration = 0;
  bool operator==(const Beep&) const = default;
};

struct HelpShown {
  std::string windowTitle;
  std::string panelTitle;
  std::string panelText;
};

class HeadlessDriver final : public Driver {
 public:
  void beep(ULONG frequency, ULONG duration) override;
  void showHelp(const std::string& windowTitle, const std::string& panelTitle,
                const std::string& panelText) override;

  std::vector<Beep> beeps() const;
  std::vector<HelpShown> helpShown() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Beep> beeps_;
  std::vector<HelpShown> help_;
};

}  // namespace display::headless
