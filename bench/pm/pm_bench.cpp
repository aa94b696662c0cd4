// A results page through the container: 1000 rows inserted one by one and repainted once,
// walked in item order with every other row selected and its selection taken away, then
// removed and freed. Also the cost of one cross-thread send, as each log line from a worker
// pays it.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "os2/pm/pm.h"
#include "tests/os2/pm/resultspage.h"

namespace {

using resultspage::Row;

char path[] = "C:\\SOME\\DIRECTORY\\FILE.TXT";
char flags[] = " A   ";

// The rows differ just in the number passed along. The single invalidate at the end names no
// record and a count of 0, which stands for all of them.
void fillPage(HWND cnr, int rows) {
  for (int i = 0; i < rows; ++i)
    resultspage::appendRow(cnr, path, flags, static_cast<ULONG>(i), CDATE{}, CTIME{});
  WinSendMsg(cnr, CM_INVALIDATERECORD, nullptr, MPFROM2SHORT(0, 0));
}

// Multiple selection lets the walk select rows independently. The calling thread needs its message
// queue first.
HWND makeContainer() {
  HWND cnr = WinCreateWindow(HWND_DESKTOP, WC_CONTAINER, nullptr, CCS_MULTIPLESEL, 0, 0, 400, 300,
                             0, HWND_TOP, 602, nullptr, nullptr);
  resultspage::insertColumns(cnr);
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
    // visited is tested before it is raised, so rows 0, 2, 4 and so on are selected: 500 of 1000.
    // Each loses its selection at once, before the walk moves on.
    while (row) {
      if (visited++ % 2 == 0) {
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, row, MPFROM2SHORT(TRUE, CRA_SELECTED));
        WinSendMsg(cnr, CM_SETRECORDEMPHASIS, row, MPFROM2SHORT(FALSE, CRA_SELECTED));
      }
      row = static_cast<PRECORDCORE>(
          WinSendMsg(cnr, CM_QUERYRECORD, row, MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)));
    }
    // A count of 0 removes all records, and CMA_FREE frees them as well. Without this, each
    // iteration would start with 1000 more rows than the one before.
    WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
    benchmark::DoNotOptimize(visited);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  WinDestroyWindow(cnr);
}
BENCHMARK(BM_ResultsPage)->Arg(1000)->Unit(benchmark::kMillisecond);

// Answers every message with its first parameter, so the send itself dominates the time.
MRESULT echoProc(HWND, ULONG, MPARAM mp1, MPARAM) { return mp1; }

void BM_CrossThreadSend(benchmark::State& state) {
  WinRegisterClass(0, "BenchEcho", echoProc, 0, 0);
  std::promise<HWND> made;
  // A window belongs to the thread that creates it, so it is created here to make each send below
  // cross threads. The promise hands over the handle once the window exists.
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
  // WM_QUIT makes WinGetMsg return false and ends the owner's loop; without it, join would wait
  // forever.
  WinPostMsg(target, WM_QUIT, nullptr, nullptr);
  owner.join();
}
BENCHMARK(BM_CrossThreadSend)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
