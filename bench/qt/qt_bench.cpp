// A results page shown by the Qt display: the program inserts 1000 rows one by one and
// repaints once (as the page fill does), then the GUI thread brings the container's model up
// to date and paints both panes. The same fill without a display is the baseline, so the
// difference is what the display costs per page.
//
//   build/zorvak_bench_qt                 (sets QT_QPA_PLATFORM=offscreen itself)
#include <benchmark/benchmark.h>

#include <QWidget>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "os2/display/qt/containerview.h"
#include "os2/display/qt/guithread.h"
#include "os2/display/qt/qtdriver.h"
#include "os2/pm/driver.h"
#include "os2/pm/pm.h"
#include "tests/os2/pm/resultspage.h"

namespace {

using resultspage::Row;

char flags[] = " A   ";
// Built once and not changed afterwards, because the rows keep pointers into these strings.
std::vector<std::string>& paths() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> made;
    for (int i = 0; i < 1000; ++i)
      made.push_back("C:\\PHOTOS\\2024\\AUGUST\\BEACH" + std::to_string(i) + ".JPG");
    return made;
  }();
  return names;
}

void fillPage(HWND cnr) {
  WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
  for (std::string& path : paths())
    resultspage::appendRow(cnr, path.data(), flags, 123456, CDATE{20, 12, 2026},
                           CTIME{10, 15, 14, 0});
  WinSendMsg(cnr, CM_INVALIDATERECORD, nullptr, MPFROM2SHORT(0, 0));
}

HWND makeContainer() {
  HWND cnr = WinCreateWindow(HWND_DESKTOP, WC_CONTAINER, nullptr, WS_VISIBLE | CCS_MULTIPLESEL, 20,
                             20, 760, 400, 0, HWND_TOP, 901, nullptr, nullptr);
  resultspage::insertColumns(cnr);
  CNRINFO info{};
  info.cb = sizeof info;
  info.flWindowAttr = CV_DETAIL | CA_DETAILSVIEWTITLES;
  WinSendMsg(cnr, CM_SETCNRINFO, &info, MPFROMLONG(CMA_FLWINDOWATTR));
  return cnr;
}

// Returns the owning pointer by reference, so that main can end the thread.
std::unique_ptr<os2::display::qt::GuiThread>& gui() {
  static std::unique_ptr<os2::display::qt::GuiThread> thread = os2::display::qt::GuiThread::start();
  return thread;
}

void BM_PageWithoutDisplay(benchmark::State& state) {
  pm::QueueScope queue;
  HWND cnr = makeContainer();
  for (auto _ : state) fillPage(cnr);
  WinDestroyWindow(cnr);
}
BENCHMARK(BM_PageWithoutDisplay)->Unit(benchmark::kMillisecond);

void BM_PageShownByQt(benchmark::State& state) {
  os2::display::qt::GuiThread& thread = *gui();
  auto driver = std::make_unique<os2::display::qt::QtDriver>(thread);
  // Installed before the container is created, so that the driver is there when the window
  // appears.
  display::installDriver(driver.get());
  int shownRows = 0;
  {
    pm::QueueScope queue;
    HWND cnr = makeContainer();
    for (auto _ : state) {
      fillPage(cnr);
      // Everything the fill queued for the GUI thread, then one paint of what is in view.
      thread.call([&] {
        // Without a container widget for this window the cast gives null and shownRows keeps its
        // value, which after the first such failure is still 0 and fails the check below.
        auto* view = dynamic_cast<os2::display::qt::ContainerView*>(driver->widgetFor(cnr));
        if (!view) return;
        // repaint paints at once; update would just schedule a paint, outside the measured time.
        view->repaint();
        shownRows = view->model()->rowCount();
      });
    }
    WinDestroyWindow(cnr);
  }
  if (shownRows != 1000) state.SkipWithError("the container did not show the page");
  // Uninstalled after the window and its queue are gone and before the driver is destroyed, so
  // that the layer does not keep a dangling pointer.
  display::installDriver(nullptr);
  // Qt widgets belong to the GUI thread, so the driver is destroyed there and not on this one.
  thread.call([&] { driver.reset(); });
}
BENCHMARK(BM_PageShownByQt)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The 1 overrides a value from the environment. It must be set before the first gui() call, as
  // Qt picks its platform when the application object is made.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Ends the GUI thread while main still runs, rather than during the destruction of statics.
  gui().reset();
  return 0;
}
