// Dialogs from templates: layout from dialog units, titles, tab order, buttons and check box,
// Escape and Close, and an editable list whose caret moves reach the program before a click.
#include "tests/os2/display/qt/qtfixture.h"

#include "os2/display/qt/geometry.h"
#include "os2/display/qt/mleview.h"
#include "os2/display/qt/topwindows.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>

#include <atomic>

namespace qttest {
namespace {

using os2::display::qt::DialogWindow;
using os2::display::qt::MleView;

// Opens two dialogs from templates, drives their widgets with simulated mouse and keyboard input,
// and compares the screen with what the program sees. The dialog runs on a program thread while
// widgets are touched inside onGui, so a check of program state comes after settle, finish or a
// wait on the journal. One dialog procedure serves both templates and writes to the journal what
// it was told. Its return value or the default procedure's decides whether a button ends the
// dialog, and the fixture hands that result back through finish.
constexpr ULONG kOptions = 7706;
constexpr ULONG kDrives = 7300;
constexpr ULONG kVisibleTab = WS_VISIBLE | WS_TABSTOP;

// After the title come x, y, cx and cy in dialog units, measured from the bottom left. The layout
// test indexes the items by position, so adding or reordering entries shifts its controls[1] to
// controls[5].
pm::DialogTemplate optionsTemplate() {
  return {kOptions,
          "Options",
          58,
          59,
          222,
          73,
          WS_VISIBLE | FS_DLGBORDER,
          FCF_TITLEBAR | FCF_SYSMENU,
          {{WC_STATIC, 113, "Include", 10, 53, 107, 12, WS_VISIBLE | SS_TEXT},
           {WC_BUTTON, 115, "Drives...", 10, 36, 79, 15, kVisibleTab | BS_PUSHBUTTON},
           {WC_BUTTON, 1, "OK", 16, 7, 40, 14, kVisibleTab | BS_PUSHBUTTON},
           {WC_BUTTON, 2, "Cancel", 85, 7, 40, 14, kVisibleTab | BS_PUSHBUTTON},
           {WC_BUTTON, 404, "Help", 162, 7, 40, 14, kVisibleTab | BS_PUSHBUTTON},
           {WC_BUTTON, 708, "Idle Time Priority", 115, 56, 86, 11, kVisibleTab | BS_AUTOCHECKBOX}}};
}

// dialogProc fills item 303 and answers item 306, so these ids must match the numbers used there.
pm::DialogTemplate drivesTemplate() {
  return {kDrives,
          "Select Drives",
          12,
          5,
          230,
          127,
          WS_VISIBLE | FS_DLGBORDER,
          FCF_TITLEBAR | FCF_SYSMENU,
          {{WC_STATIC, 301, "Available Drives", 12, 104, 102, 10, WS_VISIBLE | SS_TEXT},
           {WC_MLE, 303, "", 12, 25, 62, 74, kVisibleTab | WS_GROUP | MLS_BORDER | MLS_VSCROLL},
           {WC_BUTTON, 1, "Save", 95, 3, 40, 14, kVisibleTab | BS_PUSHBUTTON},
           {WC_BUTTON, 306, "Add", 1, 3, 40, 14, kVisibleTab | BS_PUSHBUTTON}}};
}

// Commands handled here return TRUE and leave the dialog open. Others, such as 1 and 2, go on to
// WinDefDlgProc, which dismisses the dialog with the command id as its result.
MRESULT dialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      // The options template has no item 303, so this fill is skipped for it.
      if (HWND list = WinWindowFromID(hwnd, 303)) {
        static char lines[] = "C:\\\nD:\\\nE:\\\n";
        // With this format a line end is a single newline character, so each of the three lines
        // takes four offsets. It is set before the import that depends on it.
        WinSendMsg(list, MLM_FORMAT, MPFROMLONG(MLFIE_NOTRANS), nullptr);
        WinSendMsg(list, MLM_SETIMPORTEXPORT, MPFROMP(lines), MPFROMLONG(sizeof lines));
        IPT at = 0;
        // sizeof counts the terminating zero, so 12 of the 13 bytes are imported. The message is
        // sent, not posted, so the address of the local offset stays valid while it is handled.
        WinSendMsg(list, MLM_IMPORT, MPFROMP(&at), MPFROMLONG(sizeof lines - 1));
      }
      break;
    case WM_COMMAND: {
      USHORT id = SHORT1FROMMP(mp1);
      if (id == 306) {
        // Asks the program's side of the list for its caret, not the Qt widget, so the journal
        // shows what the program knew when the command arrived.
        LONG caret = LONGFROMMR(
            WinSendDlgItemMsg(hwnd, 303, MLM_QUERYSEL, MPFROMLONG(MLFQS_CURSORSEL), nullptr));
        journal().add("add at " + std::to_string(caret));
        return MRFROMLONG(TRUE);
      }
      if (id == 115) {
        journal().add("drives");
        return MRFROMLONG(TRUE);
      }
      break;
    }
    default: break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Owns one dialog at a time. A test calls open first, may then use control, and calls finish only
// if its input dismisses the dialog; otherwise TearDown closes it.
class Dialog : public QtDisplayTest {
 protected:
  void SetUp() override {
    QtDisplayTest::SetUp();
    pm::registerDialogTemplate(0, optionsTemplate());
    pm::registerDialogTemplate(0, drivesTemplate());
  }
  void TearDown() override {
    // Still set only when finish was not called. The thread writes into this fixture, so it has to
    // end before the fixture goes away.
    if (program_) {
      if (dialog_) WinPostMsg(dialog_, WM_CLOSE, nullptr, nullptr);
      program_->join();
    }
    QtDisplayTest::TearDown();
  }

  // Opens the dialog on a program thread of its own, as the program's dialogs run.
  DialogWindow* open(ULONG id) {
    // WinDlgBox returns only once the dialog is dismissed, so it would block the test if called
    // here directly.
    program_ = std::make_unique<ProgramThread>(
        [this, id](HAB) { result_ = WinDlgBox(HWND_DESKTOP, 0, dialogProc, 0, id, nullptr); });
    dialog_ = waitForTopLevel(id);
    if (!dialog_) return nullptr;
    settle(program_->hmq());
    return dynamic_cast<DialogWindow*>(widget(dialog_));
  }
  ULONG finish() {
    // The join comes before the read because result_ is written when WinDlgBox returns. Clearing
    // both members lets open run again and keeps TearDown from closing a dialog that is gone.
    program_->join();
    program_.reset();
    dialog_ = 0;
    return result_;
  }
  QWidget* control(ULONG id) { return widget(WinWindowFromID(dialog_, id)); }

  std::unique_ptr<ProgramThread> program_;
  HWND dialog_ = 0;
  std::atomic<ULONG> result_{0};
};

TEST_F(Dialog, IsLaidOutFromItsDialogUnitsWithTitleAndTabOrder) {
  DialogWindow* dialog = open(kOptions);
  ASSERT_NE(dialog, nullptr);
  // The expected sizes are worked out from the driver's own character size, so the test does not
  // depend on a particular font.
  SIZEL character = driver().characterSize();
  os2::display::qt::DialogBaseUnits units{static_cast<int>(character.cx),
                                          static_cast<int>(character.cy)};
  pm::DialogTemplate tmpl = optionsTemplate();
  os2::display::qt::PmRect frame =
      os2::display::qt::dialogUnitsToPixels({tmpl.x, tmpl.y, tmpl.cx, tmpl.cy}, units);
  std::vector<QWidget*> controls;
  for (const pm::DialogItemTemplate& item : tmpl.items) controls.push_back(control(item.id));
  onGui([&] {
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Options"));
    EXPECT_EQ(dialog->size(), QSize(frame.cx, frame.cy));
    int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    // Qt counts down from the top. With an 8 by 16 character the frame is 444 by 146 at 116, 118,
    // so on a 768-line screen its top is 768 - 118 - 146 = 504.
    EXPECT_EQ(dialog->geometry().topLeft(), QPoint(frame.x, screenHeight - frame.y - frame.cy));
    for (std::size_t i = 0; i < tmpl.items.size(); ++i) {
      const pm::DialogItemTemplate& item = tmpl.items[i];
      // A failed ASSERT here leaves only the lambda, not the whole test.
      ASSERT_NE(controls[i], nullptr) << item.id;
      os2::display::qt::PmRect px =
          os2::display::qt::dialogUnitsToPixels({item.x, item.y, item.cx, item.cy}, units);
      // Items are flipped within the frame's height. With the same 8 by 16 character, OK has y 14
      // and height 28, so its top is 146 - 14 - 28 = 104.
      os2::display::qt::QtRect at = os2::display::qt::toQt(px, frame.cy);
      EXPECT_EQ(controls[i]->geometry(), QRect(at.x, at.y, at.width, at.height)) << item.id;
    }
    EXPECT_EQ(static_cast<QPushButton*>(controls[1])->text(), QStringLiteral("Drives..."));
    EXPECT_EQ(static_cast<QCheckBox*>(controls[5])->text(), QStringLiteral("Idle Time Priority"));
    // Tab goes through the tab stops in template order and comes round again.
    controls[1]->setFocus();
    std::vector<QWidget*> order;
    QWidget* at = controls[1];
    for (int i = 0; i < 5; ++i) {
      order.push_back(at);
      // The focus chain also holds widgets that Tab skips, such as the label, so the walk steps
      // over those without tab focus or not visible.
      do at = at->nextInFocusChain();
      while (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisible());
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{controls[1], controls[2], controls[3], controls[4],
                                            controls[5]}));
    EXPECT_EQ(at, controls[1]);
  });
}

TEST_F(Dialog, ButtonsAndTheCheckBoxActThroughTheProgram) {
  DialogWindow* dialog = open(kOptions);
  ASSERT_NE(dialog, nullptr);
  auto* check = dynamic_cast<QCheckBox*>(control(708));
  auto* drives = dynamic_cast<QPushButton*>(control(115));
  auto* ok = dynamic_cast<QPushButton*>(control(1));
  ASSERT_TRUE(check && drives && ok);
  HWND checkHwnd = WinWindowFromID(dialog_, 708);
  onGui([&] { QTest::mouseClick(check, Qt::LeftButton); });
  settle(program_->hmq());
  // Both sides are checked: the program's button state here, then the widget's own.
  EXPECT_EQ(pm::view::button(checkHwnd)->checkState, 1);
  onGui([&] {
    EXPECT_TRUE(check->isChecked());
    QTest::keyClick(check, Qt::Key_Space);  // the keyboard toggles it back
  });
  settle(program_->hmq());
  EXPECT_EQ(pm::view::button(checkHwnd)->checkState, 0);
  onGui([&] { EXPECT_FALSE(check->isChecked()); });

  onGui([&] { QTest::mouseClick(drives, Qt::LeftButton); });
  ASSERT_TRUE(journal().waitForCount(1));
  settle(program_->hmq());
  onGui([&] { EXPECT_TRUE(dialog->isVisible()); });  // Drives... keeps the dialog open
  onGui([&] { QTest::mouseClick(ok, Qt::LeftButton); });
  EXPECT_EQ(finish(), 1u);
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"drives"}));
  gui().call([] {});
  onGui([&] { EXPECT_EQ(driver().widgetFor(dialog_), nullptr); });
}

TEST_F(Dialog, EscapeAndTheCloseButtonDismissWithCancel) {
  // Each round ends in finish, which clears the fixture for the next open.
  for (bool escape : {true, false}) {
    DialogWindow* dialog = open(kOptions);
    ASSERT_NE(dialog, nullptr);
    onGui([&] {
      if (escape)
        QTest::keyClick(dialog, Qt::Key_Escape);
      else
        dialog->close();
    });
    EXPECT_EQ(finish(), static_cast<ULONG>(DID_CANCEL)) << (escape ? "Escape" : "Close");
  }
}

TEST_F(Dialog, ACaretMoveReachesTheProgramBeforeTheClickThatFollows) {
  DialogWindow* dialog = open(kDrives);
  ASSERT_NE(dialog, nullptr);
  auto* list = dynamic_cast<MleView*>(control(303));
  auto* add = dynamic_cast<QPushButton*>(control(306));
  ASSERT_TRUE(list && add);
  // All input goes in as one block with no settle between, so a caret move delivered later than
  // the click would make the program report an old offset.
  onGui([&] {
    EXPECT_EQ(list->toPlainText(), QStringLiteral("C:\\\nD:\\\nE:\\\n"));
    // A click on the second line, then Add at once.
    QPoint onSecondLine =
        list->cursorRect(QTextCursor(list->document()->findBlockByNumber(1))).center();
    // An x of 2 is at the left edge, so the caret lands before the D. The first line takes offsets
    // 0 to 3, which makes this 4, and the next line starts at 8.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(2, onSecondLine.y()));
    QTest::mouseClick(add, Qt::LeftButton);
    // Down to the third line by keyboard, then Add.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::mouseClick(add, Qt::LeftButton);
  });
  ASSERT_TRUE(journal().waitForCount(2));
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"add at 4", "add at 8"}));
}

TEST_F(Dialog, TypingIntoAnEditableListChangesTheProgramsText) {
  DialogWindow* dialog = open(kDrives);
  ASSERT_NE(dialog, nullptr);
  auto* list = dynamic_cast<MleView*>(control(303));
  ASSERT_NE(list, nullptr);
  HWND listHwnd = WinWindowFromID(dialog_, 303);
  onGui([&] {
    list->setFocus();
    QTextCursor start(list->document());
    list->setTextCursor(start);  // reported as a caret move to 0
    QTest::keyClicks(list, "Z");
  });
  settle(program_->hmq());
  EXPECT_EQ(pm::view::mle(listHwnd)->text, "ZC:\\\nD:\\\nE:\\\n");
  // The caret stands after the typed Z, so Backspace removes just that character and restores the
  // text.
  onGui([&] { QTest::keyClick(list, Qt::Key_Backspace); });
  settle(program_->hmq());
  EXPECT_EQ(pm::view::mle(listHwnd)->text, "C:\\\nD:\\\nE:\\\n");
  onGui([&] {
    EXPECT_EQ(list->toPlainText(), QStringLiteral("C:\\\nD:\\\nE:\\\n"));
    // Keys the layer has no input for (cut, undo) leave the text to it: nothing changes
    // on screen that the program would not see.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(list->toPlainText(), QStringLiteral("C:\\\nD:\\\nE:\\\n"));
  });
  settle(program_->hmq());
  EXPECT_EQ(pm::view::mle(listHwnd)->text, "C:\\\nD:\\\nE:\\\n");
}

}  // namespace
}  // namespace qttest
