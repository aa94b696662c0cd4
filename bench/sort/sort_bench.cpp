// The sort by name of a million plausible paths, beside GNU sort (LC_ALL=C) on the same lines.
//
//   zorvak_bench_sort                      both benchmarks (Google Benchmark flags apply)
//   zorvak_bench_sort --write LINES        leaves a list of LINES lines in the work folder
//   zorvak_bench_sort --sort               one sort by name of that list, for /usr/bin/time -v
//
// Everything lives in a temporary folder under TMPDIR, mapped as drive C:.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "os2/dos/drives.h"
#include "pipeline/sort/sort.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

fs::path workfolder;

// Paths as a home directory has them: a few top folders, projects, nested source trees, and
// file names that repeat a lot (README.md, index.html) beside numbered ones.
std::string makepaths(int lines) {
  std::mt19937 random(2026);
  static const char* tops[] = {"Documents", "Pictures", "Music",   "src",
                               "Downloads", ".cache",   "Projects"};
  static const char* dirs[] = {"lib",     "include",  "test",         "docs",          "assets",
                               "build",   "vendor",   "old",          "2019",          "2024",
                               "Holiday", "Invoices", "node_modules", "site-packages", "res"};
  static const char* names[] = {"README.md",    "index.html", "__init__.py",  "Makefile",
                                "LICENSE",      "main.c",     "IMG_0001.JPG", "thumbs.db",
                                "package.json", "style.css",  "setup.py",     ".gitignore"};
  static const char* exts[] = {".txt", ".jpg", ".cpp", ".h",  ".py",
                               ".pdf", ".mp3", ".o",   ".js", ".html"};
  std::string list;
  list.reserve(static_cast<std::size_t>(lines) * 64);
  for (int i = 0; i < lines; ++i) {
    std::string line = "C:\\HOME\\";
    line += tops[random() % std::size(tops)];
    const int depth = 1 + static_cast<int>(random() % 5);
    for (int d = 0; d < depth; ++d) {
      line += '\\';
      line += dirs[random() % std::size(dirs)];
      if (random() % 3 == 0) line += std::to_string(random() % 50);
    }
    line += '\\';
    if (random() % 4 == 0) {
      line += names[random() % std::size(names)];
    } else {
      line += "file_" + std::to_string(random() % 200000);
      line += exts[random() % std::size(exts)];
    }
    list += line;
    list += '\n';
  }
  return list;
}

void setup(bool fresh) {
  workfolder =
      fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "zorvak-bench-sort";
  if (fresh) fs::remove_all(workfolder);
  fs::create_directories(workfolder / "WORK");
  os2::replaceDriveTable({"C=" + workfolder.string()});
  std::strcpy(ptemp, "C:\\WORK");
}

void writelist(const std::string& list) {
  std::ofstream out(workfolder / "WORK" / "ALLFILES.LST", std::ios::binary | std::ios::trunc);
  out.write(list.data(), static_cast<std::streamsize>(list.size()));
}

void BM_SortByName(benchmark::State& state) {
  const std::string list = makepaths(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    writelist(list);
    state.ResumeTiming();
    sortsnapdupname();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GnuSortSameLines(benchmark::State& state) {
  const std::string list = makepaths(static_cast<int>(state.range(0)));
  writelist(list);
  const fs::path in = workfolder / "WORK" / "ALLFILES.LST";
  const fs::path out = workfolder / "GNUSORT.OUT";
  const std::string command = "LC_ALL=C sort -o '" + out.string() + "' '" + in.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sort failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_SortByName)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GnuSortSameLines)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    setup(true);
    writelist(makepaths(std::atoi(argv[2])));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--sort") == 0) {
    setup(false);
    sortsnapdupname();
    fs::remove_all(workfolder);
    return 0;
  }
  setup(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(workfolder);
  return 0;
}
