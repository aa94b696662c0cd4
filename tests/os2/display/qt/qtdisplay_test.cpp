// Whether Zorvak may start its windows: a display named by the environment, or a platform
// that needs none.
#include "os2/display/qt/qtdisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears one variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(QtDisplayStart, ADisplayIsAvailableOnlyWhenTheEnvironmentNamesOne) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* platform;
    bool available;
  };
  const Case cases[] = {
      {":0", nullptr, nullptr, true},
      {nullptr, "wayland-0", nullptr, true},
      {nullptr, nullptr, nullptr, false},
      {"", "", nullptr, false},               // set but empty names nothing
      {nullptr, nullptr, "offscreen", true},  // the tests' own platform
      {nullptr, nullptr, "xcb", false},       // a platform that needs a server not named
  };
  for (const Case& c : cases) {
    ScopedVariable display("DISPLAY", c.display);
    ScopedVariable wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedVariable platform("QT_QPA_PLATFORM", c.platform);
    EXPECT_EQ(os2::display::displayAvailable(), c.available)
        << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
        << (c.platform ? c.platform : "-");
  }
  EXPECT_NE(std::string(os2::display::noDisplayMessage()).find("display"), std::string::npos);
}

}  // namespace
