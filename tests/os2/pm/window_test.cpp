// Windows and frames: creation, WM_CREATE refusal, sizing, destruction order, relations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os2/pm/input.h"
#include "os2/pm/model.h"
#include "os2/pm/pm.h"
#include "tests/os2/pm/pmtest.h"

namespace {

// The two numbers depend on the message: width and height for WM_SIZE, otherwise the low words of
// mp1 and mp2. A menu choice of 600 is thus {client, WM_COMMAND, 600, CMDSRC_MENU}.
struct Event {
  HWND hwnd;
  ULONG msg;
  LONG cx;
  LONG cy;
  bool operator==(const Event&) const = default;
};

// Global because a window procedure is a plain function with no way to reach the fixture; SetUp
// resets both variables so that no test sees another's events.
std::vector<Event> events;
bool refuseCreate = false;

MRESULT trackingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    // Answered here without the default procedure: 1 refuses the window, 0 lets creation go on.
    case WM_CREATE: events.push_back({hwnd, msg, 0, 0}); return MRFROMLONG(refuseCreate ? 1 : 0);
    case WM_DESTROY:
    case WM_CLOSE:
    case WM_COMMAND: events.push_back({hwnd, msg, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2)}); break;
    // The new size travels in mp2, width in the low half and height in the high half.
    case WM_SIZE: events.push_back({hwnd, msg, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2)}); break;
    default: break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The queue is a member, so it exists before SetUp registers the class on its anchor block and
// outlasts the test body.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    refuseCreate = false;
    WinRegisterClass(queue_.hab(), "TrackingClass", trackingProc, CS_SIZEREDRAW, 0);
    // Id 77 is what the tests pass to WinCreateStdWindow for a frame with a menu; its two items
    // supply the count and the command 600 checked later.
    pm::registerMenuTemplate(0, pm::MenuTemplate{77, {{600, "First"}, {700, "Exit"}}});
  }
  // The parent is passed as owner too, which the QW_OWNER check in the destruction test relies on.
  HWND child(HWND parent, ULONG id) {
    return WinCreateWindow(parent, "TrackingClass", "", WS_VISIBLE, 0, 0, 10, 10, parent, HWND_TOP,
                           id, nullptr, nullptr);
  }
  pm::QueueScope queue_;
};

// Even a refused window gets a WM_DESTROY after its WM_CREATE, so a procedure can release there
// what it set up before refusing.
TEST_F(WindowTest, CreateReturningOneAbortsCreationAndDestroysTheWindow) {
  refuseCreate = true;
  std::size_t before = pm::view::topLevelWindows().size();
  HWND hwnd = WinCreateWindow(HWND_DESKTOP, "TrackingClass", "", 0, 0, 0, 10, 10, 0, HWND_TOP, 5,
                              nullptr, nullptr);
  EXPECT_EQ(hwnd, 0u);
  EXPECT_EQ(pm::view::topLevelWindows().size(), before);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].msg, static_cast<ULONG>(WM_CREATE));
  EXPECT_EQ(events[1].msg, static_cast<ULONG>(WM_DESTROY));
}

TEST_F(WindowTest, StdWindowWhoseClientRefusesCreationIsNotMade) {
  refuseCreate = true;
  std::size_t before = pm::view::topLevelWindows().size();
  ULONG flags = 0x4C3F;
  // A nonzero start value shows that the failed call itself writes 0 to the client handle.
  HWND client = 123;
  HWND frame =
      WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "TrackingClass", nullptr, 0, 0, 77, &client);
  EXPECT_EQ(frame, 0u);
  EXPECT_EQ(client, 0u);
  EXPECT_EQ(pm::view::topLevelWindows().size(), before);
}

TEST_F(WindowTest, StdWindowHasItsPartsAndAFrameSizeChangeResizesTheClient) {
  ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                FCF_MAXBUTTON | FCF_SHELLPOSITION | FCF_TASKLIST | FCF_ICON;
  // Ties the named flags to the literal 0x4C3F, which other tests pass directly.
  ASSERT_EQ(flags, 0x4C3Fu);
  HWND client = 0;
  HWND frame =
      WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "TrackingClass", nullptr, 0, 0, 77, &client);
  ASSERT_NE(frame, 0u);
  ASSERT_NE(client, 0u);
  EXPECT_EQ(WinWindowFromID(frame, FID_CLIENT), client);
  EXPECT_EQ(WinQueryWindow(client, QW_PARENT), frame);
  EXPECT_FALSE(WinIsWindowVisible(frame));  // no WS_VISIBLE: created hidden
  ASSERT_TRUE(pm::view::actionBar(frame).has_value());
  EXPECT_EQ(pm::view::actionBar(frame)->items.size(), 2u);

  // Drops the messages of creation, so that the last event can only come from the resizing or what
  // follows it.
  events.clear();
  ASSERT_TRUE(WinSetWindowPos(frame, HWND_TOP, 10, 10, 400, 400,
                              SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_ACTIVATE));
  RECTL frameRect{};
  RECTL clientRect{};
  WinQueryWindowRect(frame, &frameRect);
  WinQueryWindowRect(client, &clientRect);
  EXPECT_EQ(frameRect.xRight, 400);
  EXPECT_EQ(frameRect.yTop, 400);
  EXPECT_GT(clientRect.xRight, 0);
  EXPECT_LT(clientRect.xRight, 400);
  EXPECT_LT(clientRect.yTop, 400);
  ASSERT_FALSE(events.empty());
  // Only the last event is compared, so earlier messages during the resize do not matter; it must
  // carry the size the client really ended up with.
  Event last = events.back();
  EXPECT_EQ(last, (Event{client, WM_SIZE, clientRect.xRight, clientRect.yTop}));

  WinSetWindowText(frame, "Zorvak");
  // Room for the six letters and the terminator. With a limit of 4, three letters and the
  // terminator fit, and the returned length leaves the terminator out.
  char title[8];
  EXPECT_EQ(WinQueryWindowText(frame, sizeof title, title), 6);
  EXPECT_STREQ(title, "Zorvak");
  EXPECT_EQ(WinQueryWindowText(frame, 4, title), 3);  // truncated, still terminated
  EXPECT_STREQ(title, "Zor");

  WinShowWindow(frame, TRUE);
  EXPECT_TRUE(WinIsWindowVisible(frame));
  WinDestroyWindow(frame);
}

// No template is registered under 9999, and FCF_MENU makes the template a condition for the whole
// window.
TEST_F(WindowTest, StdWindowNeedsItsActionBarResource) {
  ULONG flags = FCF_TITLEBAR | FCF_MENU;
  HWND client = 0;
  EXPECT_EQ(
      WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "TrackingClass", nullptr, 0, 0, 9999, &client),
      0u);
}

// The tree goes depth first, siblings in the order they were made: grandchild 111 before its
// parent 11, then 12, and the top window last. Each child was created at HWND_TOP, so 12 lies
// above 11 and yet goes after it.
TEST_F(WindowTest, DestroyingAWindowDestroysItsChildrenFirst) {
  HWND parent = WinCreateWindow(HWND_DESKTOP, "TrackingClass", "", 0, 0, 0, 100, 100, 0, HWND_TOP,
                                1, nullptr, nullptr);
  HWND first = child(parent, 11);
  HWND grandchild = child(first, 111);
  HWND second = child(parent, 12);
  EXPECT_EQ(WinWindowFromID(parent, 12), second);
  EXPECT_EQ(WinWindowFromID(parent, 111), 0u);  // not a direct child
  EXPECT_EQ(WinQueryWindow(grandchild, QW_OWNER), first);
  events.clear();
  ASSERT_TRUE(WinDestroyWindow(parent));
  std::vector<HWND> order;
  // The procedure may record other messages during destruction, so only WM_DESTROY counts towards
  // the order.
  for (const Event& e : events) {
    if (e.msg == WM_DESTROY) order.push_back(e.hwnd);
  }
  EXPECT_EQ(order, (std::vector<HWND>{grandchild, first, second, parent}));
  for (HWND h : {parent, first, grandchild, second}) EXPECT_FALSE(WinIsWindow(0, h));
}

TEST_F(WindowTest, CloseFromTheSystemMenuReachesTheClientAndEndsTheLoop) {
  ULONG flags = 0x4C3F;
  HWND client = 0;
  HWND frame =
      WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "TrackingClass", nullptr, 0, 0, 77, &client);
  ASSERT_NE(frame, 0u);
  ASSERT_TRUE(pm::input::chooseMenuItem(frame, 600));
  EXPECT_FALSE(pm::input::chooseMenuItem(frame, 601));  // not on the action bar
  ASSERT_TRUE(pm::input::closeWindow(frame));
  // Cleared after both inputs were given, so the two events expected below must come from messages
  // the loop takes off the queue, in the order they were put there.
  events.clear();
  pmtest::runLoop(queue_.hab());  // WinDefWindowProc's WM_CLOSE posts the WM_QUIT that ends it
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Event{client, WM_COMMAND, 600, CMDSRC_MENU}));
  EXPECT_EQ(events[1].msg, static_cast<ULONG>(WM_CLOSE));
  EXPECT_EQ(events[1].hwnd, client);
  WinDestroyWindow(frame);
}

TEST_F(WindowTest, InputSizeReachesTheOwnerThreadAsWmSize) {
  ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
  HWND client = 0;
  // Id 78 has no menu template, which is no obstacle here because the flags leave out FCF_MENU.
  HWND frame =
      WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "TrackingClass", nullptr, 0, 0, 78, &client);
  ASSERT_NE(frame, 0u);
  events.clear();
  ASSERT_TRUE(pm::input::sizeWindow(frame, 300, 200));
  EXPECT_TRUE(events.empty());  // nothing happens until the owner reads its queue
  // Peeking with PM_REMOVE until nothing is left drains the queue and then stops, so no WM_QUIT is
  // needed as it is in the close test.
  QMSG qmsg{};
  while (WinPeekMsg(queue_.hab(), &qmsg, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(queue_.hab(), &qmsg);
  RECTL clientRect{};
  WinQueryWindowRect(client, &clientRect);
  ASSERT_FALSE(events.empty());
  // The expected size is read back from the client, since 300 by 200 is the frame's size and
  // includes its border and title bar.
  EXPECT_EQ(events.back(), (Event{client, WM_SIZE, clientRect.xRight, clientRect.yTop}));
  WinDestroyWindow(frame);
}

// SetUp registers the class with 0 bytes of window words. QWL_USER must still hold a full pointer,
// while offset 4 is refused.
TEST_F(WindowTest, WindowWordsHoldPointersAndRefuseWordsTheClassDoesNotHave) {
  HWND hwnd = WinCreateWindow(HWND_DESKTOP, "TrackingClass", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1,
                              nullptr, nullptr);
  int anything = 0;
  EXPECT_TRUE(WinSetWindowPtr(hwnd, QWL_USER, &anything));
  EXPECT_EQ(WinQueryWindowPtr(hwnd, QWL_USER), &anything);
  EXPECT_FALSE(WinSetWindowULong(hwnd, 4, 1));  // the class asked for no window words
  EXPECT_EQ(WinQueryWindowUShort(hwnd, QWS_ID), 1u);
  WinDestroyWindow(hwnd);
}

}  // namespace
