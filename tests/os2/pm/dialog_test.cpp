// Dialogs from templates and message boxes, driven by the robot as a user would.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os2/display/headless/robot.h"
#include "os2/dos/dos.h"
#include "os2/pm/input.h"
#include "os2/pm/pm.h"
#include "tests/os2/pm/pmtest.h"

namespace {

using display::headless::Robot;

// Runs dialogs and message boxes on threads of their own while the test thread plays the user
// through the robot. The dialog procedures write the commands and clicks they receive to one
// shared list under a lock, and the tests compare that list with the expected order. Promises
// carry window handles and results between the threads. Notes are compared once the dialog has
// ended or its thread is idle, since before that some may still be on their way. SetUp registers
// the templates and empties the list, so a test starts without notes from the one before.
constexpr ULONG kPlainDialog = 5001;
constexpr ULONG kListDialog = 5002;
constexpr ULONG kOuterDialog = 5010;
constexpr ULONG kInnerDialog = 5011;

// Guards notes, which the window procedures fill on the dialog's thread and the tests read on
// their own.
std::mutex noteLock;
std::vector<std::string> notes;

void note(const std::string& text) {
  std::lock_guard held(noteLock);
  notes.push_back(text);
}

// Reading also empties the list, so a second call in the same test sees just what was noted since
// the first.
std::vector<std::string> takeNotes() {
  std::lock_guard held(noteLock);
  return std::exchange(notes, {});
}

// Buttons share one size and one row, so a caller gives just the horizontal position, plus extra
// style bits if needed.
pm::DialogItemTemplate button(ULONG id, const char* text, SHORT x, ULONG extra = 0) {
  return {WC_BUTTON, id, text, x, 3, 40, 14, WS_VISIBLE | WS_TABSTOP | extra};
}

// Templates are registered under module 0 and an id, the same pair that WinDlgBox is given later.
// SetUp calls this for each test, so the same ids may be registered repeatedly in one process.
void registerTemplates() {
  const ULONG frameStyle = WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER;
  const ULONG frameFlags = FCF_TITLEBAR | FCF_SYSMENU;
  // Has one control for each path in plainProc: two buttons that dismiss, one (402) that is
  // handled without dismissing, and a check box (708) whose state is noted on OK.
  pm::registerDialogTemplate(
      0, {kPlainDialog,
          "Plain",
          10,
          10,
          200,
          60,
          frameStyle,
          frameFlags,
          {button(DID_OK, "OK", 5),
           button(DID_CANCEL, "Cancel", 50),
           button(402, "Next", 95),
           {WC_BUTTON, 708, "Idle Time Priority", 5, 30, 86, 11,
            WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
           {WC_STATIC, 113, "Include", 100, 30, 60, 12, WS_VISIBLE | SS_TEXT}}});
  // The edit field asks for word wrap here, and listProc turns it off again when the dialog
  // starts.
  pm::registerDialogTemplate(
      0, {kListDialog,
          "Select Drives",
          12,
          5,
          230,
          127,
          frameStyle,
          frameFlags,
          {{WC_MLE, 303, "", 12, 25, 62, 74,
            WS_VISIBLE | WS_GROUP | WS_TABSTOP | MLS_BORDER | MLS_VSCROLL | MLS_WORDWRAP},
           button(306, "Add", 1),
           button(DID_OK, "Save", 95)}});
  pm::registerDialogTemplate(0, {kOuterDialog,
                                 "Options",
                                 58,
                                 59,
                                 222,
                                 73,
                                 frameStyle,
                                 frameFlags,
                                 {button(115, "Drives...", 10), button(DID_OK, "OK", 60),
                                  button(DID_CANCEL, "Cancel", 110)}});
  pm::registerDialogTemplate(0, {kInnerDialog,
                                 "Inner",
                                 12,
                                 5,
                                 100,
                                 50,
                                 frameStyle,
                                 frameFlags,
                                 {button(DID_OK, "Save", 5), button(DID_CANCEL, "Cancel", 50)}});
}

// Notes what arrives and then passes it to WinDefDlgProc, which ends the dialog on a WM_COMMAND
// and makes the command id the result. Returning early is therefore what keeps the dialog open.
MRESULT plainProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    // The box starts checked, so OK notes "check 1" unless the user has clicked it in between.
    WinSendDlgItemMsg(hwnd, 708, BM_SETCHECK, MPFROMSHORT(1), nullptr);
  } else if (msg == WM_COMMAND) {
    USHORT id = SHORT1FROMMP(mp1);
    note("command " + std::to_string(id));
    if (id == 402) return MRFROMLONG(TRUE);  // handled: the dialog stays
    if (id == DID_OK) {
      // The state has to be read before the default procedure runs, because that dismisses the
      // dialog. It also fixes the order of the notes: the command first, then the check.
      note("check " + std::to_string(SHORT1FROMMR(
                          WinSendDlgItemMsg(hwnd, 708, BM_QUERYCHECK, nullptr, nullptr))));
    }
  } else if (msg == WM_CONTROL && SHORT2FROMMP(mp1) == BN_CLICKED) {
    // The low half of the first parameter is the control's id, the high half the notification code
    // tested above.
    note("clicked " + std::to_string(SHORT1FROMMP(mp1)));
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Fills the edit field at the start and, on Add, notes the line the caret is on. Add returns
// early, so it can be pressed several times in one dialog.
MRESULT listProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND list = WinWindowFromID(hwnd, 303);
  if (msg == WM_INITDLG) {
    // Static, so the buffer given to the control outlives this message. Three lines of four
    // characters and the terminator make 13 bytes.
    static char lines[] = "C:\\\nD:\\\nE:\\\n";
    // Has to come before the import: it sets how line ends are read, here as plain line feeds.
    WinSendMsg(list, MLM_FORMAT, MPFROMSHORT(MLFIE_NOTRANS), nullptr);
    WinSendMsg(list, MLM_SETWRAP, MPFROMLONG(FALSE), nullptr);
    WinSendMsg(list, MLM_SETIMPORTEXPORT, lines, MPFROMLONG(sizeof lines));
    // Import starts at offset 0 and moves this variable behind the imported text, so the selection
    // set below puts the caret at the end. One byte less than the buffer is imported, 12 of 13, to
    // leave out the terminator.
    IPT at = 0;
    WinSendMsg(list, MLM_IMPORT, &at, MPFROMLONG(sizeof lines - 1));
    WinSendMsg(list, MLM_SETSEL, MPFROMLONG(at), MPFROMLONG(at));
  } else if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == 306) {
    // The -1 asks for the line with the caret and gives the offset of its first character, which
    // the next message turns into a line number. With the caret in the second line, the offset is
    // 4 and the line is 1.
    LONG start =
        static_cast<LONG>(LONGFROMMR(WinSendMsg(list, MLM_CHARFROMLINE, MPFROMLONG(-1), nullptr)));
    LONG line = static_cast<LONG>(
        LONGFROMMR(WinSendMsg(list, MLM_LINEFROMCHAR, MPFROMLONG(start), nullptr)));
    note("add on line " + std::to_string(line));
    return MRFROMLONG(TRUE);
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Adds nothing to the default, so a command ends the dialog with its id as the result.
MRESULT innerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT outerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == 115) {
    // Does not return until the inner dialog has ended. Its message loop runs inside this
    // WM_COMMAND, and the result is noted afterwards.
    ULONG inner = WinDlgBox(HWND_DESKTOP, 0, innerProc, 0, kInnerDialog, nullptr);
    note("inner " + std::to_string(inner));
    // Skipping the default procedure keeps the outer dialog open after the inner one has closed.
    return MRFROMLONG(TRUE);
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Commands chosen from the frame's menu arrive here, so a note such as "main 600" proves that the
// main window still gets input.
MRESULT mainClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) note("main " + std::to_string(SHORT1FROMMP(mp1)));
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTemplates();
    takeNotes();
  }

  // The plain dialog on a thread of its own beside that thread's main window (a frame with an
  // action bar), owned by the frame or by nothing. `whileOpen(frame, dialog)` runs once the
  // dialog is up; then OK ends it, and `afterwards(frame)` runs while the frame still stands.
  void plainDialogBesideMainWindow(bool ownedByFrame,
                                   const std::function<void(HWND, HWND)>& whileOpen,
                                   const std::function<void(HWND)>& afterwards) {
    WinRegisterClass(0, "DialogTestMain", mainClientProc, 0, 0);
    // The template's id, 50, is the resource id that WinCreateStdWindow is given below, which is
    // how the frame gets its action bar.
    pm::registerMenuTemplate(0, pm::MenuTemplate{50, {{600, "Dups_By_Name"}, {706, "Options"}}});
    std::promise<HWND> madeFrame;
    std::promise<ULONG> dialogResult;
    std::promise<void> checked;
    pmtest::PmThread mainThread([&](HAB, HMQ) {
      ULONG flags = 0x4C3F;
      HWND client = 0;
      HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "DialogTestMain", nullptr,
                                      0, 0, 50, &client);
      // Has to happen before WinDlgBox, which blocks this thread until the dialog ends, while the
      // test needs the frame in the meantime.
      madeFrame.set_value(frame);
      dialogResult.set_value(
          WinDlgBox(HWND_DESKTOP, ownedByFrame ? frame : 0, plainProc, 0, kPlainDialog, nullptr));
      // Keeps the frame alive until the test has looked at it. The thread handles no messages
      // while it waits here, so afterwards() must not depend on the frame answering any.
      checked.get_future().wait();
      WinDestroyWindow(frame);
    });
    HWND frame = madeFrame.get_future().get();
    HWND hwnd = robot_.waitForWindow(kPlainDialog);
    whileOpen(frame, hwnd);
    // Needs the dialog to be still open, so whileOpen() must not dismiss it.
    robot_.pressButton(hwnd, DID_OK);
    EXPECT_EQ(dialogResult.get_future().get(), DID_OK);
    afterwards(frame);
    // Releases the thread to destroy the frame, and must come before join() or both threads would
    // wait for each other.
    checked.set_value();
    mainThread.join();
  }

  Robot robot_;
};

// Runs one dialog on a thread of its own, as a search job does; result() waits for its end.
class DialogThread {
 public:
  DialogThread(PFNWP proc, ULONG id)
      : thread_([this, proc, id](HAB, HMQ) {
          result_.set_value(WinDlgBox(HWND_DESKTOP, 0, proc, 0, id, nullptr));
        }) {}
  // Can be called once: the future gives up its value and the thread is joined. After it returns,
  // the dialog's notes are complete.
  ULONG result() {
    ULONG value = future_.get();
    thread_.join();
    return value;
  }

 private:
  std::promise<ULONG> result_;
  // Declared after result_, which it is taken from.
  std::future<ULONG> future_ = result_.get_future();
  // Declared last because members are built in this order. The thread starts at once and sets
  // result_, so the promise and its future must exist by then.
  pmtest::PmThread thread_;
};

// Opens a fresh dialog for each way of ending it and compares both the result and the notes. The
// handled button appears in the notes but does not end the dialog, so that case goes on to press
// OK.
TEST_F(DialogTest, DismissRules) {
  enum class Action { pressOk, pressCancel, pressHandledThenOk, escape, close };
  struct Case {
    Action action;
    ULONG result;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {Action::pressOk, DID_OK, {"command 1", "check 1"}},
      {Action::pressCancel, DID_CANCEL, {"command 2"}},
      {Action::pressHandledThenOk, DID_OK, {"command 402", "command 1", "check 1"}},
      // Escape and Close reach the procedure as the Cancel command, then dismiss.
      {Action::escape, DID_CANCEL, {"command 2"}},
      {Action::close, DID_CANCEL, {"command 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    DialogThread dialog(plainProc, kPlainDialog);
    HWND hwnd = robot_.waitForWindow(kPlainDialog);
    EXPECT_EQ(robot_.window(hwnd).text, "Plain");
    switch (c.action) {
      case Action::pressOk: robot_.pressButton(hwnd, DID_OK); break;
      case Action::pressCancel: robot_.pressButton(hwnd, DID_CANCEL); break;
      case Action::pressHandledThenOk:
        robot_.pressButton(hwnd, 402);
        // Without the wait, the dialog could be seen as visible before the command was even
        // handled.
        robot_.waitUntilIdle(hwnd);
        EXPECT_TRUE(robot_.window(hwnd).visible);
        robot_.pressButton(hwnd, DID_OK);
        break;
      case Action::escape: robot_.pressEscape(hwnd); break;
      case Action::close: robot_.closeWindow(hwnd); break;
    }
    // Comes before the notes are taken, since it joins the thread that writes them.
    EXPECT_EQ(dialog.result(), c.result);
    EXPECT_EQ(takeNotes(), c.notes);
  }
}

TEST_F(DialogTest, ACheckBoxToggledByTheUserTellsItsOwner) {
  DialogThread dialog(plainProc, kPlainDialog);
  HWND hwnd = robot_.waitForWindow(kPlainDialog);
  robot_.waitUntilIdle(hwnd);
  EXPECT_TRUE(robot_.isChecked(hwnd, 708));
  // The box started checked, so this one click clears it: the owner notes the click, and OK then
  // finds "check 0".
  robot_.pressButton(hwnd, 708);
  robot_.waitUntilIdle(hwnd);
  EXPECT_FALSE(robot_.isChecked(hwnd, 708));
  robot_.pressButton(hwnd, DID_OK);
  EXPECT_EQ(dialog.result(), DID_OK);
  EXPECT_EQ(takeNotes(), (std::vector<std::string>{"clicked 708", "command 1", "check 0"}));
}

TEST_F(DialogTest, ACaretMoveBeforeAClickIsSeenBeforeTheClick) {
  DialogThread dialog(listProc, kListDialog);
  HWND hwnd = robot_.waitForWindow(kListDialog);
  HWND list = robot_.child(hwnd, 303);
  // No waiting in between: the input reaches the dialog's thread in the order it was made.
  robot_.clickLine(list, 1);
  robot_.pressButton(hwnd, 306);
  robot_.clickLine(list, 2);
  robot_.pressButton(hwnd, 306);
  robot_.pressButton(hwnd, 306);
  robot_.clickLine(list, 0);
  robot_.pressButton(hwnd, 306);
  robot_.pressButton(hwnd, DID_OK);
  EXPECT_EQ(dialog.result(), DID_OK);
  EXPECT_EQ(takeNotes(), (std::vector<std::string>{"add on line 1", "add on line 2",
                                                   "add on line 2", "add on line 0"}));
}

TEST_F(DialogTest, TypingIntoAListChangesItsText) {
  DialogThread dialog(listProc, kListDialog);
  HWND hwnd = robot_.waitForWindow(kListDialog);
  HWND list = robot_.child(hwnd, 303);
  robot_.waitUntilIdle(hwnd);
  EXPECT_EQ(robot_.text(list), "C:\\\nD:\\\nE:\\\n");
  EXPECT_FALSE(robot_.mle(list).wordWrap);
  // listProc left the caret at the end of the text, so it is moved to the front for the typed line
  // to go before "C:\".
  robot_.setCaret(list, 0);
  robot_.type(list, "X\n");
  robot_.waitUntilIdle(hwnd);
  EXPECT_EQ(robot_.text(list), "X\nC:\\\nD:\\\nE:\\\n");
  robot_.pressButton(hwnd, DID_OK);
  EXPECT_EQ(dialog.result(), DID_OK);
}

TEST_F(DialogTest, NestedDialogsRunNestedLoopsAndTheOuterOneStaysOpen) {
  DialogThread dialog(outerProc, kOuterDialog);
  HWND outer = robot_.waitForWindow(kOuterDialog);
  robot_.pressButton(outer, 115);
  HWND inner = robot_.waitForWindow(kInnerDialog);
  robot_.pressButton(inner, DID_OK);
  // The robot then has to see the first inner dialog gone before it opens another with the same
  // id.
  robot_.waitForWindowGone(inner);
  // The note is written after the inner dialog returns, so the outer thread must be idle before
  // the list is read.
  robot_.waitUntilIdle(outer);
  EXPECT_TRUE(robot_.window(outer).visible);
  // The number is the inner dialog's result: 1 for OK here, and 2 for Cancel after Escape below.
  EXPECT_EQ(takeNotes(), (std::vector<std::string>{"inner 1"}));
  robot_.pressButton(outer, 115);
  inner = robot_.waitForWindow(kInnerDialog);
  robot_.pressEscape(inner);
  robot_.waitForWindowGone(inner);
  robot_.pressButton(outer, DID_CANCEL);
  EXPECT_EQ(dialog.result(), DID_CANCEL);
  EXPECT_EQ(takeNotes(), (std::vector<std::string>{"inner 2"}));
}

TEST_F(DialogTest, ADialogWithoutOwnerLeavesTheThreadsOtherWindowsUsable) {
  plainDialogBesideMainWindow(
      false,
      [&](HWND frame, HWND) {
        // The thread is inside WinDlgBox at this point, so no loop of the main window's own is
        // running.
        robot_.chooseMenuItem(frame, 600);  // served by the dialog's modal loop
        robot_.waitUntilIdle(frame);
        EXPECT_EQ(takeNotes(), (std::vector<std::string>{"main 600"}));
      },
      [](HWND) {});
}

TEST_F(DialogTest, ADialogWithAnOwnerDisablesItUntilItEnds) {
  plainDialogBesideMainWindow(
      true,
      [&](HWND frame, HWND) {
        // The owner is disabled while the dialog is up, and the robot refuses the menu choice by
        // throwing. The notes at the end confirm that no "main 600" got through.
        EXPECT_FALSE(robot_.window(frame).enabled);
        EXPECT_THROW(robot_.chooseMenuItem(frame, 600), display::headless::RobotError);
      },
      [&](HWND frame) { EXPECT_TRUE(robot_.window(frame).enabled); });
  EXPECT_EQ(takeNotes(), (std::vector<std::string>{"command 1", "check 1"}));
}

// The dialog's own loop meets WM_QUIT first, ends with DID_ERROR, and has to leave the message for
// the loop outside. Without that, the thread's WinGetMsg would wait forever.
TEST_F(DialogTest, QuitDuringADialogEndsItAndReachesTheThreadsOwnLoop) {
  std::promise<ULONG> dialogResult;
  std::promise<bool> loopEnded;
  pmtest::PmThread thread([&](HAB hab, HMQ) {
    dialogResult.set_value(WinDlgBox(HWND_DESKTOP, 0, plainProc, 0, kPlainDialog, nullptr));
    QMSG qmsg{};
    loopEnded.set_value(WinGetMsg(hab, &qmsg, 0, 0, 0) == FALSE && qmsg.msg == WM_QUIT);
  });
  // Makes sure the quit message arrives while the dialog is running and not before it starts.
  robot_.waitForWindow(kPlainDialog);
  WinPostQueueMsg(thread.hmq(), WM_QUIT, nullptr, nullptr);
  EXPECT_EQ(dialogResult.get_future().get(), DID_ERROR);
  EXPECT_TRUE(loopEnded.get_future().get());
  thread.join();
}

TEST_F(DialogTest, AnUnknownTemplateGivesAnError) {
  // Gives this thread a message queue, so that the errors below come from the unknown template and
  // not from a missing queue.
  pm::QueueScope queue;
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, plainProc, 0, 4242, nullptr), DID_ERROR);
  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, 0, plainProc, 0, 4242, nullptr), 0u);
}

TEST_F(DialogTest, AMessageBoxBlocksItsThreadUntilAnswered) {
  std::promise<ULONG> answer;
  pmtest::PmThread worker([&](HAB, HMQ) {
    answer.set_value(
        WinMessageBox(HWND_DESKTOP, 0, "Already Searching for Dups", "Zorvak Message", 0, MB_OK));
  });
  pm::view::MessageBoxView box = robot_.waitForMessageBox();
  EXPECT_EQ(box.text, "Already Searching for Dups");
  EXPECT_EQ(box.title, "Zorvak Message");
  EXPECT_EQ(box.buttons, (std::vector<ULONG>{MBID_OK}));
  // The box has no Yes button, so the answer is refused and the box stays open for the OK that
  // follows.
  EXPECT_THROW(robot_.answerMessageBox(box.hwnd, MBID_YES), display::headless::RobotError);
  robot_.answerMessageBox(box.hwnd, MBID_OK);
  EXPECT_EQ(answer.get_future().get(), MBID_OK);
  worker.join();
  EXPECT_TRUE(robot_.messageBoxes().empty());
}

// A box with an owner is modal for it, as a dialog is: the owner and what stands in it take
// no input until the box is answered.
TEST_F(DialogTest, AMessageBoxDisablesItsOwnerUntilAnswered) {
  std::promise<HWND> made;
  std::promise<ULONG> answer;
  // Written by the worker before it sets answer and read here after the future is ready, so the
  // promise orders the two accesses and no lock is needed.
  bool enabledafter = false;
  pmtest::PmThread worker([&](HAB, HMQ) {
    HWND owner = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "owner", WS_VISIBLE, 0, 0, 10, 10, 0,
                                 HWND_TOP, 77, nullptr, nullptr);
    made.set_value(owner);
    const ULONG given =
        WinMessageBox(HWND_DESKTOP, owner, "Delete?", "Zorvak Message", 0, MB_YESNO);
    // Looked at as soon as the box returns, before the owner is destroyed.
    enabledafter = WinIsWindowEnabled(owner) != FALSE;
    answer.set_value(given);
    WinDestroyWindow(owner);
  });
  const HWND owner = made.get_future().get();
  pm::view::MessageBoxView box = robot_.waitForMessageBox();
  EXPECT_EQ(box.owner, owner);
  EXPECT_FALSE(robot_.window(owner).enabled);
  // Input aimed at the disabled owner is turned away at once instead of being queued for later.
  EXPECT_FALSE(pm::input::pressKey(owner, VK_DELETE));
  robot_.answerMessageBox(box.hwnd, MBID_NO);
  EXPECT_EQ(answer.get_future().get(), MBID_NO);
  EXPECT_TRUE(enabledafter);
  worker.join();
}

TEST_F(DialogTest, EscapeAnswersAQuestionWithCancel) {
  std::promise<ULONG> answer;
  pmtest::PmThread worker([&](HAB, HMQ) {
    answer.set_value(WinMessageBox(HWND_DESKTOP, 0, "Go on?", nullptr, 0, MB_YESNOCANCEL));
  });
  pm::view::MessageBoxView box = robot_.waitForMessageBox();
  EXPECT_EQ(box.title, "Error");  // no caption given
  // The box offers a Cancel button, and Escape counts as pressing it.
  robot_.pressEscape(box.hwnd);
  EXPECT_EQ(answer.get_future().get(), MBID_CANCEL);
  worker.join();
}

TEST_F(DialogTest, AMessageBoxNeedsAQueue) {
  ULONG result = 0;
  // A plain std::thread has no message queue, unlike a PmThread. The call must fail by itself, as
  // nobody answers a box here and join() would otherwise hang.
  std::thread bare([&] { result = WinMessageBox(HWND_DESKTOP, 0, "x", "y", 0, MB_OK); });
  bare.join();
  EXPECT_EQ(result, MBID_ERROR);
}

TEST_F(DialogTest, TheRobotHearsBeepsFromAnyThread) {
  // The beep comes from a thread with neither window nor queue. The exact comparison checks
  // frequency and duration, and also that no other beep was recorded.
  std::thread beeper([] { DosBeep(600, 250); });
  beeper.join();
  std::vector<display::headless::Beep> expected{{600, 250}};
  EXPECT_EQ(robot_.beeps(), expected);
}

}  // namespace
