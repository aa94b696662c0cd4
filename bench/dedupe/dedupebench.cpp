// zorvak_bench_dedupe: what link and reflink cost over the copies of a benchmark tree, and
// what the checks of zorvak-dedupe add to the bare system calls.
//
//   zorvak_bench_dedupe --scratch=DIR [--tree=home] [--seed=N] [--rounds=N]
//
// DIR must be on a file system that shares extents (XFS, Btrfs) for reflink. Each round and
// each mode writes every copy of the tree with its original into DIR/round (the tree's own
// contents, from its plan, untimed), looks up each file's identity as a search would
// (untimed), then times one pass over the copies:
//   link bare       linkat to a temporary name beside the copy, rename over it
//   link checked    os2::actOnDuplicate(link): both files opened and checked, bytes
//                   compared, link and exchange, the old copy removed
//   reflink bare    open both, one FIDEDUPERANGE, close both
//   reflink checked os2::actOnDuplicate(reflink): both files opened and checked, then the
//                   same FIDEDUPERANGE (the kernel compares the bytes)
// Files are in the page cache as they are after a search. Prints the median of the rounds.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/trees/treeplan.h"
#include "os2/dos/drives.h"
#include "os2/dos/dedupeactions.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path scratch;
  std::string tree = "home";
  std::uint64_t seed = 20261222;
  int rounds = 5;
};

// Both are indexes into TreePlan::files, and they also form the file names of a round.
struct Pair {
  std::uint32_t original, copy;
};

// Ends the program from any depth with status 2. std::exit does not unwind the stack, so
// destructors of the callers' locals do not run.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "zorvak_bench_dedupe: %s\n", what.c_str());
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Gives the text after "name=" when the current argument starts with it, and nullopt
    // otherwise. "--rounds=7" gives "7", while "--tree=" gives an empty string that still counts
    // as a match.
    const auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) != 0) return std::nullopt;
      return arg.substr(prefix.size());
    };
    // The first matching name wins and an unknown argument ends in the usage message. The number
    // of rounds is raised to at least 1, because main takes the median from a list that must not
    // be empty.
    if (auto v = value("--scratch"))
      options.scratch = *v;
    else if (auto v = value("--tree"))
      options.tree = *v;
    else if (auto v = value("--seed"))
      options.seed = std::stoull(*v);
    else if (auto v = value("--rounds"))
      options.rounds = std::max(1, std::stoi(*v));
    else
      fail("usage: zorvak_bench_dedupe --scratch=DIR [--tree=home] [--seed=N] [--rounds=N]");
  }
  if (options.scratch.empty()) fail("--scratch=DIR is needed (on XFS or Btrfs for reflink)");
  return options;
}

// Writes the file in blocks of at most 1 MiB, each generated from the content seed and its offset,
// so large files need little memory. A size of 2,500,000 gives blocks of 1,048,576, 1,048,576 and
// 402,848 bytes; a size of 0 skips the loop and leaves an empty file.
void writePlanned(const treegen::PlannedFile& file, const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot write " + path.string());
  std::vector<std::byte> block(1 << 20);
  for (std::uint64_t at = 0; at < file.size;) {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), file.size - at));
    treegen::fillcontent(file.contentSeed, at, std::span(block.data(), length));
    // A short write counts as a failure too, since the bytes on disk would no longer match the
    // plan.
    if (::write(fd, block.data(), length) != static_cast<ssize_t>(length))
      fail("cannot write " + path.string());
    at += length;
  }
  // Access and modification time both get the planned whole second. This has to follow the writes,
  // which would set the modification time again.
  const timespec times[2] = {{file.mtime, 0}, {file.mtime, 0}};
  ::futimens(fd, times);
  ::close(fd);
}

fs::path originalPath(const fs::path& round, std::uint32_t index) {
  return round / ("o" + std::to_string(index));
}
fs::path copyPath(const fs::path& round, std::uint32_t index) {
  return round / ("c" + std::to_string(index));
}
// The same file as originalPath or copyPath names, seen through drive C:, which main maps to the
// scratch directory. Index 7 with kind "o" is o7 in the round directory and C:\round\o7 here; the
// three functions must change together.
std::string platformPath(const char* kind, std::uint32_t index) {
  return std::string("C:\\round\\") + kind + std::to_string(index);
}

// Starts each pass from separate files: a link pass leaves copies that are the original itself,
// and a reflink pass leaves shared extents, so a second pass over them would measure something
// else. The final sync flushes the new data, so that its writeback does not fall into the timed
// pass.
void writeRound(const treegen::TreePlan& plan, const std::vector<Pair>& pairs,
                const fs::path& round) {
  fs::remove_all(round);
  fs::create_directories(round);
  std::vector<bool> written(plan.files.size());
  for (const Pair& pair : pairs) {
    // Several copies may share one original, which is written just once, for the first of them.
    if (!written[pair.original])
      writePlanned(plan.files[pair.original], originalPath(round, pair.original));
    written[pair.original] = true;
    writePlanned(plan.files[pair.copy], copyPath(round, pair.copy));
  }
  ::sync();
}

// The identity is read from the file as it stands now, so this must run after writeRound has
// created the files of the round.
os2::SeenFile seenOf(const std::string& platform) {
  os2::SeenFile seen{platform, {}};
  if (os2::DosQueryFileIdentity(platform.c_str(), seen.identity) != NO_ERROR)
    fail("cannot look up " + platform);
  return seen;
}

// link refuses a name that exists, so the new link is made beside the copy and then renamed over
// it, which replaces the copy in one step. The copy must not already be a link to the original:
// rename does nothing for two names of one file, and the temporary name would stay.
bool bareLink(const fs::path& original, const fs::path& copy) {
  const fs::path temporary = copy.string() + ".link";
  return ::link(original.c_str(), temporary.c_str()) == 0 &&
         ::rename(temporary.c_str(), copy.c_str()) == 0;
}

bool bareReflink(const fs::path& original, const fs::path& copy, std::uint64_t size) {
  const int source = ::open(original.c_str(), O_RDONLY | O_CLOEXEC);
  const int target = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  // file_dedupe_range ends in an array without a fixed length, so the request is a raw buffer with
  // room for the header and one target, aligned for the struct.
  alignas(file_dedupe_range) unsigned char
      request[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)] = {};
  auto* range = reinterpret_cast<file_dedupe_range*>(request);
  bool shared = source >= 0 && target >= 0;
  // The kernel may share less than was asked, so the loop goes on from where it stopped: if 16 MiB
  // of a 40 MiB file are done, the next request covers 24 MiB from offset 16 MiB. An empty file
  // makes no request and succeeds if both files open.
  for (std::uint64_t offset = 0; shared && offset < size;) {
    std::memset(request, 0, sizeof request);
    range->src_offset = offset;
    range->src_length = size - offset;
    range->dest_count = 1;
    range->info[0].dest_fd = target;
    range->info[0].dest_offset = offset;
    // Success needs the call itself, the status for this target, and progress. Without the check
    // for more than 0 bytes, a call that shares nothing would repeat forever at the same offset.
    shared = ::ioctl(source, FIDEDUPERANGE, range) == 0 &&
             range->info[0].status == FILE_DEDUPE_RANGE_SAME && range->info[0].bytes_deduped > 0;
    offset += range->info[0].bytes_deduped;
  }
  if (source >= 0) ::close(source);
  if (target >= 0) ::close(target);
  return shared;
}

enum class Mode { linkBare, linkChecked, reflinkBare, reflinkChecked };
const char* modeName(Mode mode) {
  switch (mode) {
    case Mode::linkBare: return "link bare";
    case Mode::linkChecked: return "link checked";
    case Mode::reflinkBare: return "reflink bare";
    case Mode::reflinkChecked: return "reflink checked";
  }
  return "?";
}

// One timed pass; the number of copies that failed goes to `failures`.
double timedPass(Mode mode, const treegen::TreePlan& plan, const std::vector<Pair>& pairs,
                 const fs::path& round, std::size_t& failures) {
  // Filled before the clock starts, and only for the checked modes; the bare modes leave it empty
  // and never read it. Entry i belongs to pairs[i], with the copy first and the original second,
  // the order in which actOnDuplicate gets them below.
  std::vector<std::pair<os2::SeenFile, os2::SeenFile>> seen;
  if (mode == Mode::linkChecked || mode == Mode::reflinkChecked) {
    for (const Pair& pair : pairs)
      seen.emplace_back(seenOf(platformPath("c", pair.copy)),
                        seenOf(platformPath("o", pair.original)));
  }
  // Reset for each pass, so the caller sees the failures of the latest round and not a sum.
  failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Pair& pair = pairs[i];
    bool done = false;
    switch (mode) {
      case Mode::linkBare:
        done = bareLink(originalPath(round, pair.original), copyPath(round, pair.copy));
        break;
      case Mode::reflinkBare:
        done = bareReflink(originalPath(round, pair.original), copyPath(round, pair.copy),
                           plan.files[pair.copy].size);
        break;
      case Mode::linkChecked:
      case Mode::reflinkChecked: {
        const auto action =
            mode == Mode::linkChecked ? os2::DuplicateAction::link : os2::DuplicateAction::reflink;
        done = os2::actOnDuplicate(action, seen[i].first, seen[i].second, false).outcome ==
               os2::DuplicateOutcome::done;
        break;
      }
    }
    // A failed copy is counted and the pass goes on, so its time is still part of the result.
    // Times are comparable only when few or no copies failed.
    if (!done) ++failures;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const treegen::TreeShape* shape = treegen::findshape(options.tree);
  if (shape == nullptr) fail("unknown tree " + options.tree);
  const treegen::TreePlan plan = treegen::plantree(*shape, options.seed);
  std::vector<Pair> pairs;
  std::uint64_t copyBytes = 0;
  for (std::uint32_t i = 0; i < plan.files.size(); ++i) {
    // Files that copy nothing are left out. If file 5 has copyOf 2, the pair is {2, 5} and a round
    // holds o2 and c5.
    if (plan.files[i].copyOf == treegen::kNoCopy) continue;
    pairs.push_back({plan.files[i].copyOf, i});
    copyBytes += plan.files[i].size;
  }
  const fs::path scratch = fs::absolute(options.scratch);
  const fs::path round = scratch / "round";
  fs::create_directories(scratch);
  // C: is mapped to the scratch directory and not to the round directory, which writeRound deletes
  // and creates again. It must be in place before the first identity lookup.
  const auto errors = os2::replaceDriveTable({"C=" + scratch.string()});
  if (!errors.empty()) fail(errors.front());
  std::printf("tree %s: %zu copies, %llu bytes in them; %d rounds, median seconds\n",
              options.tree.c_str(), pairs.size(), static_cast<unsigned long long>(copyBytes),
              options.rounds);
  std::map<Mode, double> medians;
  for (const Mode mode :
       {Mode::linkBare, Mode::linkChecked, Mode::reflinkBare, Mode::reflinkChecked}) {
    std::vector<double> times;
    std::size_t failures = 0;
    for (int r = 0; r < options.rounds; ++r) {
      writeRound(plan, pairs, round);
      times.push_back(timedPass(mode, plan, pairs, round, failures));
    }
    std::sort(times.begin(), times.end());
    // The middle of the sorted times: index 2 of 5 rounds. With an even number it is the upper of
    // the two middle values, again index 2 for 4 rounds.
    medians[mode] = times[times.size() / 2];
    // Half a second over 20,000 copies prints as 25.0 us per copy. The time is the median of all
    // rounds, but the failure count is that of the last one.
    std::printf("%-16s %8.3f s  %7.1f us per copy  %zu failed\n", modeName(mode), medians[mode],
                medians[mode] * 1e6 / static_cast<double>(pairs.size()), failures);
  }
  fs::remove_all(round);
  // The difference and the ratio of the medians: 0.200 s bare and 0.300 s checked print as +0.100
  // s (x1.50).
  std::printf("checks add: link %+.3f s (x%.2f), reflink %+.3f s (x%.2f)\n",
              medians[Mode::linkChecked] - medians[Mode::linkBare],
              medians[Mode::linkChecked] / medians[Mode::linkBare],
              medians[Mode::reflinkChecked] - medians[Mode::reflinkBare],
              medians[Mode::reflinkChecked] / medians[Mode::reflinkBare]);
  return 0;
}
