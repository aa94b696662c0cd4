// The results container in details view: title, column titles, the split after "Size",
// a thousand rows, locale formats, selection by mouse and keyboard reaching the right records
// (names that are not UTF-8 included), and a page refilled by the program. Also the message
// box, the help window and the beep.
#include "tests/os2/display/qt/qtfixture.h"

#include "os2/display/qt/containerview.h"
#include "os2/display/qt/textformat.h"
#include "os2/display/qt/topwindows.h"
#include "os2/dos/dos.h"
#include "os2/pm/driver.h"
#include "tests/os2/pm/resultspage.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>
#include <QTreeView>

#include <array>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <set>

namespace qttest {
namespace {

using os2::display::qt::ContainerView;

constexpr ULONG kResults = 7900;
constexpr ULONG kContainer = 901;

using resultspage::Row;

// The program's own page: names, flag texts; a row's texts point into it.
struct Page {
  // Rows hold plain pointers into these arrays, so the vector is sized once per page and not grown
  // while rows are inserted. All rows share the one flags text, " AR  ".
  std::vector<std::array<char, 260>> names;
  std::array<char, 6> flags{' ', 'A', 'R', ' ', ' ', '\0'};
};
Page& page() {
  static Page p;
  return p;
}

// Row 5 then has a path far wider than the pane.
std::atomic<bool> longName{false};

// The name depends on the row's original number and the page, so a test can work out which file a
// list position must show. Row 3 holds a byte that is not valid UTF-8. The long name of row 5
// takes 11 + 200 + 27 = 238 bytes, which fits the 260 of its array with the closing null.
std::string nameOfRow(int i, int pageNumber) {
  if (i == 3) return std::string("C:\\FOTO\\caf") + '\xE9' + ".jpg";  // Latin-1, not UTF-8
  if (i == 5 && longName)
    return "C:\\ARCHIVE\\" + std::string(200, 'x') + "\\THE END OF A LONG PATH.TXT";
  return "C:\\DATA\\P" + std::to_string(pageNumber) + "\\FILE" + std::to_string(i) + ".TXT";
}

// Rows come in groups of three when the program marks where each group starts.
std::atomic<bool> groupedRows{false};

// The rows from `skipFrom` on, `skipCount` of them, are left out (deleted, as it were); the
// cursor goes on the first row after them when `cursorAfter` is set.
void fillPage(HWND cnr, int rows, int pageNumber, int skipFrom = -1, int skipCount = 0,
              bool cursorAfter = false) {
  // A count of 0 removes and frees all records. This has to come before the names are reassigned,
  // because the old records still point into them.
  WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
  page().names.assign(static_cast<std::size_t>(rows), {});
  for (int i = 0; i < rows; ++i) {
    // A skipped row keeps its number, so the names after the gap do not move up: without rows 600
    // and 601, list position 600 shows FILE602.
    if (i >= skipFrom && i < skipFrom + skipCount) continue;
    std::string name = nameOfRow(i, pageNumber);
    std::memcpy(page().names[static_cast<std::size_t>(i)].data(), name.c_str(), name.size() + 1);
    // CM_ALLOCRECORD takes the number of bytes beyond the base record, hence the subtraction of
    // MINIRECORDCORE from the program's own row type.
    auto* row = static_cast<Row*>(PVOIDFROMMR(WinSendMsg(
        cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(Row) - sizeof(MINIRECORDCORE)), MPFROMSHORT(1))));
    row->date = {24, 12, 2026};
    row->time = {10, 15, 14, 0};
    // The widest size stands far down the page, past any first rows a view might measure.
    row->size = i == 999 ? 4294967295u : static_cast<ULONG>(1000 + i);
    // Rows 0, 3, 6 and so on open a group, and the two rows after each belong to it without a mark
    // of their own.
    if (groupedRows && i % 3 == 0) row->core.flRecordAttr |= CRA_GROUPSTART;
    if (cursorAfter && i == skipFrom + skipCount) row->core.flRecordAttr |= CRA_CURSORED;
    row->flags = page().flags.data();
    row->name = page().names[static_cast<std::size_t>(i)].data();
    row->core.pszIcon = row->name;
    // Each record is appended at the end, with the invalidate field FALSE; the single
    // CM_INVALIDATERECORD after the loop then announces the whole page at once.
    RECORDINSERT insert{
        sizeof(RECORDINSERT), reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, FALSE, CMZ_TOP, 1};
    WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(row), MPFROMP(&insert));
  }
  WinSendMsg(cnr, CM_INVALIDATERECORD, nullptr, MPFROM2SHORT(0, 0));
}

void setUpColumns(HWND cnr) {
  resultspage::insertColumns(cnr);
  CNRINFO info{};
  info.cb = sizeof info;
  static char title[] = "Duplicate Files By Content";
  info.pszCnrTitle = title;
  info.flWindowAttr = CV_DETAIL | CA_DETAILSVIEWTITLES | CA_CONTAINERTITLE | CA_TITLESEPARATOR;
  // The mask names the only two fields to be taken over, so the others, which are zero here, do
  // not overwrite what insertColumns has set.
  WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR));
}

// Read when the dialog initialises, on the program's thread, so a test has to set it before it
// calls open.
std::atomic<int> rowsPerPage{1000};

// Plays the program's part on its own thread. Button commands refill the list or report on it, and
// the journal carries what the program saw back to the test. Commands not handled here, such as
// Done, go to the default dialog procedure.
MRESULT resultsProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND cnr = WinWindowFromID(hwnd, kContainer);
  switch (msg) {
    case WM_INITDLG:
      setUpColumns(cnr);
      fillPage(cnr, rowsPerPage, 1);
      break;
    case WM_CHAR:  // a key the list passed on
      if ((SHORT1FROMMP(mp1) & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_DELETE)
        journal().add("delete key");
      return MRFROMLONG(TRUE);
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case 406:  // Prev Group: another full page
          fillPage(cnr, 1000, 3);
          return MRFROMLONG(TRUE);
        case 407:  // as after a Delete: the page again less rows 600 and 601, the cursor after them
          fillPage(cnr, 1000, 1, 600, 2, true);
          return MRFROMLONG(TRUE);
        case 408:  // as Delete does before the page is filled again: every row removed
          WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
          return MRFROMLONG(TRUE);
        case 405: {  // Delete: what the program finds selected, by the bytes of each name
          // CMA_FIRST starts the search, and each later query passes the record found last to get
          // the next selected one, until null ends it. The closing "end" entry lets a test tell a
          // finished report from one still being written.
          auto* row = static_cast<Row*>(PVOIDFROMMR(WinSendMsg(
              cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED))));
          while (row) {
            journal().add(row->name);
            row = static_cast<Row*>(PVOIDFROMMR(
                WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMP(row), MPFROMSHORT(CRA_SELECTED))));
          }
          journal().add("end");
          return MRFROMLONG(TRUE);
        }
        // Here the program and not the user makes the selection, which must travel the other way,
        // from the record to the views.
        case 402:  // Next Group: the program selects its first row on the new page
          fillPage(cnr, 5, 2);
          WinSendMsg(
              cnr, CM_SETRECORDEMPHASIS,
              WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)),
              MPFROM2SHORT(TRUE, CRA_SELECTED));
          return MRFROMLONG(TRUE);
        default: break;
      }
      break;
    default: break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Positions count from the bottom left, so the y of -83 puts the lower part of the dialog below
// the screen. One of the tests relies on this.
pm::DialogTemplate resultsTemplate() {
  constexpr ULONG tab = WS_VISIBLE | WS_TABSTOP;
  return {kResults,
          "Zorvak",
          17,
          -83,
          434,
          218,
          WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
          FCF_TITLEBAR | FCF_SYSMENU,
          {{WC_CONTAINER, kContainer, "", 0, 18, 434, 200,
            tab | WS_GROUP | CCS_MULTIPLESEL | CCS_READONLY | CCS_MINIRECORDCORE},
           {WC_BUTTON, 402, "Next Group", 4, 2, 66, 14, tab},
           {WC_BUTTON, 406, "Prev Group", 105, 2, 64, 14, tab},
           {WC_BUTTON, 405, "Delete", 201, 2, 40, 14, tab},
           {WC_BUTTON, 1, "Done", 298, 2, 40, 14, tab}}};
}

// Runs the dialog on a program thread while the test looks at the widgets through onGui. The page
// switches are read by that other thread, so tests set them before opening the dialog or refilling
// the page.
class Results : public QtDisplayTest {
 protected:
  void SetUp() override {
    QtDisplayTest::SetUp();
    pm::registerDialogTemplate(0, resultsTemplate());
  }
  // The close message is posted because the dialog runs on another thread. Only after the join are
  // the switches reset, when no page can still be being filled from them.
  void TearDown() override {
    if (program_) {
      if (dialog_) WinPostMsg(dialog_, WM_CLOSE, nullptr, nullptr);
      program_->join();
    }
    rowsPerPage = 1000;
    groupedRows = false;
    longName = false;
    QtDisplayTest::TearDown();
  }
  // The dialog call blocks its thread until the dialog closes, so the test waits for the window to
  // appear and then for the display to catch up. The result is null when no dialog came up or the
  // control's widget is of another type.
  ContainerView* open() {
    program_ = std::make_unique<ProgramThread>(
        [](HAB) { WinDlgBox(HWND_DESKTOP, 0, resultsProc, 0, kResults, nullptr); });
    dialog_ = waitForTopLevel(kResults);
    if (!dialog_) return nullptr;
    settle(program_->hmq());
    cnr_ = WinWindowFromID(dialog_, kContainer);
    return dynamic_cast<ContainerView*>(widget(cnr_));
  }
  // Reads the selection from the window system's records and not from the widgets, so a test can
  // compare the two sides. The numbers are positions in the list, which differ from file numbers
  // after a gap.
  std::set<std::size_t> modelSelection() {
    std::set<std::size_t> rows;
    std::optional<pm::view::ContainerView> view = pm::view::container(cnr_);
    for (std::size_t i = 0; view && i < view->rows.size(); ++i)
      if (view->rows[i].flRecordAttr & CRA_SELECTED) rows.insert(i);
    return rows;
  }
  // Clicks the real button, so the command takes the user's way through the display, and returns
  // once its effects have settled.
  void press(ULONG id) {
    auto* button = dynamic_cast<QPushButton*>(widget(WinWindowFromID(dialog_, id)));
    ASSERT_NE(button, nullptr);
    onGui([&] { QTest::mouseClick(button, Qt::LeftButton); });
    settle(program_->hmq());
  }
  // The column must be one that the pane shows: the left has 0 to 2 and the right 3 and 4. A
  // hidden column or a row scrolled out of view has no usable rectangle.
  static QPoint rowCenter(QTreeView* view, int row, int column = 0) {
    return view->visualRect(view->model()->index(row, column)).center();
  }

  std::unique_ptr<ProgramThread> program_;
  HWND dialog_ = 0;
  HWND cnr_ = 0;
};

TEST_F(Results, DetailsViewShowsTitleColumnsSplitAndAThousandRows) {
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  onGui([&] {
    EXPECT_EQ(cnr->window()->windowTitle(), QStringLiteral("Zorvak"));
    EXPECT_TRUE(cnr->titleLabel()->isVisible());
    EXPECT_EQ(cnr->titleLabel()->text(), QStringLiteral("Duplicate Files By Content"));
    // Both panes sit on one model with all five columns and hide those of the other side, so just
    // the visible ones are collected.
    auto shownTitles = [](QTreeView* view) {
      QStringList titles;
      for (int c = 0; c < view->model()->columnCount(); ++c)
        if (!view->isColumnHidden(c))
          titles << view->model()->headerData(c, Qt::Horizontal).toString();
      return titles;
    };
    EXPECT_EQ(shownTitles(cnr->leftView()), (QStringList{"Files", "Flags", "Size"}));
    EXPECT_EQ(shownTitles(cnr->rightView()), (QStringList{"Date", "Time"}));
    EXPECT_TRUE(cnr->leftView()->header()->isVisible());
    EXPECT_EQ(cnr->splitter()->sizes().value(0), 500);
    const QAbstractItemModel* model = cnr->model();
    ASSERT_EQ(model->rowCount(), 1000);
    QLocale locale = QLocale::system();
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("C:\\DATA\\P1\\FILE0.TXT"));
    EXPECT_EQ(model->index(999, 0).data().toString(), QStringLiteral("C:\\DATA\\P1\\FILE999.TXT"));
    // The program's byte 0xE9 cannot be decoded as UTF-8 and shows as the replacement character,
    // but the record keeps the original byte.
    EXPECT_EQ(model->index(3, 0).data().toString(), QStringLiteral("C:\\FOTO\\caf\uFFFD.jpg"));
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral(" AR  "));
    // The largest 32-bit value: treated as signed anywhere on the way, it would show as -1.
    EXPECT_EQ(model->index(999, 2).data().toString(), locale.toString(4294967295ull));
    EXPECT_EQ(model->index(0, 3).data().toString(),
              os2::display::qt::dateText(24, 12, 2026, locale));
    // The 14 is the seconds of 10:15:14, so a short time format that leaves them out fails here.
    EXPECT_TRUE(model->index(0, 4).data().toString().contains(QStringLiteral("14")));
    EXPECT_EQ(model->index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
                  Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    EXPECT_EQ(model->index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
                  Qt::AlignHorizontal_Mask,
              Qt::AlignLeft);
    EXPECT_EQ(model->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignCenter);
  });
}

TEST_F(Results, TheMouseAndKeyboardSelectRowsAndTheProgramFindsTheRightFiles) {
  rowsPerPage = 12;
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  QTreeView* left = nullptr;
  QTreeView* right = nullptr;
  onGui([&] {
    left = cnr->leftView();
    right = cnr->rightView();
  });
  // An action, and the complete selection expected after it. The steps build on each other, so one
  // inserted or moved changes what the later ones must expect.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::set<std::size_t> selected;
  };
  // The results list is multiple-selection: a click or the space bar toggles one row and
  // leaves the others; shift extends; the arrows move the cursor alone.
  const std::vector<Step> steps = {
      {"click",
       [&] { QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, rowCenter(left, 2)); },
       {2}},
      {"click another",
       [&] { QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, rowCenter(left, 3)); },
       {2, 3}},
      {"shift-click in the right pane",
       [&] {
         // The range runs from row 3, clicked last, to row 6. Column 3 is the first that the right
         // pane shows.
         QTest::mouseClick(right->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                           rowCenter(right, 6, 3));
       },
       {2, 3, 4, 5, 6}},
      {"shift-down",
       [&] { QTest::keyClick(left, Qt::Key_Down, Qt::ShiftModifier); },
       {2, 3, 4, 5, 6, 7}},
      {"click off",
       [&] { QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, rowCenter(left, 5)); },
       {2, 3, 4, 6, 7}},
      {"down", [&] { QTest::keyClick(left, Qt::Key_Down); }, {2, 3, 4, 6, 7}},
      {"space on the cursor's row", [&] { QTest::keyClick(left, Qt::Key_Space); }, {2, 3, 4, 7}},
      {"ctrl-click",
       [&] {
         // In this list ctrl-click does the same as a plain click: it toggles row 9 and leaves the
         // others.
         QTest::mouseClick(left->viewport(), Qt::LeftButton, Qt::ControlModifier,
                           rowCenter(left, 9));
       },
       {2, 3, 4, 7, 9}},
      {"up and space",
       [&] {
         // The cursor stands on row 9 after the click, so two steps up reach row 7, which the
         // space bar then turns off.
         QTest::keyClick(left, Qt::Key_Up);
         QTest::keyClick(left, Qt::Key_Up);
         QTest::keyClick(left, Qt::Key_Space);
       },
       {2, 3, 4, 9}},
  };
  // After each step both the program's records and the widgets are checked, since either could be
  // right alone. For example, clicking row 5 off leaves the cursor there, Down moves it to 6
  // without selecting, and Space then removes 6.
  for (const Step& step : steps) {
    onGui(step.act);
    settle(program_->hmq());
    EXPECT_EQ(modelSelection(), step.selected) << step.what;
    onGui([&] {
      std::set<std::size_t> shown;
      for (const QModelIndex& index : left->selectionModel()->selectedRows())
        shown.insert(static_cast<std::size_t>(index.row()));
      EXPECT_EQ(shown, step.selected) << step.what;  // both panes share one selection
    });
  }
  press(405);
  // Four names and the "end" entry. Row 3 is compared by its raw bytes, so it would fail if the
  // display's converted text had found its way back.
  ASSERT_TRUE(journal().waitForCount(5));
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{nameOfRow(2, 1), nameOfRow(3, 1), nameOfRow(4, 1),
                                      nameOfRow(9, 1), "end"}));
}

TEST_F(Results, ARefilledPageShowsItsRowsAndTheProgramsOwnSelection) {
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  press(402);
  settle(program_->hmq());
  onGui([&] {
    ASSERT_EQ(cnr->model()->rowCount(), 5);
    EXPECT_EQ(cnr->model()->index(1, 0).data().toString(),
              QStringLiteral("C:\\DATA\\P2\\FILE1.TXT"));
    // Just the row chosen by the program may be selected: nothing of the replaced page's state is
    // carried over.
    QModelIndexList selected = cnr->leftView()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 0);
  });
  EXPECT_EQ(modelSelection(), (std::set<std::size_t>{0}));
}

TEST_F(Results, EveryColumnButTheNamesShowsItsWidestTextWholeAndTheNamesTakeTheRest) {
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  onGui([&] {
    QTreeView* left = cnr->leftView();
    QTreeView* right = cnr->rightView();
    EXPECT_EQ(cnr->splitter()->sizes().value(0), 500);
    EXPECT_EQ(left->mapTo(cnr, QPoint(0, 0)).x() + left->width(), 500);
    // Flags and Size: as wide as the widest of their 1000 texts (the last row's size is the
    // widest) and their title.
    for (int column : {1, 2}) {
      // Walks through all the rows, because the widest size is in the last one and a width
      // measured on the first rows alone would be too small.
      int widest = 0;
      for (int r = 0; r < cnr->model()->rowCount(); ++r)
        widest = std::max(widest, left->fontMetrics().horizontalAdvance(
                                      cnr->model()->index(r, column).data().toString()));
      // The text is drawn with the style's focus margin plus one pixel on either side, so the
      // column needs twice that beyond the text itself.
      EXPECT_GE(
          left->header()->sectionSize(column),
          widest +
              2 * (left->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, left) + 1))
          << column;
      EXPECT_GE(left->header()->sectionSize(column), left->header()->sectionSizeHint(column))
          << column;
    }
    // Files: what the other two leave of the left pane.
    EXPECT_EQ(left->header()->sectionSize(0) + left->header()->sectionSize(1) +
                  left->header()->sectionSize(2),
              left->viewport()->width());
    // Date and time whole, side by side in the right pane at the dialog's own size: each
    // column holds its text and the margins the style draws it with.
    const int margins =
        2 * (right->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, right) + 1);
    for (int column : {3, 4}) {
      EXPECT_GE(
          right->header()->sectionSize(column),
          right->fontMetrics().horizontalAdvance(cnr->model()->index(0, column).data().toString()) +
              margins)
          << column << ": " << cnr->model()->index(0, column).data().toString().toStdString();
      EXPECT_GE(right->header()->sectionSize(column), right->header()->sectionSizeHint(column))
          << column;
    }
    // Together the two columns fit the pane, so date and time can be read without scrolling
    // sideways.
    EXPECT_LE(right->header()->sectionSize(3) + right->header()->sectionSize(4),
              right->viewport()->width())
        << "date " << right->header()->sectionSize(3) << " time " << right->header()->sectionSize(4)
        << " pane " << right->viewport()->width();
    QString time = cnr->model()->index(0, 4).data().toString();
    EXPECT_TRUE(time.contains(QStringLiteral("15")) && time.contains(QStringLiteral("14")))
        << time.toStdString();
  });
}

TEST_F(Results, RowsOfAlternateGroupsAreShadedAndUngroupedRowsAreNot) {
  groupedRows = true;
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  onGui([&] {
    const QAbstractItemModel* model = cnr->model();
    for (int r = 0; r < 12; ++r) {
      bool shaded = model->index(r, 0).data(Qt::BackgroundRole).isValid();
      // Integer division gives the group and its parity the shade: row 4 is in group 1 and shaded,
      // row 7 in group 2 and plain.
      EXPECT_EQ(shaded, (r / 3) % 2 == 1) << r;
      EXPECT_EQ(model->index(r, 4).data(Qt::BackgroundRole).isValid(), shaded)
          << r;  // the whole row
    }
  });
  // Cleared before the button is pressed, because the refill reads it while it builds the new
  // rows.
  groupedRows = false;
  press(406);  // a page without groups
  onGui([&] {
    for (int r = 0; r < 12; ++r)
      EXPECT_FALSE(cnr->model()->index(r, 0).data(Qt::BackgroundRole).isValid()) << r;
  });
}

// A path is never cut: the names column is as wide as its widest path, the left pane scrolls
// sideways to show it, and the whole path is the row's tool tip.
TEST_F(Results, APathWiderThanThePaneIsShownWholeAndScrolledTo) {
  longName = true;
  rowsPerPage = 12;
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  onGui([&] {
    QTreeView* left = cnr->leftView();
    const QModelIndex index = cnr->model()->index(5, 0);
    const QString path = index.data().toString();
    EXPECT_EQ(path.toStdString(), nameOfRow(5, 1));
    EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), path);
    EXPECT_EQ(left->textElideMode(), Qt::ElideNone);
    const int margins =
        2 * (left->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, left) + 1);
    // The column has to hold the whole path and its margins; that it is also wider than the
    // viewport shows that the test really covers the scrolling case.
    EXPECT_GE(left->header()->sectionSize(0),
              left->fontMetrics().horizontalAdvance(path) + margins);
    EXPECT_GT(left->header()->sectionSize(0), left->viewport()->width());
    QScrollBar* sideways = left->horizontalScrollBar();
    EXPECT_GT(sideways->maximum(), 0);
    sideways->setValue(sideways->maximum());  // the end of the path comes into view
    // At full scroll the columns must still reach the right edge. With 1600 pixels of columns in a
    // viewport of 500, the furthest position is 1100, which leaves 500.
    EXPECT_GE(left->header()->sectionSize(0) + left->header()->sectionSize(1) +
                  left->header()->sectionSize(2) - sideways->value(),
              left->viewport()->width());
  });
}

// The shaded groups stand apart from the white rows at a glance: a contrast ratio (WCAG 2) of
// at least 1.3 to 1.
TEST_F(Results, ShadedGroupsStandApartFromWhiteRows) {
  const QPalette before = QApplication::palette();
  // Fixed colours make the result independent of the desktop's theme. The alternate colour is
  // deliberately close to white: 247 has a luminance of about 0.93, a ratio of only 1.05 / 0.98 =
  // 1.07, so using it unchanged would fail.
  onGui([] {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
    QApplication::setPalette(palette);
  });
  groupedRows = true;
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  QColor shade;
  // Row 3 opens the second group, the first that is shaded.
  onGui(
      [&] { shade = cnr->model()->index(3, 0).data(Qt::BackgroundRole).value<QBrush>().color(); });
  // The palette belongs to the whole application, so it is put back before the checks on the
  // shade, which may end the test.
  onGui([&] { QApplication::setPalette(before); });
  ASSERT_TRUE(shade.isValid());
  // Relative luminance: each sRGB channel is first made linear, then the three are weighted by how
  // bright they appear.
  auto luminance = [](const QColor& c) {
    auto channel = [](int value) {
      const double v = value / 255.0;
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
  };
  // White has luminance 1. The two limits below therefore allow a shade whose luminance lies
  // between about 0.48 and 0.76.
  const double ratio = (1.0 + 0.05) / (luminance(shade) + 0.05);
  EXPECT_GE(ratio, 1.3) << shade.name().toStdString();
  EXPECT_LT(ratio, 2.0) << shade.name().toStdString();  // still a background, not a bar
}

// After a Delete the program fills the page again and puts the cursor on the row after the
// removed ones: the list stays where the user was and that row is in view.
TEST_F(Results, APageFilledAgainWithACursoredRowStaysWhereItWas) {
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  onGui([&] {
    // Row 597 goes to the top so that the rows about to vanish, 600 and 601, are in view just
    // below it.
    cnr->leftView()->scrollTo(cnr->model()->index(597, 0), QAbstractItemView::PositionAtTop);
    EXPECT_EQ(cnr->leftView()->indexAt(QPoint(1, 1)).row(), 597);
  });
  // The list is seen empty on the way, as a display may see it.
  WinPostMsg(dialog_, WM_COMMAND, MPFROMSHORT(408), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  settle(program_->hmq());
  // An empty list has nothing to scroll, so the old position must be remembered across this state
  // and not read back from the scroll bar afterwards.
  onGui([&] { ASSERT_EQ(cnr->model()->rowCount(), 0); });
  // The commands are posted directly because the dialog has no buttons for 407 and 408.
  WinPostMsg(dialog_, WM_COMMAND, MPFROMSHORT(407), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  settle(program_->hmq());
  onGui([&] {
    QTreeView* left = cnr->leftView();
    // Two of the 1000 rows are gone, and the file now at position 600 is number 602, the one the
    // program gave the cursor.
    ASSERT_EQ(cnr->model()->rowCount(), 998);
    EXPECT_EQ(left->indexAt(QPoint(1, 1)).row(), 597);
    const QModelIndex after = cnr->model()->index(600, 0);
    EXPECT_EQ(after.data().toString().toStdString(), nameOfRow(602, 1));
    EXPECT_TRUE(left->viewport()->rect().intersects(left->visualRect(after)));
    EXPECT_EQ(left->currentIndex().row(), 600);
    // The panes show halves of the same rows, so they have to stand at the same vertical position.
    EXPECT_EQ(cnr->rightView()->verticalScrollBar()->value(), left->verticalScrollBar()->value());
  });
}

TEST_F(Results, ANewPageOpensAtItsTop) {
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  onGui([&] {
    // Only the right pane is scrolled; the left one must follow. The next page has no cursored
    // row, so in contrast to a refill after Delete the position is dropped.
    cnr->rightView()->verticalScrollBar()->setValue(
        cnr->rightView()->verticalScrollBar()->maximum());
    EXPECT_GT(cnr->leftView()->verticalScrollBar()->value(), 0);
  });
  press(406);
  onGui([&] {
    EXPECT_EQ(cnr->model()->index(0, 0).data().toString(),
              QStringLiteral("C:\\DATA\\P3\\FILE0.TXT"));
    EXPECT_EQ(cnr->leftView()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(cnr->rightView()->verticalScrollBar()->value(), 0);
  });
}

TEST_F(Results, TheDeleteKeyInTheListReachesTheDialog) {
  rowsPerPage = 12;
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  // The key goes to the list widget, which has to pass it on as WM_CHAR for the dialog procedure
  // to write the journal entry.
  onGui([&] {
    cnr->leftView()->setFocus();
    QTest::keyClick(cnr->leftView(), Qt::Key_Delete);
  });
  ASSERT_TRUE(journal().waitForCount(1));
  EXPECT_EQ(journal().entries(), std::vector<std::string>{"delete key"});
}

TEST_F(Results, ADialogPlacedBelowTheScreenIsShownWhole) {
  ContainerView* cnr = open();
  ASSERT_NE(cnr, nullptr);
  onGui([&] {
    QWidget* dialog = cnr->window();
    QRect screen = dialog->screen()->availableGeometry();
    // The frame is checked as well as the contents, so the title bar stays within reach although
    // the template places the dialog partly off the screen.
    EXPECT_TRUE(screen.contains(dialog->frameGeometry()));
    EXPECT_GE(dialog->y(), screen.y());
  });
}

// ---- Message box, help, beep --------------------------------------------------------------

TEST_F(QtDisplayTest, AMessageBoxShowsItsTitleAndTextAndAnswersOk) {
  // Written by the program's thread, which stays inside WinMessageBox until the button is clicked;
  // it is read after the join.
  std::atomic<ULONG> answer{0};
  ProgramThread program([&](HAB) {
    answer =
        WinMessageBox(HWND_DESKTOP, 0, "Already Searching for Dups", "Zorvak Message", 0, MB_OK);
  });
  ASSERT_TRUE(pm::view::waitFor([] { return !pm::view::messageBoxes().empty(); }, kTimeout));
  HWND box = pm::view::messageBoxes().front().hwnd;
  settle(program.hmq());
  QMessageBox* shown = nullptr;
  onGui([&] { shown = dynamic_cast<QMessageBox*>(driver().messageBoxWidget(box)); });
  ASSERT_NE(shown, nullptr);
  onGui([&] {
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Zorvak Message"));
    EXPECT_EQ(shown->text(), QStringLiteral("Already Searching for Dups"));
    ASSERT_EQ(shown->buttons().size(), 1);
    QTest::mouseClick(shown->buttons().first(), Qt::LeftButton);
  });
  program.join();
  EXPECT_EQ(answer.load(), static_cast<ULONG>(MBID_OK));
}

TEST_F(QtDisplayTest, TheHelpWindowShowsThePanel) {
  ::display::showHelp("Zorvak Help", "Using Zorvak",
                      "Choose Dups_By_Name to search.\n\nPress Delete.");
  // The empty call gives the GUI thread its turn, so that the request made just before has been
  // carried out when the window is looked up.
  gui().call([] {});
  onGui([&] {
    QWidget* help = driver().helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->windowTitle(), QStringLiteral("Zorvak Help"));
    auto* text = help->findChild<QTextBrowser*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Using Zorvak")));
    // The underscores must come through as they are, and not be read as markup.
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Choose Dups_By_Name to search.")));
  });
}

TEST_F(QtDisplayTest, EscapeClosesTheHelpWindow) {
  ::display::showHelp("Zorvak Help", "Using Zorvak", "Choose Dups_By_Name to search.");
  gui().call([] {});
  onGui([&] {
    QWidget* help = driver().helpWindow();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->isVisible());
    // The key is sent to the text inside, which must not keep it from the window around it.
    QTest::keyClick(help->findChild<QTextBrowser*>(), Qt::Key_Escape);
    EXPECT_FALSE(help->isVisible());
  });
}

TEST_F(QtDisplayTest, TheWaitPointerShowsTheBusyPointerUntilTheArrowComesBack) {
  ProgramThread program(
      [](HAB) { WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE)); });
  // The program's thread has ended by the time the pointer is checked, so the busy shape must last
  // beyond the thread that set it.
  program.join();
  gui().call([] {});
  onGui([] {
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  });
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  gui().call([] {});
  // The arrow has to remove the override altogether, so that widgets show their own pointers
  // again; an arrow set as another override would fail.
  onGui([] { EXPECT_EQ(QApplication::overrideCursor(), nullptr); });
}

TEST_F(QtDisplayTest, DosBeepSoundsOnTheDisplay) {
  // Compared with the count before the call, so beeps from earlier do not matter.
  unsigned before = driver().beepsSounded();
  DosBeep(600, 1);
  EXPECT_EQ(driver().beepsSounded(), before + 1);
}

}  // namespace
}  // namespace qttest
