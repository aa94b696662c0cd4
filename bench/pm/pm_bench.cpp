// A results page through the container: 1000 rows inserted one by one and repainted once,
// walked in item order with every other row selected and its selection taken away, then
// removed and freed. Also the cost of one cross-thread send, as each log line from a worker
// pays it.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "os2/pm/pm.h"

namespace {

// Drives a container window by messages alone, and in a second case a window owned by another
// thread. A row is a MINIRECORDCORE followed by the program's own fields; core must stay first,
// because the pointer from CM_ALLOCRECORD is used both as a Row and as a record. makeContainer
// describes the columns by their offsets in Row, and fillPage adds the rows. A message queue has
// to exist on the thread before it creates its window.
struct Row {
  MINIRECORDCORE core;
  CDATE date;
  PSZ flags;
  CTIME time;
  ULONG size;
  PSZ name;
};

// Writable arrays because PSZ is a pointer to non-const char. All rows point at them, so they must
// outlive the records.
char path[] = "C:\\SOME\\DIRECTORY\\FILE.TXT";
char flags[] = " A   ";

void fillPage(HWND cnr, int rows) {
  for (int i = 0; i < rows; ++i) {
    // The message takes the bytes needed beyond MINIRECORDCORE, not the size of the whole row.
    auto* row = static_cast<Row*>(WinSendMsg(
        cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(Row) - sizeof(MINIRECORDCORE)), MPFROMSHORT(1)));
    row->size = static_cast<ULONG>(i);
    row->name = path;
    row->flags = flags;
    row->core.pszIcon = path;
    // Appends one record at the end with the invalidate flag FALSE, so no insert asks for a
    // repaint.
    RECORDINSERT insert{
        sizeof insert, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, FALSE, CMZ_TOP, 1};
    WinSendMsg(cnr, CM_INSERTRECORD, row, &insert);
  }
  // No records and a count of 0 mean the whole container, which gives the single repaint of the
  // page.
  WinSendMsg(cnr, CM_INVALIDATERECORD, nullptr, MPFROM2SHORT(0, 0));
}

HWND makeContainer() {
  HWND cnr = WinCreateWindow(HWND_DESKTOP, WC_CONTAINER, nullptr, CCS_MULTIPLESEL, 0, 0, 400, 300,
                             0, HWND_TOP, 602, nullptr, nullptr);
  auto* field =
      static_cast<PFIELDINFO>(WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(5), nullptr));
  // Parallel to offsets: entry i of both describes column i, and the type must fit the Row member
  // at that offset.
  ULONG kinds[] = {CFA_STRING, CFA_STRING, CFA_ULONG, CFA_DATE, CFA_TIME};
  ULONG offsets[] = {offsetof(Row, name), offsetof(Row, flags), offsetof(Row, size),
                     offsetof(Row, date), offsetof(Row, time)};
  // Keeps the head of the linked list, since the loop moves field to its end and the insert needs
  // the first column.
  PFIELDINFO first = field;
  for (int i = 0; i < 5; ++i, field = field->pNextFieldInfo) {
    field->flData = kinds[i];
    field->offStruct = offsets[i];
  }
  FIELDINFOINSERT insert{sizeof insert, reinterpret_cast<PFIELDINFO>(CMA_FIRST), TRUE, 5};
  WinSendMsg(cnr, CM_INSERTDETAILFIELDINFO, first, &insert);
  return cnr;
}

void BM_ResultsPage(benchmark::State& state) {
  pm::QueueScope queue;
  HWND cnr = makeContainer();
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    fillPage(cnr, rows);
    int visited = 0;
    auto* row = static_cast<PRECORDCORE>(
        WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER)));
    while (row) {
      // Picks the first, third and further odd rows: 1000 rows give 500 picks and 1000 emphasis
      // messages.
      if (visited++ % 2 == 0) {
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, row, MPFROM2SHORT(TRUE, CRA_SELECTED));
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, row, MPFROM2SHORT(FALSE, CRA_SELECTED));
      }
      row = static_cast<PRECORDCORE>(
          WinSendMsg(cnr, CM_QUERYRECORD, row, MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)));
    }
    // A count of 0 removes all records and CMA_FREE releases them, so the next iteration fills an
    // empty container.
    WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
    benchmark::DoNotOptimize(visited);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  WinDestroyWindow(cnr);
}
BENCHMARK(BM_ResultsPage)->Arg(1000)->Unit(benchmark::kMillisecond);

// Does no work of its own, so the time measured is that of the send.
MRESULT echoProc(HWND, ULONG, MPARAM mp1, MPARAM) { return mp1; }

void BM_CrossThreadSend(benchmark::State& state) {
  WinRegisterClass(0, "BenchEcho", echoProc, 0, 0);
  // Hands the window handle to the sending thread and holds that thread back until the window
  // exists.
  std::promise<HWND> made;
  std::thread owner([&] {
    pm::QueueScope queue;
    made.set_value(WinCreateWindow(HWND_DESKTOP, "BenchEcho", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP,
                                   1, nullptr, nullptr));
    QMSG qmsg{};
    while (WinGetMsg(queue.hab(), &qmsg, 0, 0, 0)) WinDispatchMsg(queue.hab(), &qmsg);
  });
  HWND target = made.get_future().get();
  pm::QueueScope queue;
  for (auto _ : state)
    benchmark::DoNotOptimize(WinSendMsg(target, WM_USER, MPFROMLONG(1), nullptr));
  // WM_QUIT makes WinGetMsg return FALSE and so ends the owner's loop; without it the join would
  // wait forever.
  WinPostMsg(target, WM_QUIT, nullptr, nullptr);
  owner.join();
}
BENCHMARK(BM_CrossThreadSend)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
