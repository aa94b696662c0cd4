// The rule of the display driver interface: a driver's notification never sends a message.
#include <gtest/gtest.h>

#include "os2/pm/driver.h"
#include "os2/pm/pm.h"

namespace {

// Fills in one notification only, and breaks the rule there.
class SendingDriver final : public display::Driver {
 public:
  void windowTextChanged(HWND hwnd) override { WinSendMsg(hwnd, WM_USER, nullptr, nullptr); }
};

TEST(DriverRuleDeathTest, ASendFromInsideANotificationIsCaught) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        pm::QueueScope queue;
        HWND label = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "before", 0, 0, 0, 10, 10, 0,
                                     HWND_TOP, 1, nullptr, nullptr);
        SendingDriver driver;
        display::installDriver(&driver);
        WinSetWindowText(label, "after");
      },
      "inside a display driver call");
}

TEST(DriverRuleTest, SendsAroundNotificationsAreFine) {
  pm::QueueScope queue;
  HWND label = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "before", 0, 0, 0, 10, 10, 0, HWND_TOP, 1,
                               nullptr, nullptr);
  display::Driver quiet;  // every notification does nothing
  display::installDriver(&quiet);
  EXPECT_TRUE(WinSetWindowText(label, "after"));
  WinSendMsg(label, WM_USER, nullptr, nullptr);  // not inside a notification: allowed
  EXPECT_TRUE(WinDestroyWindow(label));
  display::installDriver(nullptr);
}

}  // namespace
