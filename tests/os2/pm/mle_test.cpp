// The MLE's text arithmetic and editing, as the program's log pane and drive lists use it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os2/pm/input.h"
#include "os2/pm/model.h"
#include "os2/pm/pm.h"
#include "tests/os2/pm/pmtest.h"

namespace {

class MleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mle_ = WinCreateWindow(HWND_DESKTOP, WC_MLE, "", WS_VISIBLE | MLS_VSCROLL, 0, 0, 100, 100, 0,
                           HWND_TOP, 303, nullptr, nullptr);
    ASSERT_NE(mle_, 0u);
    send(MLM_FORMAT, MPFROMSHORT(MLFIE_NOTRANS));
  }
  void TearDown() override { WinDestroyWindow(mle_); }

  LONG send(ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr) {
    return static_cast<LONG>(LONGFROMMR(WinSendMsg(mle_, msg, mp1, mp2)));
  }
  // Imports text at an offset the way the program does: through the transfer buffer.
  LONG import(const std::string& text, IPT at) {
    std::strncpy(buffer_, text.c_str(), sizeof buffer_ - 1);
    send(MLM_SETIMPORTEXPORT, MPFROMP(buffer_), MPFROMLONG(sizeof buffer_));
    IPT point = at;
    LONG count = send(MLM_IMPORT, MPFROMP(&point), MPFROMSHORT(static_cast<LONG>(text.size())));
    lastPoint_ = point;
    return count;
  }
  void setText(const std::string& text) {
    send(MLM_DELETE, MPFROMLONG(0), MPFROMLONG(send(MLM_QUERYTEXTLENGTH)));
    import(text, 0);
  }
  std::string text() { return pm::view::mle(mle_)->text; }
  void drain() {
    QMSG qmsg{};
    while (WinPeekMsg(0, &qmsg, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(0, &qmsg);
  }

  pm::QueueScope queue_;
  HWND mle_ = 0;
  char buffer_[200] = {};
  IPT lastPoint_ = 0;
};

TEST_F(MleTest, ImportInsertsAtTheOffsetAndAdvancesTheInsertionPoint) {
  struct Case {
    const char* before;
    IPT at;
    const char* piece;
    const char* after;
    IPT point;
  };
  const Case cases[] = {
      {"", 0, "C:\\\n", "C:\\\n", 4},
      {"C:\\\n", 4, "E:\\\n", "C:\\\nE:\\\n", 8},
      {"C:\\\nE:\\\n", 4, "D:\\\n", "C:\\\nD:\\\nE:\\\n", 8},  // between two lines
      {"abc", 99, "Z", "abcZ", 4},                             // past the end: appended
      {"abc", 1, "", "abc", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("before=") + c.before + " piece=" + c.piece);
    setText(c.before);
    EXPECT_EQ(import(c.piece, c.at), static_cast<LONG>(std::strlen(c.piece)));
    EXPECT_EQ(text(), c.after);
    EXPECT_EQ(lastPoint_, c.point);
    EXPECT_EQ(send(MLM_QUERYTEXTLENGTH), static_cast<LONG>(std::strlen(c.after)));
  }
}

TEST_F(MleTest, LineArithmeticOnTextsWithEmptyLines) {
  // Offsets and lines of "C:\", "", "E:\" and the empty line after the final line feed.
  setText("C:\\\n\nE:\\\n");
  struct Case {
    IPT offset;
    LONG line;
    LONG lineStart;
    LONG restOfLine;
  };
  const Case cases[] = {
      {0, 0, 0, 4}, {2, 0, 0, 2}, {3, 0, 0, 1},  // the line break counts as one character
      {4, 1, 4, 1},                              // the empty line: just its break
      {5, 2, 5, 4}, {8, 2, 5, 1}, {9, 3, 9, 0},  // the empty last line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset));
    EXPECT_EQ(send(MLM_LINEFROMCHAR, MPFROMLONG(c.offset)), c.line);
    EXPECT_EQ(send(MLM_CHARFROMLINE, MPFROMLONG(c.line)), c.lineStart);
    EXPECT_EQ(send(MLM_QUERYFORMATLINELENGTH, MPFROMLONG(c.offset)), c.restOfLine);
  }
  EXPECT_EQ(send(MLM_QUERYLINECOUNT), 4);
  EXPECT_EQ(send(MLM_CHARFROMLINE, MPFROMLONG(7)), 9);  // past the last line: the end
  // A last line without a line feed runs to the end of the text.
  setText("A\nBC");
  EXPECT_EQ(send(MLM_QUERYFORMATLINELENGTH, MPFROMLONG(2)), 2);
  EXPECT_EQ(send(MLM_LINEFROMCHAR, MPFROMLONG(4)), 1);
  setText("");
  EXPECT_EQ(send(MLM_CHARFROMLINE, MPFROMLONG(0)), 0);
  EXPECT_EQ(send(MLM_QUERYFORMATLINELENGTH, MPFROMLONG(0)), 0);
}

TEST_F(MleTest, MinusOneMeansTheCaretsLine) {
  setText("C:\\\nD:\\\nE:\\\n");
  send(MLM_SETSEL, MPFROMLONG(6), MPFROMLONG(6));  // inside "D:\"
  EXPECT_EQ(send(MLM_CHARFROMLINE, MPFROMLONG(-1)), 4);
  EXPECT_EQ(send(MLM_LINEFROMCHAR, MPFROMLONG(-1)), 1);
  send(MLM_SETSEL, MPFROMLONG(12), MPFROMLONG(12));  // the empty last line
  EXPECT_EQ(send(MLM_CHARFROMLINE, MPFROMLONG(-1)), 12);
  EXPECT_EQ(send(MLM_QUERYFORMATLINELENGTH, MPFROMLONG(12)), 0);
}

TEST_F(MleTest, DeleteRemovesCharactersAndKeepsTheSelectionOnItsText) {
  struct Case {
    const char* before;
    IPT from;
    LONG count;
    IPT caret;
    const char* after;
    LONG deleted;
    IPT caretAfter;
  };
  const Case cases[] = {
      {"C:\\\nD:\\\nE:\\\n", 4, 4, 12, "C:\\\nE:\\\n", 4, 8},  // a whole line; caret behind it
      {"C:\\\nD:\\\n", 0, 8, 8, "", 8, 0},                     // everything
      {"abcdef", 2, 2, 3, "abef", 2, 2},                       // caret inside: to the start
      {"abc", 1, 50, 0, "a", 2, 0},                            // count clamped to the text
      {"abc", 5, 1, 1, "abc", 0, 1},                           // past the end: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("before=") + c.before);
    setText(c.before);
    send(MLM_SETSEL, MPFROMLONG(c.caret), MPFROMLONG(c.caret));
    EXPECT_EQ(send(MLM_DELETE, MPFROMLONG(c.from), MPFROMLONG(c.count)), c.deleted);
    EXPECT_EQ(text(), c.after);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL)), c.caretAfter);
  }
}

TEST_F(MleTest, ImportKeepsTheCaretOnItsLine) {
  struct Case {
    IPT caret;
    IPT at;
    IPT caretAfter;
  };
  const Case cases[] = {
      {8, 4, 12},  // a line inserted above the empty last line: the caret stays on it
      {4, 4, 8},   // a line inserted at the start of the caret's line: still on "E:"
      {8, 8, 12},  // appended at the caret: the caret stays at the end
      {2, 4, 2},   // inserted after the caret: nothing moves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("caret " + std::to_string(c.caret) + " at " + std::to_string(c.at));
    setText("C:\\\nE:\\\n");
    send(MLM_SETSEL, MPFROMLONG(c.caret), MPFROMLONG(c.caret));
    import("D:\\\n", c.at);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL)), c.caretAfter);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_ANCHORSEL)), c.caretAfter);
  }
}

TEST_F(MleTest, ImportStopsAtTheTransferBufferAndAtANul) {
  setText("");
  char small[4] = {'a', 'b', 'c', 'd'};
  send(MLM_SETIMPORTEXPORT, MPFROMP(small), MPFROMLONG(sizeof small));
  IPT point = 0;
  EXPECT_EQ(send(MLM_IMPORT, MPFROMP(&point), MPFROMLONG(100)), 4);
  EXPECT_EQ(text(), "abcd");
  char withNul[5] = {'x', '\0', 'y', 'z', 'w'};
  send(MLM_SETIMPORTEXPORT, MPFROMP(withNul), MPFROMLONG(sizeof withNul));
  point = 0;
  EXPECT_EQ(send(MLM_IMPORT, MPFROMP(&point), MPFROMLONG(5)), 1);
  EXPECT_EQ(text(), "xabcd");
}

TEST_F(MleTest, ExportCopiesThroughTheBufferInPieces) {
  setText("line one\nline two\n");
  char out[6];
  send(MLM_SETIMPORTEXPORT, MPFROMP(out), MPFROMLONG(sizeof out));
  IPT point = 0;
  ULONG left = static_cast<ULONG>(send(MLM_QUERYTEXTLENGTH));
  std::string gathered;
  while (left > 0) {
    LONG got = send(MLM_EXPORT, MPFROMP(&point), MPFROMP(&left));
    ASSERT_GT(got, 0);
    gathered.append(out, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(gathered, "line one\nline two\n");
  EXPECT_EQ(point, 18);
}

TEST_F(MleTest, TheLogPaneAppendSequenceKeepsTheCaretAtTheEnd) {
  send(MLM_SETTEXTCOLOR, MPFROMLONG(CLR_WHITE));
  send(MLM_SETBACKCOLOR, MPFROMLONG(CLR_BLUE));
  send(MLM_RESETUNDO);
  IPT end = 0;
  for (const char* line : {"Sorting files...\n", "partial", " line\n"}) {
    IPT at = send(MLM_QUERYTEXTLENGTH);
    LONG n = static_cast<LONG>(std::strlen(line));
    import(line, at);
    send(MLM_SETSEL, MPFROMLONG(at + n), MPFROMLONG(at + n));
    end = at + n;
  }
  pm::view::MleView view = *pm::view::mle(mle_);
  EXPECT_EQ(view.text, "Sorting files...\npartial line\n");
  EXPECT_EQ(view.cursor, end);
  EXPECT_EQ(view.anchor, end);
  EXPECT_EQ(view.textColor, CLR_WHITE);
  EXPECT_EQ(view.backColor, CLR_BLUE);
  EXPECT_EQ(send(MLM_QUERYTEXTCOLOR), CLR_WHITE);
}

TEST_F(MleTest, ReadOnlyRefusesTypingButNotTheProgram) {
  send(MLM_SETREADONLY, MPFROMLONG(TRUE));
  EXPECT_FALSE(pm::input::typeIntoMle(mle_, "x"));
  // A key that reaches it anyway changes nothing.
  WinSendMsg(mle_, WM_CHAR, MPFROMSHORT(KC_CHAR), MPFROM2SHORT('x', 0));
  EXPECT_EQ(text(), "");
  EXPECT_EQ(import("log line\n", 0), 9);
  EXPECT_EQ(text(), "log line\n");
  EXPECT_EQ(send(MLM_SETREADONLY, MPFROMLONG(FALSE)), TRUE);  // the previous state
}

TEST_F(MleTest, TypedTextReplacesTheSelectionAndLeavesTheCaretAfterIt) {
  setText("A:\\\nC:\\\n");
  ASSERT_TRUE(pm::input::setMleSelection(mle_, 4, 7));
  ASSERT_TRUE(pm::input::typeIntoMle(mle_, "Q\nR"));
  EXPECT_EQ(text(), "A:\\\nC:\\\n");  // nothing until the owner thread reads its queue
  drain();
  pm::view::MleView view = *pm::view::mle(mle_);
  EXPECT_EQ(view.text, "A:\\\nQ\nR\n");
  EXPECT_EQ(view.cursor, 7);
  EXPECT_EQ(view.anchor, 7);
}

TEST_F(MleTest, SettingsThatOnlyTheDisplayUses) {
  setText("C:\\\nD:\\\n");
  send(MLM_SETWRAP, MPFROMLONG(FALSE));
  send(MLM_SETFIRSTCHAR, MPFROMLONG(0));
  EXPECT_EQ(send(MLM_QUERYWRAP), FALSE);
  EXPECT_EQ(send(MLM_QUERYFIRSTCHAR), 0);
  send(MLM_SETFIRSTCHAR, MPFROMLONG(4));
  EXPECT_EQ(pm::view::mle(mle_)->firstChar, 4);
  // Wrapping changes nothing in the line arithmetic.
  send(MLM_SETWRAP, MPFROMLONG(TRUE));
  EXPECT_EQ(send(MLM_LINEFROMCHAR, MPFROMLONG(5)), 1);
}

}  // namespace
