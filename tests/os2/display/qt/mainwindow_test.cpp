// The main window as a person sees and uses it: title, icon, action bar (mouse, F10 and Alt,
// mnemonics), the log pane filling the client area, placement, resizing and closing.
#include "tests/os2/display/qt/qtfixture.h"

#include "os2/display/qt/mleview.h"
#include "os2/display/qt/topwindows.h"
#include "os2/pm/icons.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <cstring>

namespace qttest {
namespace {

using os2::display::qt::FrameWindow;
using os2::display::qt::MleView;

// The menu template, the icon and WinCreateStdWindow all use this id, so the three must agree for
// FCF_MENU and FCF_ICON to find their resources.
constexpr ULONG kFrameId = 50;
constexpr ULONG kPaneId = 40;

// Runs on the program's thread. A case that returns has dealt with its message; one that breaks
// still gets WinDefWindowProc, which WM_CLOSE needs because the default is what posts WM_QUIT.
MRESULT mainClient(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE: {
      RECTL r{};
      WinQueryWindowRect(hwnd, &r);
      HWND pane = WinCreateWindow(
          hwnd, WC_MLE, nullptr, WS_VISIBLE | MLS_VSCROLL | MLS_HSCROLL | MLS_READONLY, r.xLeft,
          r.yBottom, r.xRight, r.yTop, hwnd, HWND_TOP, kPaneId, nullptr, nullptr);
      // A nonzero answer to WM_CREATE makes the window's creation fail, so a missing pane shows up
      // at once in SetUp.
      if (!pane) return MRFROMLONG(1);
      WinSendMsg(pane, MLM_SETTEXTCOLOR, MPFROMLONG(CLR_WHITE), nullptr);
      WinSendMsg(pane, MLM_SETBACKCOLOR, MPFROMLONG(CLR_BLUE), nullptr);
      WinSendMsg(pane, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS), nullptr);
      return nullptr;
    }
    case WM_SIZE:
      // The new width and height are the low and high halves of mp2. With SWP_SIZE alone the zero
      // position and HWND_TOP are ignored, so the pane keeps its corner and its place in the
      // stack.
      WinSetWindowPos(WinWindowFromID(hwnd, kPaneId), HWND_TOP, 0, 0, SHORT1FROMMP(mp2),
                      SHORT2FROMMP(mp2), SWP_SIZE);
      break;
    case WM_COMMAND: journal().add("command " + std::to_string(SHORT1FROMMP(mp1))); return nullptr;
    case WM_CLOSE: journal().add("close"); break;
    case WM_USER:  // a long piece of work on the program's thread, as a search stage is
      // mp1 points to a future owned by the test, which must outlive this wait. While it blocks,
      // the thread takes nothing from its queue, and posted messages stay there in order.
      static_cast<std::shared_future<void>*>(PVOIDFROMMP(mp1))->wait();
      journal().add("work done");
      return nullptr;
    default: break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Appends a text to the pane as the program's log does: import at the end, caret after it.
void appendToPane(HWND pane, const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  // The terminating null belongs to the buffer size given below, but not to the count given to
  // MLM_IMPORT, so it never becomes part of the log.
  buffer.push_back('\0');
  IPT end = LONGFROMMR(WinSendMsg(pane, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
  WinSendMsg(pane, MLM_SETIMPORTEXPORT, MPFROMP(buffer.data()),
             MPFROMLONG(static_cast<LONG>(buffer.size())));
  // MLM_IMPORT moves the insertion point it is handed, so it gets a copy and end keeps the old
  // length. With 10 bytes in the pane and 3 appended, the caret goes to 13.
  IPT at = end;
  WinSendMsg(pane, MLM_IMPORT, MPFROMP(&at), MPFROMLONG(static_cast<LONG>(text.size())));
  // Anchor and cursor are the same offset, which places the caret without selecting anything.
  WinSendMsg(pane, MLM_SETSEL, MPFROMLONG(end + static_cast<LONG>(text.size())),
             MPFROMLONG(end + static_cast<LONG>(text.size())));
}

class MainWindow : public QtDisplayTest {
 protected:
  void SetUp() override {
    // The driver must be installed, and the menu and icon registered, before the program's thread
    // starts, because that thread creates the frame straight away.
    QtDisplayTest::SetUp();
    pm::registerMenuTemplate(0, {kFrameId,
                                 {{600, "Dups_By_Name"},
                                  {900, "Dups_By_Content"},
                                  {706, "Options"},
                                  {651, "~Help"},
                                  {700, "Exit"}}});
    pm::registerIcon(0, kFrameId,
                     {"4 4 2 1", ". c #0000FF", "# c #FFFFFF", "#..#", ".##.", ".##.", "#..#"});
    program_ = std::make_unique<ProgramThread>([this](HAB hab) {
      WinRegisterClass(hab, "QtTestMainClient", mainClient, CS_SIZEREDRAW, 0);
      ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                    FCF_MAXBUTTON | FCF_SHELLPOSITION | FCF_TASKLIST | FCF_ICON;
      HWND client = 0;
      HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "QtTestMainClient", nullptr, 0, 0,
                                      kFrameId, &client);
      // The explicit position replaces the one FCF_SHELLPOSITION would choose; the placement and
      // client area tests count on these numbers. The frame is still hidden here, so it first
      // appears with its final place and title.
      WinSetWindowPos(frame, HWND_TOP, 10, 10, 400, 400,
                      SWP_SIZE | SWP_MOVE | SWP_ZORDER | SWP_ACTIVATE);
      WinSetWindowText(frame, "Zorvak");
      WinShowWindow(frame, TRUE);
      // Stored before the loop starts, so once settle finds this queue idle the test's thread can
      // read all three handles.
      frame_ = frame;
      client_ = client;
      pane_ = WinWindowFromID(client, kPaneId);
      runLoop(hab);
      WinDestroyWindow(frame);
    });
    // A creation that failed on the program's thread is noticed here, since gtest's fatal
    // assertions end only the function they stand in.
    settle(program_->hmq());
    ASSERT_NE(frame_.load(), 0u);
  }

  void TearDown() override {
    // Null when a test has already ended the program itself. Otherwise WM_QUIT ends the loop and
    // the thread destroys its frame, which has to happen while the driver is still installed,
    // hence the join before the base class's TearDown.
    if (program_) {
      WinPostMsg(client_, WM_QUIT, nullptr, nullptr);
      program_->join();
    }
    QtDisplayTest::TearDown();
  }

  // Null when the window has no widget or one of another class. Tests also call paneWidget from
  // inside onGui, so gui().call must be able to run work when it is already on the GUI thread.
  FrameWindow* frameWidget() { return dynamic_cast<FrameWindow*>(widget(frame_)); }
  MleView* paneWidget() { return dynamic_cast<MleView*>(widget(pane_)); }
  // Compares with the label as Qt holds it, so Help would have to be asked for as "&Help".
  QAction* action(FrameWindow* frame, const QString& text) {
    for (QAction* a : frame->menuBar()->actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  std::vector<std::string> commandsSeen() { return journal().entries(); }

  std::unique_ptr<ProgramThread> program_;
  // The handles are atomic because the program's thread writes them and the test's thread and the
  // GUI thread read them.
  std::atomic<HWND> frame_{0};
  std::atomic<HWND> client_{0};
  std::atomic<HWND> pane_{0};
};

TEST_F(MainWindow, ShowsTitleIconAndTheActionBarInOrder) {
  FrameWindow* frame = frameWidget();
  ASSERT_NE(frame, nullptr);
  onGui([&] {
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Zorvak"));
    EXPECT_FALSE(frame->windowIcon().isNull());
    QStringList texts;
    for (QAction* a : frame->menuBar()->actions()) {
      texts << a->text();
      EXPECT_EQ(a->menu(), nullptr);  // items act at once, no submenus
    }
    // Only the mnemonic marker changes on the way from the template: ~Help becomes &Help, while
    // the underscores stay as they are.
    EXPECT_EQ(texts, (QStringList{"Dups_By_Name", "Dups_By_Content", "Options", "&Help", "Exit"}));
  });
}

TEST_F(MainWindow, OpensAtItsPlacementMeasuredFromTheBottomLeftOfTheScreen) {
  FrameWindow* frame = frameWidget();
  ASSERT_NE(frame, nullptr);
  onGui([&] {
    // PM measures up from the bottom of the screen to the window's lower edge, Qt down from the
    // top to its upper edge. On a screen 600 high the top is 600 - 10 - 400 = 190.
    int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    // The window itself stands there; the window manager's title bar goes above it.
    EXPECT_EQ(frame->geometry(), QRect(10, screenHeight - 10 - 400, 400, 400));
  });
}

TEST_F(MainWindow, TheLogPaneFillsTheClientAreaWhiteOnBlueWithoutWrap) {
  FrameWindow* frame = frameWidget();
  MleView* pane = paneWidget();
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(pane, nullptr);
  onGui([&] {
    // A child's geometry is relative to its parent, so equality with rect() means the pane starts
    // at 0,0 and leaves no margin.
    EXPECT_EQ(pane->geometry(), frame->clientArea()->rect());
    // The program's 400 covers the menu bar too; the client area gets what remains.
    EXPECT_EQ(frame->clientArea()->height(), 400 - frame->menuBar()->height());
    EXPECT_EQ(pane->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_EQ(pane->palette().color(QPalette::Base), QColor(Qt::blue));
    EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  });
}

TEST_F(MainWindow, ActionBarItemsActAtOnceByMouseKeyboardAndMnemonic) {
  FrameWindow* frame = frameWidget();
  ASSERT_NE(frame, nullptr);
  onGui([&] {
    QMenuBar* bar = frame->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->actionGeometry(action(frame, "Options")).center());
    // F10 enters the bar on its first item; Right moves to the second; Enter chooses.
    QTest::keyClick(paneWidget(), Qt::Key_F10);
    QTest::keyClick(bar, Qt::Key_Right);
    QTest::keyClick(bar, Qt::Key_Return);
    // Alt alone enters it too; Right Right reaches Options.
    QTest::keyClick(frame, Qt::Key_Alt);
    QTest::keyClick(bar, Qt::Key_Right);
    QTest::keyClick(bar, Qt::Key_Right);
    QTest::keyClick(bar, Qt::Key_Enter);
    QTest::keyClick(frame, Qt::Key_H, Qt::AltModifier);  // the mnemonic of ~Help
  });
  // Four entries are awaited, then settle lets a surplus one arrive as well, so the comparison
  // also catches an item that acted twice.
  ASSERT_TRUE(journal().waitForCount(4));
  settle(program_->hmq());
  EXPECT_EQ(commandsSeen(),
            (std::vector<std::string>{"command 706", "command 900", "command 706", "command 651"}));
}

TEST_F(MainWindow, ThePaneFollowsWhenThePersonResizesTheWindow) {
  FrameWindow* frame = frameWidget();
  ASSERT_NE(frame, nullptr);
  onGui([&] { frame->resize(520, 300); });
  // The resize goes from the widget to the program's thread, whose WM_SIZE sizes the pane, and
  // back to the GUI thread. The second round handles any message that the first one's updates gave
  // rise to.
  settle(program_->hmq());
  settle(program_->hmq());
  std::optional<pm::view::WindowView> modelFrame = pm::view::window(frame_);
  std::optional<pm::view::WindowView> modelPane = pm::view::window(pane_);
  ASSERT_TRUE(modelFrame && modelPane);
  EXPECT_EQ(modelFrame->cx, 520);
  EXPECT_EQ(modelFrame->cy, 300);
  onGui([&] {
    EXPECT_EQ(frame->size(), QSize(520, 300));
    EXPECT_EQ(modelPane->cx, frame->clientArea()->width());
    EXPECT_EQ(modelPane->cy, frame->clientArea()->height());
    EXPECT_EQ(paneWidget()->geometry(), frame->clientArea()->rect());
  });
}

TEST_F(MainWindow, NewestLogTextIsScrolledIntoViewAndThePaneTakesNoTyping) {
  // Enough lines to overflow the pane. Without overflow the scroll bar's maximum would be 0 and
  // its value would equal it without any scrolling, which is why the maximum is checked as well.
  for (int i = 0; i < 200; ++i)
    appendToPane(pane_, "Begin complete Snapshot of C: line " + std::to_string(i) + "\n");
  appendToPane(pane_, std::string("caf") + '\xE9' + "\n");  // not UTF-8
  settle(program_->hmq());
  std::optional<pm::view::MleView> model = pm::view::mle(pane_);
  ASSERT_TRUE(model);
  MleView* pane = paneWidget();
  ASSERT_NE(pane, nullptr);
  onGui([&] {
    // The widget answers for two texts: modelText() must match the program's own bytes, while
    // toPlainText() is what is shown, with the lone byte E9 as one U+FFFD.
    EXPECT_EQ(pane->modelText(), model->text);
    EXPECT_TRUE(pane->toPlainText().endsWith(QStringLiteral("line 199\ncaf\uFFFD\n")));
    EXPECT_EQ(pane->textCursor().position(), pane->toPlainText().size());
    QScrollBar* bar = pane->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->maximum(), 0);
    QTest::keyClicks(pane, "typed");
    QTest::keyClick(pane, Qt::Key_Return);
  });
  settle(program_->hmq());
  // Typing must change neither the program's text nor the widget's, so both are compared with the
  // copy taken before the keys.
  EXPECT_EQ(pm::view::mle(pane_)->text, model->text);
  onGui([&] { EXPECT_EQ(pane->modelText(), model->text); });
}

TEST_F(MainWindow, TheWindowAnswersWhileTheProgramThreadIsBusy) {
  FrameWindow* frame = frameWidget();
  ASSERT_NE(frame, nullptr);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Posted, not sent: a send would hold the test's thread until the work was done, and release
  // could never be set.
  WinPostMsg(client_, WM_USER, MPFROMP(&released), nullptr);
  // The program's thread is held; the GUI thread still repaints, resizes and takes clicks.
  onGui([&] {
    frame->resize(450, 350);
    frame->repaint();
    QMenuBar* bar = frame->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(action(frame, "Exit")).center());
    EXPECT_EQ(frame->size(), QSize(450, 350));
  });
  // Still empty, so the resize, repaint and click all finished while the program's thread was
  // held. The click's command waits in its queue.
  EXPECT_TRUE(journal().entries().empty());
  release.set_value();
  ASSERT_TRUE(journal().waitForCount(2));  // the work first, then the click made meanwhile
  std::vector<std::string> seen = journal().entries();
  EXPECT_EQ(seen[0], "work done");
  EXPECT_EQ(seen[1], "command 700");
}

TEST_F(MainWindow, WhileItsMessageBoxIsUpTheWindowTakesNoInputAndAfterwardsItDoes) {
  FrameWindow* frame = frameWidget();
  ASSERT_NE(frame, nullptr);
  std::atomic<ULONG> answer{0};
  // WinMessageBox returns only when answered, so it gets a thread of its own. The window's own
  // thread stays in its loop and would journal any command that got past the box.
  ProgramThread asking([&](HAB) {
    answer = WinMessageBox(HWND_DESKTOP, frame_, "Already Searching for Dups", "Zorvak Message", 0,
                           MB_OK);
  });
  // The box enters the model before its widget is sure to exist; settling the asking thread's
  // queue covers the rest.
  ASSERT_TRUE(pm::view::waitFor([] { return !pm::view::messageBoxes().empty(); }, kTimeout));
  const HWND box = pm::view::messageBoxes().front().hwnd;
  settle(asking.hmq());
  auto clickOptions = [&] {
    QMenuBar* bar = frame->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->actionGeometry(action(frame, "Options")).center());
  };
  onGui([&] {
    auto* shown = dynamic_cast<QMessageBox*>(driver().messageBoxWidget(box));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->parentWidget(), nullptr);  // a window of its own, not stacked with its owner's
    clickOptions();
    QTest::keyClick(paneWidget(), Qt::Key_F10);
    QTest::keyClick(frame->menuBar(), Qt::Key_Return);
    // Refused while the box is up: the frame stays visible, and the empty journal below shows that
    // no WM_CLOSE was handled either.
    frame->close();
    EXPECT_TRUE(frame->isVisible());
    // Answers the box, which lets WinMessageBox return MBID_OK and the asking thread end.
    QTest::mouseClick(shown->buttons().first(), Qt::LeftButton);
  });
  asking.join();
  EXPECT_EQ(answer.load(), static_cast<ULONG>(MBID_OK));
  settle(program_->hmq());
  EXPECT_TRUE(commandsSeen().empty());
  // An empty call waits for the updates already queued on the GUI thread, so the second click
  // comes after those the answer caused.
  gui().call([] {});
  onGui(clickOptions);
  ASSERT_TRUE(journal().waitForCount(1));
  EXPECT_EQ(commandsSeen(), (std::vector<std::string>{"command 706"}));
}

TEST_F(MainWindow, ClosingTheWindowReachesTheProgramAsClose) {
  FrameWindow* frame = frameWidget();
  ASSERT_NE(frame, nullptr);
  onGui([&] { frame->close(); });
  ASSERT_TRUE(journal().waitForCount(1));
  program_->join();  // WM_CLOSE's default posts WM_QUIT: the loop ends and the frame goes
  // Tells TearDown that there is no thread left to post WM_QUIT to.
  program_.reset();
  EXPECT_EQ(commandsSeen(), (std::vector<std::string>{"close"}));
  // The frame was destroyed on the program's thread; this waits until the GUI thread has dropped
  // its widget too.
  gui().call([] {});
  onGui([&] { EXPECT_EQ(driver().widgetFor(frame_), nullptr); });
}

}  // namespace
}  // namespace qttest
