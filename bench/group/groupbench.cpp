// zorvak_bench_group: the grouping stage alone (splitpages), by name and by content.
//
//   zorvak_bench_group [--tree=DIR]... [--benchmark_... flags]
//
// Each tree (default /work/benchtrees/home) becomes drive C: and the only selected drive, the
// work directory a scratch directory made current before getconfig, as for zorvak-find. Each
// benchmark scans, sorts and packs once for its search, untimed, and then times the grouping
// of that PACKED.LST with the packing's tags, as a search runs it; the pages of a round are
// removed before the next (with their group-start files), so every round creates its pages
// anew. Five repetitions unless --benchmark_repetitions says otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "os2/dos/drives.h"
#include "pipeline/group.h"
#include "pipeline/pack.h"
#include "pipeline/recordtags.h"
#include "pipeline/sort/sort.h"
#include "pipeline/sort/sortdigests.h"
#include "scan/scanner.h"
#include "scan/work/workfiles.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

fs::path workdir;  // the scratch work directory, also the current directory

void selectonly(const std::string& tree) {
  const std::vector<std::string> errors = os2::replaceDriveTable({"C=" + tree});
  for (const std::string& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
  for (LONG& flag : cfg.incdrives) writesetting(flag, 0);
  writesetting(cfg.incdrives[3], 1);
}

// The stages before the grouping, as a search of `kind` runs them.
void packFor(SearchKind kind, RecordTags& tags) {
  delprev();
  snapalldirs();
  SortDigests digests;
  if (kind == SearchKind::name) {
    sortsnapdupname();
    packdupsname(&tags);
  } else {
    sortsnapdupcont(&digests);
    packdupscont(&digests, &tags);
  }
}

void removePages() {
  for (ULONG n = 1;; ++n) {
    WorkName name, starts;
    packedname(name, n);
    groupStartsName(starts, n);
    fs::remove(workdir / starts);  // beside the pages of the two duplicate searches
    if (!fs::remove(workdir / name)) break;
  }
}

void BM_splitpages(benchmark::State& state, const std::string& tree, SearchKind kind) {
  selectonly(tree);
  RecordTags tags;
  packFor(kind, tags);
  removePages();
  for (auto _ : state) {
    if (splitpages(kind, nullptr, &tags) != 0) {
      state.SkipWithError("the grouping failed");
      break;
    }
    state.PauseTiming();
    removePages();
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(tags.size());
  state.counters["pages"] = static_cast<double>(fdupscnt);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> trees;
  std::vector<char*> rest = {argv[0]};
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--tree=", 7) == 0) {
      trees.push_back(fs::canonical(argv[i] + 7).string());
      continue;
    }
    repetitionsGiven |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    rest.push_back(argv[i]);
  }
  if (trees.empty()) trees.emplace_back("/work/benchtrees/home");
  std::string repetitions = "--benchmark_repetitions=5";
  if (!repetitionsGiven) rest.push_back(repetitions.data());
  for (const std::string& tree : trees) {
    if (!fs::is_directory(tree)) {
      std::fprintf(stderr, "zorvak_bench_group: no tree %s (build it with zorvak_treegen)\n",
                   tree.c_str());
      return 1;
    }
  }

  workdir = fs::temp_directory_path() / ("zorvak-groupbench." + std::to_string(::getpid()));
  fs::create_directories(workdir);
  fs::current_path(workdir);
  selectonly(trees.front());
  getconfig();

  for (const std::string& tree : trees) {
    const std::string label = fs::path(tree).filename().string();
    for (const SearchKind kind : {SearchKind::name, SearchKind::content}) {
      const std::string name = std::string(kind == SearchKind::name ? "name/" : "content/") + label;
      benchmark::RegisterBenchmark(name.c_str(), BM_splitpages, tree, kind)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(10);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fs::current_path(fs::temp_directory_path());
  fs::remove_all(workdir);
  return 0;
}
