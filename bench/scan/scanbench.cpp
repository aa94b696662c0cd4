// zorvak_bench_scan: the drive scanner (snapalldirs) on a tree, beside `find DIR -type f`.
//
//   zorvak_bench_scan [--tree=DIR]... [--benchmark_... flags]
//
// Each tree (default /work/benchtrees/home) becomes drive C: and the only selected drive,
// set up the way zorvak-find does it: the drive table replaced, getconfig with a scratch
// work directory as the current directory. Both commands run five times each in random
// interleaving unless other --benchmark_ flags say otherwise; at the end the ratio of the
// medians is printed per tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "os2/dos/drives.h"
#include "scan/scanner.h"
#include "settings/settings.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Tree {
  std::string directory;
  std::string label;          // the directory's last name: "home"
  std::size_t fileCount = 0;  // regular files below it, as find -type f counts them
};

std::size_t countfiles(const fs::path& root) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_symlink() && entry.is_regular_file()) ++count;  // d_type, no stat
  return count;
}

std::size_t countlines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  return lines;
}

fs::path workdir;  // the scratch work directory, also the current directory

void selectonly(const Tree& tree) {
  const std::vector<std::string> errors = os2::replaceDriveTable({"C=" + tree.directory});
  for (const std::string& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
  for (LONG& flag : cfg.incdrives) writesetting(flag, 0);
  writesetting(cfg.incdrives[3], 1);
}

void BM_snapalldirs(benchmark::State& state, const Tree& tree) {
  selectonly(tree);
  for (auto _ : state) snapalldirs();
  const std::size_t listed = countlines(workdir / "ALLFILES.LST");
  state.counters["files"] = static_cast<double>(listed);
  if (listed != tree.fileCount)
    state.SkipWithError(("listed " + std::to_string(listed) + " files, find lists " +
                         std::to_string(tree.fileCount))
                            .c_str());
}

void BM_find(benchmark::State& state, const Tree& tree) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string dir = tree.directory;
  char find[] = "find", type[] = "-type", f[] = "f";
  char* argv[] = {find, dir.data(), type, f, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("find failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.counters["files"] = static_cast<double>(tree.fileCount);
}

// The console report, and the medians kept to print the ratio of the two at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a saved report stays plain text.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred)
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  void printratios(const std::vector<Tree>& trees) const {
    for (const Tree& tree : trees) {
      const auto scan = medians_.find("snapalldirs/" + tree.label);
      const auto find = medians_.find("find_type_f/" + tree.label);
      if (scan == medians_.end() || find == medians_.end() || find->second <= 0) continue;
      std::printf("%s: snapalldirs / find -type f = %.2f (median %.1f ms / %.1f ms, %zu files)\n",
                  tree.label.c_str(), scan->second / find->second, scan->second, find->second,
                  tree.fileCount);
    }
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Tree> trees;
  std::vector<char*> rest = {argv[0]};
  bool repetitionsGiven = false, interleavingGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--tree=", 7) == 0) {
      trees.push_back({fs::canonical(argv[i] + 7).string(), "", 0});
      continue;
    }
    repetitionsGiven |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    interleavingGiven |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    rest.push_back(argv[i]);
  }
  if (trees.empty()) trees.push_back({"/work/benchtrees/home", "", 0});
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  if (!repetitionsGiven) rest.push_back(repetitions.data());
  if (!interleavingGiven) rest.push_back(interleaving.data());

  for (Tree& tree : trees) {
    if (!fs::is_directory(tree.directory)) {
      std::fprintf(stderr, "zorvak_bench_scan: no tree %s (build it with zorvak_treegen)\n",
                   tree.directory.c_str());
      return 1;
    }
    tree.label = fs::path(tree.directory).filename().string();
    tree.fileCount = countfiles(tree.directory);
  }

  // The work directory is the current directory when getconfig runs, as for zorvak-find.
  workdir = fs::temp_directory_path() / ("zorvak-scanbench." + std::to_string(::getpid()));
  fs::create_directories(workdir);
  fs::current_path(workdir);
  selectonly(trees.front());
  getconfig();

  for (const Tree& tree : trees) {
    benchmark::RegisterBenchmark(("snapalldirs/" + tree.label).c_str(), BM_snapalldirs, tree)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(("find_type_f/" + tree.label).c_str(), BM_find, tree)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.printratios(trees);

  fs::current_path(fs::temp_directory_path());
  fs::remove_all(workdir);
  return 0;
}
