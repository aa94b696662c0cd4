// Where top-level windows open: whole on the screen they are on, however the program placed
// them (a stored position far off the screen, a size larger than it, another screen), and
// the help window at one place each time it opens.
#include "tests/os2/display/qt/qtfixture.h"

#include "os2/display/qt/topwindows.h"

#include <QGuiApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>

#include <atomic>

namespace qttest {
namespace {

constexpr ULONG kFrameId = 77;

MRESULT plainClient(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class Placement : public QtDisplayTest {
 protected:
  void TearDown() override {
    if (program_) {
      WinPostMsg(client_, WM_QUIT, nullptr, nullptr);
      program_->join();
    }
    QtDisplayTest::TearDown();
  }

  // A standard frame that the program places at (x, y, cx, cy) in desktop pixels from the
  // bottom left, as a position stored in the profile places the main window; with a message
  // box of that frame's when `message` is given.
  void open(LONG x, LONG y, LONG cx, LONG cy, const char* message = nullptr) {
    program_ = std::make_unique<ProgramThread>([=, this](HAB hab) {
      WinRegisterClass(hab, "QtTestPlacementClient", plainClient, CS_SIZEREDRAW, 0);
      ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON;
      HWND client = 0;
      HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "QtTestPlacementClient", nullptr, 0,
                                      0, kFrameId, &client);
      WinSetWindowPos(frame, HWND_TOP, x, y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_ZORDER);
      WinShowWindow(frame, TRUE);
      client_ = client;
      frame_ = frame;
      if (message) WinMessageBox(HWND_DESKTOP, frame, message, "Zorvak Message", 0, MB_OK);
      runLoop(hab);
      WinDestroyWindow(frame);
    });
    ASSERT_TRUE(pm::view::waitFor([this] { return frame_.load() != 0; }, kTimeout));
    if (message) {
      ASSERT_TRUE(pm::view::waitFor([] { return !pm::view::messageBoxes().empty(); }, kTimeout));
    }
    settle(program_->hmq());
  }

  QWidget* frameWidget() { return widget(frame_); }

  std::unique_ptr<ProgramThread> program_;
  std::atomic<HWND> frame_{0};
  std::atomic<HWND> client_{0};
};

QRect availableArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// The available area of the screen that holds the whole of a window's frame; empty if none.
QRect screenHolding(const QRect& frame) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->availableGeometry().contains(frame)) return screen->availableGeometry();
  return {};
}

struct FrameCase {
  const char* what;
  LONG x, y, cx, cy;  // desktop pixels, from the bottom left
};

class FramePlacement : public Placement, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FramePlacement, TheWindowOpensWholeOnTheScreen) {
  const FrameCase c = GetParam();
  open(c.x, c.y, c.cx, c.cy);
  QWidget* frame = frameWidget();
  ASSERT_NE(frame, nullptr);
  QRect shown, area;
  onGui([&] {
    shown = frame->frameGeometry();
    area = screenHolding(shown);
  });
  EXPECT_FALSE(area.isEmpty()) << c.what << ": " << shown.x() << "," << shown.y() << " "
                               << shown.width() << "x" << shown.height() << " on " << area.width()
                               << "x" << area.height();
  // The program's window has the size shown, so that its client is laid out to it.
  settle(program_->hmq());
  SWP swp{};
  ASSERT_TRUE(WinQueryWindowPos(frame_, &swp));
  onGui([&] {
    EXPECT_EQ(static_cast<int>(swp.cx), frame->width());
    EXPECT_EQ(static_cast<int>(swp.cy), frame->height());
  });
}

INSTANTIATE_TEST_SUITE_P(
    StoredPositions, FramePlacement,
    ::testing::Values(FrameCase{"far past the right and the bottom", 5000, -3000, 400, 400},
                      FrameCase{"far past the left and the top", -4000, 6000, 400, 400},
                      FrameCase{"larger than the screen", 0, 0, 3000, 2500},
                      FrameCase{"wider than the screen, past its top", 20, 700, 4000, 300}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(Placement, AMessageBoxOverAWindowAtTheScreensEdgeOpensWholeOnTheScreen) {
  // A narrow window in the bottom right corner: its box, wider than it, would stand past the
  // screen's right edge if it only stood over the window's middle.
  int width = 0;
  onGui([&] { width = availableArea().width(); });
  open(width - 120, 0, 120, 100,
       "A text long enough to make the message box much wider than the window that owns it");
  const HWND box = pm::view::messageBoxes().front().hwnd;
  QWidget* shown = nullptr;
  onGui([&] { shown = driver().messageBoxWidget(box); });
  ASSERT_NE(shown, nullptr);
  onGui([&] {
    const QRect area = shown->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(shown->frameGeometry()))
        << shown->frameGeometry().x() << "," << shown->frameGeometry().y() << " "
        << shown->frameGeometry().width() << "x" << shown->frameGeometry().height();
    auto* message = dynamic_cast<QMessageBox*>(shown);
    ASSERT_NE(message, nullptr);
    QTest::mouseClick(message->buttons().first(), Qt::LeftButton);
  });
}

TEST_F(Placement, TheHelpWindowOpensWholeAndAtTheSamePlaceEachTime) {
  ::display::showHelp("Zorvak Help", "Using Zorvak", "Choose Dups_By_Name to search.");
  gui().call([] {});
  QRect first;
  onGui([&] {
    QWidget* help = driver().helpWindow();
    ASSERT_NE(help, nullptr);
    first = help->frameGeometry();
    EXPECT_TRUE(help->screen()->availableGeometry().contains(first));
    // The user drags it half off the screen and closes it.
    const QRect area = help->screen()->availableGeometry();
    help->move(area.right() - 60, area.bottom() - 60);
    help->close();
  });
  ::display::showHelp("Zorvak Help", "Select Drives", "Add and Delete move drives.");
  gui().call([] {});
  onGui([&] {
    QWidget* help = driver().helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->frameGeometry(), first);
  });
}

TEST_F(Placement, AWindowOnASecondScreenIsMovedInOnThatScreen) {
  // Run with two screens side by side (tests/os2/display/qt/twoscreens.json); one screen has no
  // second.
  QList<QScreen*> screens;
  onGui([&] { screens = QGuiApplication::screens(); });
  if (screens.size() < 2) GTEST_SKIP() << "one screen only";
  QRect second, primary;
  onGui([&] {
    second = screens[1]->availableGeometry();
    primary = QGuiApplication::primaryScreen()->geometry();
  });
  // Past the right edge of the second screen, its top 100 pixels below the desktop's top.
  const LONG x = second.right() - 200, cy = 300;
  open(x, primary.height() - 100 - cy, 400, cy);
  QWidget* frame = frameWidget();
  ASSERT_NE(frame, nullptr);
  onGui([&] {
    EXPECT_TRUE(second.contains(frame->frameGeometry()))
        << frame->frameGeometry().x() << "," << frame->frameGeometry().y();
  });
}

}  // namespace
}  // namespace qttest
