// zorvak_bench_dos: what one directory entry and one path query cost through the layer,
// beside readdir + fstatat and lstat on the same files. A scratch directory of 10000 files
// under TMPDIR becomes drive C: and is removed at the end.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os2/dos/dos.h"
#include "os2/dos/drives.h"

namespace fs = std::filesystem;

namespace {

// Compares directory listing and path queries through the Dos calls with the bare system calls on
// the same files. main builds the scratch tree once, before the benchmarks run, and they all read
// it through the global scratch or through drive C:. The searches check that they saw exactly
// kFiles entries, so a filter that lets in too much or too little fails the case. Each benchmark
// reports kFiles items per iteration, which makes the rates comparable per file.
constexpr int kFiles = 10000;
fs::path scratch;  // the drive's directory; files live in scratch/DIR/SUB

// Shared by the file maker and the path lists, so the queries ask for names that exist.
std::string fileName(int i) { return "file" + std::to_string(i) + ".dat"; }

void makeScratch() {
  // An empty TMPDIR is treated like an unset one and falls back to /tmp.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorvak-dosbench-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  scratch = fs::canonical(pattern);
  fs::create_directories(scratch / "DIR" / "SUB");
  // Last writes spread over twenty years from 2004, as in the benchmark trees.
  std::mt19937_64 draw(20261222);
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = scratch / "DIR" / "SUB" / fileName(i);
    // The temporary stream is closed at the end of this statement, so the time set below is not
    // changed by a late write. The contents are the number itself, 1 to 4 bytes.
    std::ofstream(file) << i;
    // The base is the start of 2004 in UTC and the span is 7305 days, so the latest possible time
    // is the last second of 2023. The fixed seed gives the same times in each run.
    const time_t when = static_cast<time_t>(1'072'915'200 + draw() % 631'152'000);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
  if (!os2::replaceDriveTable({"C=" + scratch.string()}).empty()) std::abort();
}

void layerSearch(benchmark::State& state) {
  for (auto _ : state) {
    // Reset in each iteration: HDIR_CREATE asks for a new search handle, which DosFindFirst stores
    // here for the calls that follow.
    HDIR dir = HDIR_CREATE;
    FILEFINDBUF3 found{};
    // One entry per call, so the loop counts calls and entries alike.
    ULONG count = 1;
    int entries = 0;
    // FILE_DIRECTORY is not in the mask, so the entries for the directory itself and its parent
    // stay out of the count.
    APIRET rc = DosFindFirst("C:\\DIR\\SUB\\*.*", &dir,
                             FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY, &found, 286,
                             &count, FIL_STANDARD);
    // Any code other than NO_ERROR ends the loop, the normal end of the list included; the count
    // check below tells a complete search from a broken one.
    while (rc == NO_ERROR) {
      ++entries;
      rc = DosFindNext(dir, &found, 286, &count);
    }
    DosFindClose(dir);
    if (entries != kFiles) state.SkipWithError("wrong entry count");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(layerSearch)->Unit(benchmark::kMillisecond);

// The same search at the level the scanner uses, which reads names only.
void layerSearchNamesOnly(benchmark::State& state) {
  for (auto _ : state) {
    HDIR dir = HDIR_CREATE;
    FILEFINDBUF3 found{};
    ULONG count = 1;
    int entries = 0;
    APIRET rc = DosFindFirst("C:\\DIR\\SUB\\*.*", &dir,
                             FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY, &found, 286,
                             &count, FIL_NAMESONLY);
    while (rc == NO_ERROR) {
      ++entries;
      rc = DosFindNext(dir, &found, 286, &count);
    }
    DosFindClose(dir);
    if (entries != kFiles) state.SkipWithError("wrong entry count");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(layerSearchNamesOnly)->Unit(benchmark::kMillisecond);

// The counterpart of the names-only search: it takes the type from the entry and makes no call per
// file.
void bareReaddir(benchmark::State& state) {
  const std::string path = (scratch / "DIR" / "SUB").string();
  for (auto _ : state) {
    DIR* dir = ::opendir(path.c_str());
    int entries = 0;
    while (const dirent* entry = ::readdir(dir)) {
      // Drops the two dot entries, which readdir returns and the search above does not count; the
      // scratch files all start with "file".
      if (entry->d_name[0] == '.') continue;
      benchmark::DoNotOptimize(entry->d_type);
      ++entries;
    }
    ::closedir(dir);
    if (entries != kFiles) state.SkipWithError("wrong entry count");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(bareReaddir)->Unit(benchmark::kMillisecond);

// The counterpart of layerSearch. fstatat resolves each name relative to the open directory, so
// the full path is not walked again for each file.
void bareReaddirAndStat(benchmark::State& state) {
  const std::string path = (scratch / "DIR" / "SUB").string();
  for (auto _ : state) {
    DIR* dir = ::opendir(path.c_str());
    int entries = 0;
    while (const dirent* entry = ::readdir(dir)) {
      struct stat st {};
      if (entry->d_name[0] == '.') continue;
      ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW);
      benchmark::DoNotOptimize(st.st_size);
      ++entries;
    }
    ::closedir(dir);
    if (entries != kFiles) state.SkipWithError("wrong entry count");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(bareReaddirAndStat)->Unit(benchmark::kMillisecond);

void layerPathInfo(benchmark::State& state) {
  // Built before the loop, so that making the strings is not timed.
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back("C:\\DIR\\SUB\\" + fileName(i));
  for (auto _ : state) {
    for (const auto& path : paths) {
      FILESTATUS3 status{};
      if (DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status) != NO_ERROR)
        state.SkipWithError("query failed");
      benchmark::DoNotOptimize(status.cbFile);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(layerPathInfo)->Unit(benchmark::kMillisecond);

// Path queries on one thread per core at once, as packing asks them; the files' times are
// spread over twenty years, one 15-minute span each, so every last write is a new span.
void layerPathInfoThreads(benchmark::State& state) {
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back("C:\\DIR\\SUB\\" + fileName(i));
  // hardware_concurrency may return 0 when the count is unknown; at least one thread is needed to
  // do the work.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    // Declared outside the inner block and atomic, because all threads add to it and it is read
    // after they have ended.
    std::atomic<int> failures{0};
    {
      // The block ends the life of the pool, and each jthread joins in its destructor, so all
      // queries are done before failures is checked.
      std::vector<std::jthread> pool;
      for (unsigned t = 0; t < threads; ++t) {
        // t is captured by value, as the loop changes it while the threads run. Each thread takes
        // every threads-th path: with 8 threads, thread 3 asks for 3, 11, 19 and so on, and each
        // path is asked for once.
        pool.emplace_back([&, t] {
          for (std::size_t i = t; i < paths.size(); i += threads) {
            FILESTATUS3L status{};
            if (DosQueryPathInfo(paths[i].c_str(), FIL_STANDARDL, &status, sizeof status) !=
                NO_ERROR)
              ++failures;
            benchmark::DoNotOptimize(status.cbFile);
          }
        });
      }
    }
    if (failures != 0) state.SkipWithError("query failed");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
// Real time is used because the measuring thread mostly waits for the others, and its own CPU time
// would miss their work.
BENCHMARK(layerPathInfoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts its threads inside the timed loop and splits the paths by the same stride as
// layerPathInfoThreads, so both carry the same thread overhead. The pool joins at the end of each
// iteration.
void bareLstatThreads(benchmark::State& state) {
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i)
    paths.push_back((scratch / "DIR" / "SUB" / fileName(i)).string());
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (std::size_t i = t; i < paths.size(); i += threads) {
          struct stat st {};
          ::lstat(paths[i].c_str(), &st);
          benchmark::DoNotOptimize(st.st_size);
        }
      });
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(bareLstatThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The single-threaded counterpart of layerPathInfo, with the Linux paths of the same files.
void bareLstat(benchmark::State& state) {
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i)
    paths.push_back((scratch / "DIR" / "SUB" / fileName(i)).string());
  for (auto _ : state) {
    for (const auto& path : paths) {
      struct stat st {};
      ::lstat(path.c_str(), &st);
      benchmark::DoNotOptimize(st.st_size);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(bareLstat)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // After Initialize, which exits by itself for --help, so that no scratch directory is left
  // behind then. It must precede the run, as the benchmarks read scratch.
  makeScratch();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing at the end of the run.
  fs::remove_all(scratch, ignored);
  return 0;
}
