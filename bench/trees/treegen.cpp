// zorvak_treegen: builds the benchmark trees, deterministically.
//
//   zorvak_treegen [--out DIR] [--seed N] [--threads N] [--force] TREE...
//
// TREE is one of home, same-size, tiny, million. Each tree is written to DIR/TREE (default
// DIR /work/benchtrees) through DIR/TREE.partial, and DIR/TREE.stamp records what was built.
// A tree whose stamp matches is left as it is; --force rebuilds it. A directory DIR/TREE
// that has no stamp is not ours and is never removed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/trees/treeplan.h"
#include "bench/trees/treewriter.h"

namespace fs = std::filesystem;
using namespace treegen;

namespace {

// The seed is written into the stamp line, so a change here makes each tree built with the old
// default stale, and the next run rebuilds it.
constexpr std::uint64_t kDefaultSeed = 20261222;

struct Options {
  fs::path out = "/work/benchtrees";
  std::uint64_t seed = kDefaultSeed;
  // hardware_concurrency may return 0 when the count is unknown; the maximum keeps the default at
  // one thread or more.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  bool force = false;
  // Names that findshape knows, in command-line order. A repeated name is kept: its second turn
  // finds a matching stamp, or builds again under --force.
  std::vector<std::string> trees;
};

// Ends the program with status 2, so callers need no return after it. A null error prints the
// usage text alone, as --help does.
[[noreturn]] void usage(const char* error) {
  if (error) std::fprintf(stderr, "zorvak_treegen: %s\n", error);
  std::string names;
  for (const TreeShape& shape : knownshapes()) names += " " + shape.name;
  std::fprintf(stderr,
               "usage: zorvak_treegen [--out DIR] [--seed N] [--threads N] [--force] TREE...\n"
               "trees:%s\n",
               names.c_str());
  std::exit(2);
}

Options parseoptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Steps i onto the value, so the loop does not take it for a tree name: in "--seed 7 home" the
    // 7 is consumed here and the next turn sees home.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    try {
      if (arg == "--out")
        options.out = value();
      else if (arg == "--seed")
        options.seed = std::stoull(value());
      else if (arg == "--threads")
        options.threads = static_cast<unsigned>(std::stoul(value()));
      else if (arg == "--force")
        options.force = true;
      else if (arg == "-h" || arg == "--help")
        usage(nullptr);
      else if (!arg.empty() && arg[0] == '-')
        usage(("unknown option " + arg).c_str());
      else if (!findshape(arg))
        usage(("unknown tree " + arg).c_str());
      else
        options.trees.push_back(arg);
    } catch (const std::logic_error&) {
      // stoull and stoul throw invalid_argument or out_of_range, both logic_errors; arg still
      // holds the option's name, not the value.
      usage(("bad number after " + arg).c_str());
    }
  }
  if (options.trees.empty()) usage("no tree named");
  return options;
}

// The line is both the progress text and the stamp that later runs compare byte for byte, so any
// change to its wording or fields makes existing trees stale. The thread count is left out, so
// another --threads value causes no rebuild.
std::string describe(const TreePlan& plan) {
  std::set<std::uint64_t> sizes;
  std::uint32_t depth = 0;
  for (const PlannedFile& file : plan.files) sizes.insert(file.size);
  for (const PlannedDir& dir : plan.dirs) depth = std::max(depth, dir.depth);
  std::ostringstream text;
  text << "zorvak_treegen 1 tree=" << plan.shape.name << " seed=" << plan.seed
       << " files=" << plan.files.size() << " dirs=" << plan.dirs.size() << " depth=" << depth
       << " bytes=" << plan.totalBytes << " copies=" << plan.copies
       << " distinct-sizes=" << sizes.size() << "\n";
  return text.str();
}

std::string readfile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void buildtree(const Options& options, const std::string& name) {
  const fs::path root = options.out / name;
  const fs::path partial = options.out / (name + ".partial");
  const fs::path stamp = options.out / (name + ".stamp");
  // The dereference relies on parseoptions having refused unknown names. The whole plan is made
  // even for a tree that is up to date, because the summary is computed from it.
  const TreePlan plan = plantree(*findshape(name), options.seed);
  const std::string summary = describe(plan);

  const bool haveStamp = fs::exists(stamp);
  if (fs::exists(root)) {
    if (!haveStamp) {
      std::fprintf(stderr, "zorvak_treegen: %s exists and was not built here; left alone\n",
                   root.c_str());
      // Ends the whole run, so trees named after this one are not built either.
      std::exit(1);
    }
    if (!options.force && readfile(stamp) == summary) {
      std::printf("%s: up to date (%s)\n", name.c_str(), root.c_str());
      return;
    }
    std::printf("%s: removing the old tree\n", name.c_str());
    fs::remove_all(root);
  }
  // A stamp marks DIR/TREE as ours to remove. Dropping it before the writing means a failed write
  // leaves none behind to claim a directory put there later.
  fs::remove(stamp);
  fs::remove_all(partial);  // only ever ours: the name is reserved for half-written trees

  // Skips the program, tree and seed fields, so home starts "home: writing files=100000
  // dirs=5000". The summary brings its own newline.
  std::printf("%s: writing %s", name.c_str(), summary.c_str() + summary.find("files="));
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  writetree(plan, partial, options.threads);
  // The tree gets its final name only once writetree has returned; root must be gone by now, since
  // a rename onto a filled directory fails.
  fs::rename(partial, root);
  std::ofstream(stamp, std::ios::binary) << summary;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%s: done in %.1f s (%s)\n", name.c_str(), took.count(), root.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseoptions(argc, argv);
  try {
    fs::create_directories(options.out);
    // An exception stops the remaining trees, while those already finished keep their stamps and
    // are skipped next time unless forced.
    for (const std::string& name : options.trees) buildtree(options, name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorvak_treegen: %s\n", e.what());
    return 1;
  }
  return 0;
}
