// The container in details view: columns, rows, item order, emphasis, removal.
#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include "os2/display/headless/robot.h"
#include "os2/pm/input.h"
#include "os2/pm/model.h"
#include "os2/pm/pm.h"
#include "tests/os2/pm/pmtest.h"
#include "tests/os2/pm/resultspage.h"

namespace {

// A row as a results page uses it: the header, then the program's own fields.
using resultspage::kExtraBytes;
using resultspage::Row;

// Drives a WC_CONTAINER window through its CM_ messages and checks the outcome from three sides:
// the message results, the records the program holds, and the pm::view picture of the display. The
// fixture makes a multiple-selection container for each test, and its helpers fill in columns and
// rows that the tests then select, refresh and remove. Calls through send() act at once, while
// clicks made through pm::input wait in the queue until drain() dispatches them. The last part
// puts a container on a thread of its own and has the robot click on it, with a promise and
// waitUntilIdle() keeping the two threads in step.
class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CCS_MINIRECORDCORE makes records start with the short MINIRECORDCORE header, which Row and
    // the check on cb rely on. CCS_MULTIPLESEL lets several rows stay selected together.
    cnr_ = WinCreateWindow(HWND_DESKTOP, WC_CONTAINER, nullptr,
                           WS_VISIBLE | CCS_MULTIPLESEL | CCS_READONLY | CCS_MINIRECORDCORE, 0, 0,
                           400, 300, 0, HWND_TOP, 602, nullptr, nullptr);
    // A fatal failure here makes gtest skip the test body, so no test runs against a null handle.
    ASSERT_NE(cnr_, 0u);
  }
  void TearDown() override { WinDestroyWindow(cnr_); }

  MRESULT send(ULONG msg, MPARAM mp1, MPARAM mp2) { return WinSendMsg(cnr_, msg, mp1, mp2); }

  // The checks are EXPECT because a gtest ASSERT needs a void function, and this one returns a
  // value. A wrong column count is therefore reported while the test carries on.
  PFIELDINFO setColumns() {
    const resultspage::Columns columns = resultspage::insertColumns(cnr_);
    EXPECT_TRUE(columns.exactlyFive);  // exactly five, linked in order
    EXPECT_EQ(columns.inserted, 5u);
    return columns.first;
  }

  // Flags, date and time are the same for each row, so tests tell rows apart by path and size. The
  // path buffers are fixture members and outlast the rows.
  Row* addRow(PSZ path, ULONG size) {
    Row* row = resultspage::appendRow(cnr_, path, flagText_, size, CDATE{22, 12, 2026},
                                      CTIME{10, 15, 14, 0});
    EXPECT_NE(row, nullptr);
    return row;
  }

  // Walks from the first row to the next until the container answers null. An empty container
  // answers null at once, which gives an empty vector.
  std::vector<PRECORDCORE> itemOrder() {
    std::vector<PRECORDCORE> order;
    auto* row = static_cast<PRECORDCORE>(
        send(CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
    while (row) {
      order.push_back(row);
      row = static_cast<PRECORDCORE>(
          send(CM_QUERYRECORD, row, MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)));
    }
    return order;
  }

  // The zero window and message range match everything. The loop stops as soon as the queue is
  // empty instead of waiting for more, so it handles just what has been posted so far.
  void drain() {
    QMSG qmsg{};
    while (WinPeekMsg(0, &qmsg, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(0, &qmsg);
  }

  // A thread needs a message queue before it can create windows. As a member, the queue exists
  // before SetUp and goes after TearDown, so it spans the life of cnr_.
  pm::QueueScope queue_;
  HWND cnr_ = 0;
  // Five characters and the terminator fill the six bytes exactly.
  char flagText_[6] = " AR  ";
  char pathA_[16] = "C:\\A.TXT";
  char pathB_[16] = "C:\\B.TXT";
  char pathC_[16] = "D:\\C.TXT";
};

TEST_F(ContainerTest, AllocatedRecordsAreZeroedLinkedAndCarryTheHeaderSize) {
  // One call allocates three records, each with kExtraBytes beyond the header for the program's
  // fields. They come back as a chain, so the caller holds the first and reaches the others
  // through preccNextRecord.
  auto* first = static_cast<Row*>(send(CM_ALLOCRECORD, MPFROMLONG(kExtraBytes), MPFROMSHORT(3)));
  ASSERT_NE(first, nullptr);
  int count = 0;
  for (PRECORDCORE r = &first->core; r; r = r->preccNextRecord) {
    // cb holds the size of the header alone; the extra bytes are not counted in it.
    EXPECT_EQ(r->cb, sizeof(MINIRECORDCORE));
    EXPECT_EQ(r->flRecordAttr, 0u);
    EXPECT_EQ(reinterpret_cast<Row*>(r)->size, 0u);
    ++count;
  }
  EXPECT_EQ(count, 3);
  // Not inserted: the container still owns them and frees them when it goes.
}

TEST_F(ContainerTest, DetailsViewShowsColumnsAndRowsInPageOrder) {
  setColumns();
  Row* a = addRow(pathA_, 1234);
  // The largest 32-bit unsigned value: it must show as 4294967295, not as -1.
  Row* b = addRow(pathB_, 4294967295u);
  Row* c = addRow(pathC_, 0);
  char title[] = "Duplicate Files By Content";
  CNRINFO info{};
  info.cb = sizeof info;
  info.pszCnrTitle = title;
  info.flWindowAttr = CV_DETAIL | CA_DETAILSVIEWTITLES | CA_CONTAINERTITLE | CA_TITLESEPARATOR;
  // The second parameter names the CNRINFO members to apply, here the title and the view
  // attributes. The zeros in the other members are not taken over.
  send(CM_SETCNRINFO, &info, MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR));
  // A null array with a count of 0 stands for all records.
  send(CM_INVALIDATERECORD, nullptr, MPFROM2SHORT(0, 0));

  EXPECT_EQ(itemOrder(), (std::vector<PRECORDCORE>{&a->core, &b->core, &c->core}));
  pm::view::ContainerView view = *pm::view::container(cnr_);
  EXPECT_EQ(view.title, "Duplicate Files By Content");
  EXPECT_EQ(view.flWindowAttr & CV_DETAIL, CV_DETAIL);
  ASSERT_EQ(view.columns.size(), 5u);
  EXPECT_EQ(view.columns[0].title, "Files");
  EXPECT_EQ(view.columns[4].title, "Time");
  // The index counts from zero, so 2 is the third column.
  EXPECT_EQ(view.lastLeftColumn, 2);  // the split bar follows "Size"
  EXPECT_EQ(view.splitBar, 500);
  ASSERT_EQ(view.rows.size(), 3u);
  // The record's date {22, 12, 2026} is day, month, year but shows year first. The fourth CTIME
  // member does not show.
  EXPECT_EQ(view.rows[0].cells,
            (std::vector<std::string>{"C:\\A.TXT", " AR  ", "1234", "2026-12-22", "10:15:14"}));
  EXPECT_EQ(view.rows[1].cells[2], "4294967295");

  CNRINFO back{};
  // The result is the number of bytes filled in, here the whole structure.
  EXPECT_EQ(LONGFROMMR(send(CM_QUERYCNRINFO, &back, MPFROMSHORT(sizeof back))), sizeof back);
  EXPECT_EQ(back.cRecords, 3u);
  EXPECT_EQ(back.cFields, 5u);
  EXPECT_STREQ(back.pszCnrTitle, "Duplicate Files By Content");
}

// The pointer from addRow leads to the live record, while the display keeps the values it last
// read. Size 1 changed to 99 still shows "1" until the record is invalidated.
TEST_F(ContainerTest, RowsShowWhatTheRecordHeldWhenLastInvalidated) {
  setColumns();
  Row* a = addRow(pathA_, 1);
  a->size = 99;  // the program changes the record: the display still shows the old value
  EXPECT_EQ(pm::view::container(cnr_)->rows[0].cells[2], "1");
  send(CM_INVALIDATERECORD, nullptr, MPFROM2SHORT(0, 0));
  EXPECT_EQ(pm::view::container(cnr_)->rows[0].cells[2], "99");
}

TEST_F(ContainerTest, MultipleSelectionEmphasisIsSetQueriedAndCleared) {
  setColumns();
  Row* a = addRow(pathA_, 1);
  Row* b = addRow(pathB_, 2);
  Row* c = addRow(pathC_, 3);
  EXPECT_EQ(send(CM_SETRECORDEMPHASIS, &a->core, MPFROM2SHORT(TRUE, CRA_SELECTED)),
            MRFROMLONG(TRUE));
  send(CM_SETRECORDEMPHASIS, &c->core, MPFROM2SHORT(TRUE, CRA_SELECTED));
  EXPECT_TRUE(a->core.flRecordAttr & CRA_SELECTED);  // the program reads the attribute itself
  EXPECT_FALSE(b->core.flRecordAttr & CRA_SELECTED);

  std::vector<PRECORDCORE> selected;
  // The first query takes the CMA_FIRST constant where later ones take a record pointer, hence the
  // widening cast.
  MPARAM after = reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(CMA_FIRST));
  while (auto* r = static_cast<PRECORDCORE>(
             send(CM_QUERYRECORDEMPHASIS, after, MPFROMSHORT(CRA_SELECTED)))) {
    selected.push_back(r);
    // The search resumes behind this row. Without the step it would find the same row again and
    // never end.
    after = r;
  }
  EXPECT_EQ(selected, (std::vector<PRECORDCORE>{&a->core, &c->core}));

  send(CM_SETRECORDEMPHASIS, &a->core, MPFROM2SHORT(FALSE, CRA_SELECTED));
  EXPECT_FALSE(a->core.flRecordAttr & CRA_SELECTED);
  EXPECT_TRUE(c->core.flRecordAttr & CRA_SELECTED);

  // A record that was never inserted: setting emphasis on it is refused, and a walk starting from
  // it finds nothing.
  Row stranger{};
  EXPECT_EQ(send(CM_SETRECORDEMPHASIS, &stranger.core, MPFROM2SHORT(TRUE, CRA_SELECTED)),
            MRFROMLONG(FALSE));
  EXPECT_EQ(send(CM_QUERYRECORD, &stranger.core, MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)), nullptr);
}

TEST_F(ContainerTest, UserSelectionArrivesThroughTheQueueAndSkipsRowsThatHaveGone) {
  setColumns();
  Row* a = addRow(pathA_, 1);
  Row* b = addRow(pathB_, 2);
  ASSERT_TRUE(pm::input::setRecordEmphasis(cnr_, &b->core, true, CRA_SELECTED));
  ASSERT_TRUE(pm::input::setRecordEmphasis(cnr_, &a->core, true, CRA_SELECTED));
  // The click is still in the queue, so the record has not changed yet.
  EXPECT_FALSE(b->core.flRecordAttr & CRA_SELECTED);
  // The rows are refilled before the clicks are read: the old rows are gone.
  send(CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
  // The new record may get the memory of a freed one, so a late click must not land on it merely
  // because the address matches.
  Row* fresh = addRow(pathC_, 3);
  drain();
  EXPECT_FALSE(fresh->core.flRecordAttr & CRA_SELECTED);
  // A click on a row that is still there does arrive, which shows that the earlier ones were
  // dropped and not just undelivered.
  ASSERT_TRUE(pm::input::setRecordEmphasis(cnr_, &fresh->core, true, CRA_SELECTED));
  drain();
  EXPECT_TRUE(fresh->core.flRecordAttr & CRA_SELECTED);
}

TEST_F(ContainerTest, SingleSelectionTakesTheSelectionFromTheOtherRows) {
  // Made apart from cnr_ because the selection style is fixed at creation here. TearDown does not
  // know this window, so the test destroys it itself.
  HWND single = WinCreateWindow(HWND_DESKTOP, WC_CONTAINER, nullptr, CCS_SINGLESEL, 0, 0, 10, 10, 0,
                                HWND_TOP, 1, nullptr, nullptr);
  auto* first =
      static_cast<PRECORDCORE>(WinSendMsg(single, CM_ALLOCRECORD, MPFROMLONG(0), MPFROMSHORT(2)));
  PRECORDCORE second = first->preccNextRecord;
  // The last member is the number of chained records to insert, so one message takes both.
  RECORDINSERT insert{
      sizeof(RECORDINSERT), reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMZ_TOP, 2};
  EXPECT_EQ(LONGFROMMR(WinSendMsg(single, CM_INSERTRECORD, first, &insert)), 2u);
  WinSendMsg(single, CM_SETRECORDEMPHASIS, first, MPFROM2SHORT(TRUE, CRA_SELECTED));
  WinSendMsg(single, CM_SETRECORDEMPHASIS, second, MPFROM2SHORT(TRUE, CRA_SELECTED));
  EXPECT_FALSE(first->flRecordAttr & CRA_SELECTED);
  EXPECT_TRUE(second->flRecordAttr & CRA_SELECTED);
  WinDestroyWindow(single);
}

TEST_F(ContainerTest, RemoveWithNoArrayAndFreeEmptiesTheContainer) {
  setColumns();
  for (int i = 0; i < 1000; ++i) addRow(pathA_, static_cast<ULONG>(i));
  ASSERT_EQ(itemOrder().size(), 1000u);
  // No array and a count of 0 mean all rows, and the result is the number of rows left. CMA_FREE
  // also frees the records, so pointers to them must not be followed afterwards.
  EXPECT_EQ(LONGFROMMR(send(CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE))), 0u);
  EXPECT_TRUE(itemOrder().empty());
  EXPECT_TRUE(pm::view::container(cnr_)->rows.empty());
  EXPECT_EQ(send(CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)), nullptr);
  // The columns stay.
  EXPECT_EQ(pm::view::container(cnr_)->columns.size(), 5u);
}

TEST_F(ContainerTest, RemovingChosenRowsKeepsTheRestInOrder) {
  setColumns();
  Row* a = addRow(pathA_, 1);
  Row* b = addRow(pathB_, 2);
  Row* c = addRow(pathC_, 3);
  // After the first removal this still holds the address of the freed row, which the second call
  // uses as a record the container no longer has.
  PRECORDCORE victims[] = {&b->core};
  // The result counts the rows that remain: three less one is 2.
  EXPECT_EQ(LONGFROMMR(send(CM_REMOVERECORD, victims, MPFROM2SHORT(1, CMA_FREE))), 2u);
  EXPECT_EQ(itemOrder(), (std::vector<PRECORDCORE>{&a->core, &c->core}));
  // A record that is not in the container is an error, and nothing is removed.
  EXPECT_EQ(static_cast<LONG>(LONGFROMMR(send(CM_REMOVERECORD, victims, MPFROM2SHORT(1, 0)))), -1);
  EXPECT_EQ(itemOrder().size(), 2u);
}

}  // namespace

namespace {

// The robot's clicks on a container owned by another thread, in quick succession, as the
// container's selection style takes them.
struct ClickCase {
  // Becomes the last part of the gtest name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  ULONG style;
  std::vector<std::size_t> afterclicks;  // clicks on 0 and 1, ctrl-click on 3
  std::vector<std::size_t> aftershift;   // then ctrl-click on 1, shift-click on 4
};

class ContainerRobotTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ContainerRobotTest, ClicksCtrlClicksAndShiftClicksSelectAsAUserExpects) {
  const ClickCase& c = GetParam();
  display::headless::Robot robot;
  std::promise<HWND> made;
  std::promise<void> finished;
  // The lambda captures locals by reference, so the thread has to be joined before the test
  // returns.
  pmtest::PmThread owner([&](HAB hab, HMQ) {
    HWND cnr = WinCreateWindow(HWND_DESKTOP, WC_CONTAINER, nullptr, WS_VISIBLE | c.style, 0, 0, 100,
                               100, 0, HWND_TOP, 901, nullptr, nullptr);
    auto* first =
        static_cast<PRECORDCORE>(WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(0), MPFROMSHORT(5)));
    RECORDINSERT insert{
        sizeof insert, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMZ_TOP, 5};
    WinSendMsg(cnr, CM_INSERTRECORD, first, &insert);
    // The handle is handed over after the rows are inserted, so the robot cannot click on a row
    // that does not exist yet.
    made.set_value(cnr);
    pmtest::runLoop(hab);
    WinDestroyWindow(cnr);
  });
  HWND cnr = made.get_future().get();
  robot.clickRow(cnr, 0);
  robot.clickRow(cnr, 1);
  robot.ctrlClickRow(cnr, 3);
  // The clicks are handled on the owner's thread; without this wait the selection could be read
  // too early.
  robot.waitUntilIdle(cnr);
  EXPECT_EQ(robot.selectedRows(cnr), c.afterclicks);
  // With multiple selection {0, 1, 3} becomes {0, 3}, and the range 1 to 4 is then added to give
  // all five. With extended selection {1, 3} becomes {3}, and the range replaces it, leaving {1,
  // 2, 3, 4}.
  robot.ctrlClickRow(cnr, 1);   // toggles it
  robot.shiftClickRow(cnr, 4);  // from the last click (row 1) to row 4
  robot.waitUntilIdle(cnr);
  EXPECT_EQ(robot.selectedRows(cnr), c.aftershift);
  // Ends runLoop, after which the owner thread destroys its own window.
  WinPostQueueMsg(owner.hmq(), WM_QUIT, nullptr, nullptr);
  owner.join();
}

INSTANTIATE_TEST_SUITE_P(
    Styles, ContainerRobotTest,
    ::testing::Values(
        // A click toggles one row and leaves the others; shift-click adds a range.
        ClickCase{"MultipleSelection", CCS_MULTIPLESEL, {0, 1, 3}, {0, 1, 2, 3, 4}},
        // A plain click replaces the selection; shift-click selects the range alone.
        ClickCase{"ExtendedSelection", CCS_EXTENDSEL, {1, 3}, {1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// The cursor stands on one row at a time: placing it on a row takes it from the row before.
TEST_F(ContainerTest, TheCursorStandsOnOneRowAtATime) {
  setColumns();
  Row* a = addRow(pathA_, 1);
  Row* b = addRow(pathB_, 2);
  send(CM_SETRECORDEMPHASIS, &a->core, MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
  // Only the cursor moves: row a keeps its selection, which the exact comparisons below check bit
  // for bit.
  send(CM_SETRECORDEMPHASIS, &b->core, MPFROM2SHORT(TRUE, CRA_CURSORED));
  EXPECT_EQ(a->core.flRecordAttr, CRA_SELECTED);
  EXPECT_EQ(b->core.flRecordAttr, CRA_CURSORED);
  EXPECT_EQ(
      send(CM_QUERYRECORDEMPHASIS, reinterpret_cast<MPARAM>(CMA_FIRST), MPFROMSHORT(CRA_CURSORED)),
      &b->core);
}

}  // namespace
