// How long a results page takes to show: the page fill reads 1000 records, tests each path
// against the deleted-path list and inserts a container row for it; Delete walks every row.
// Runs on one thread with the headless display, the dialog made from the real template.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "os2/display/headless/headless.h"
#include "os2/dos/drives.h"
#include "os2/pm/pm.h"
#include "pipeline/group.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "results/results.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

// A work directory holding one full page, the program's resources and a dialog of by name.
class Page {
 public:
  Page() {
    std::string pattern = (fs::temp_directory_path() / "zorvak-bench-results-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    fs::current_path(root_);
    os2::replaceDriveTable({"C=" + root_.string()});
    getconfig();
    registerresources();
    std::ofstream page(root_ / "PACKED1.LST", std::ios::binary);
    for (int i = 0; i < 1000; ++i) {
      PackRec record{};
      std::snprintf(record.fpath, sizeof record.fpath, "C:\\photos\\2024\\holiday\\IMG_%04d.JPG",
                    i);
      record.fattr = 0x20;
      record.fsize = 123456;
      page.write(reinterpret_cast<const char*>(&record), sizeof record);
    }
    page.close();
    fdupscnt = 1;
    queue_.emplace();
    dialog_ = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, DlgGetDupname, 0, DLG_DUPNAME, nullptr);
  }
  ~Page() {
    WinDestroyWindow(dialog_);
    queue_.reset();
    fs::current_path("/");
    fs::remove_all(root_);
  }
  HWND dialog() const { return dialog_; }

 private:
  fs::path root_;
  std::optional<pm::QueueScope> queue_;
  HWND dialog_ = 0;
};

Page& page() {
  static Page instance;
  return instance;
}

// Deleted paths that match none of the page's, as after that many deletions elsewhere.
void filldeleted(LONG count) {
  for (LONG i = 0; i < count; ++i)
    std::snprintf(delfpaths[i], kDeletedPathSize, "C:\\photos\\2023\\elsewhere\\IMG_%05d.JPG",
                  static_cast<int>(i));
  delfcnt = count;
}

void BM_PageFill(benchmark::State& state) {
  const HWND dialog = page().dialog();
  filldeleted(static_cast<LONG>(state.range(0)));
  for (auto _ : state) {
    filldupname(dialog);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  delfcnt = 0;
}
BENCHMARK(BM_PageFill)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Delete over a full page with nothing selected: the walk, the clear and the refill.
void BM_DeleteWalk(benchmark::State& state) {
  const HWND dialog = page().dialog();
  delfcnt = 0;
  for (auto _ : state) {
    deldupname(dialog);
    filldupname(dialog);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DeleteWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
