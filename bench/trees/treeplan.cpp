#include "bench/trees/treeplan.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <unordered_set>

namespace treegen {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

const std::vector<TreeShape> kShapes = {
    // A user's home: many directories, mostly small files with a long tail of large ones.
    // A median of 8 KiB with sigma 1.5 gives a mean near 25 KiB, about 2.4 GiB in all.
    {.name = "home",
     .files = 100'000,
     .dirs = 5'000,
     .maxDepth = 8,
     .sizeLaw = SizeLaw::logNormal,
     .size = 8 * kKiB,
     .sizeMax = 256 * kMiB,
     .sigma = 1.5,
     .copyShare = 0.10,
     .sameNameShare = 0.5,
     .commonNameShare = 0.03},
    // Every file the same size: nothing can be told apart without reading it.
    {.name = "same-size",
     .files = 20'000,
     .dirs = 200,
     .maxDepth = 3,
     .sizeLaw = SizeLaw::fixed,
     .size = 64 * kKiB,
     .sizeMax = 64 * kKiB,
     .sigma = 0,
     .copyShare = 0.30,
     .sameNameShare = 0.5,
     .commonNameShare = 0},
    // Many tiny files: the cost is in listing and opening, not in reading.
    {.name = "tiny",
     .files = 300'000,
     .dirs = 20'000,
     .maxDepth = 8,
     .sizeLaw = SizeLaw::uniform,
     .size = 0,
     .sizeMax = 512,
     .sigma = 0,
     .copyShare = 0.10,
     .sameNameShare = 0.5,
     .commonNameShare = 0.03},
    // A million small files, for the memory a search needs.
    {.name = "million",
     .files = 1'000'000,
     .dirs = 50'000,
     .maxDepth = 8,
     .sizeLaw = SizeLaw::uniform,
     .size = 0,
     .sizeMax = 1024,
     .sigma = 0,
     .copyShare = 0.10,
     .sameNameShare = 0.5,
     .commonNameShare = 0.03},
};

constexpr std::array<std::string_view, 24> kWords = {
    "photos",  "music",  "notes",   "report", "invoice", "holiday", "draft",  "backup",
    "scan",    "letter", "project", "budget", "recipe",  "slides",  "thesis", "video",
    "archive", "family", "work",    "school", "garden",  "travel",  "taxes",  "paper"};
constexpr std::array<std::string_view, 12> kExtensions = {
    ".jpg", ".png", ".txt", ".pdf", ".doc", ".mp3", ".zip", ".c", ".html", ".csv", ".odt", ""};
constexpr std::array<std::string_view, 12> kEverydayNames = {
    "README.txt", "index.html", "notes.txt", "Makefile", "config.ini", "thumbs.db",
    "cover.jpg",  "LICENSE",    "todo.txt",  "main.c",   "data.csv",   "desktop.ini"};

// Twenty years of modification times, from 2004 on.
constexpr std::int64_t kFirstMtime = 1'072'915'200;
constexpr std::int64_t kMtimeSpan = 631'152'000;

std::string base36(std::uint64_t n) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    n /= 36;
  } while (n != 0);
  return digits;
}

// Draws from one mt19937_64 with transforms of our own: the library's distributions are not
// the same on every standard library, and the trees must be.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t word() { return engine_(); }
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
  double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }  // [0, 1)
  bool chance(double p) { return unit() < p; }
  double normal() {  // Box-Muller, one value per call
    const double u1 = 1.0 - unit();
    const double u2 = unit();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  std::mt19937_64 engine_;
};

std::uint64_t drawsize(const TreeShape& shape, Draw& draw) {
  switch (shape.sizeLaw) {
    case SizeLaw::fixed: return shape.size;
    case SizeLaw::uniform: return shape.size + draw.below(shape.sizeMax - shape.size + 1);
    case SizeLaw::logNormal: {
      const double x = static_cast<double>(shape.size) * std::exp(shape.sigma * draw.normal());
      return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::llround(x)), shape.sizeMax);
    }
  }
  return shape.size;
}

std::uint64_t mix(std::uint64_t z) {  // the splitmix64 finaliser
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t contentword(std::uint64_t seed, std::uint64_t index) {
  return mix(seed + (index + 1) * 0x9e3779b97f4a7c15ULL);
}

}  // namespace

const std::vector<TreeShape>& knownshapes() { return kShapes; }

const TreeShape* findshape(std::string_view name) {
  for (const TreeShape& shape : kShapes)
    if (shape.name == name) return &shape;
  return nullptr;
}

TreePlan plantree(const TreeShape& shape, std::uint64_t seed) {
  TreePlan plan;
  plan.shape = shape;
  plan.seed = seed;
  Draw draw(seed);

  // Directories: each new one hangs below a random earlier one that is not yet at the
  // deepest level, which gives a bushy tree whose depth reaches the limit.
  plan.dirs.reserve(shape.dirs);
  plan.dirs.push_back({0, 0, ""});
  std::vector<std::uint32_t> canHaveChildren = {0};
  for (std::uint32_t d = 1; d < shape.dirs; ++d) {
    const std::uint32_t parent = canHaveChildren[draw.below(canHaveChildren.size())];
    const PlannedDir& up = plan.dirs[parent];
    std::string name = std::string(kWords[draw.below(kWords.size())]) + "-" + base36(d);
    std::string path = up.path.empty() ? name : up.path + "/" + name;
    plan.dirs.push_back({parent, up.depth + 1, std::move(path)});
    if (up.depth + 1 < shape.maxDepth) canHaveChildren.push_back(d);
  }

  std::vector<std::unordered_set<std::string>> namesInDir(plan.dirs.size());
  auto place = [&](std::string name, std::uint32_t avoidDir) {
    // A random directory where the name is still free (and not avoidDir).
    for (;;) {
      const auto dir = static_cast<std::uint32_t>(draw.below(plan.dirs.size()));
      if (dir == avoidDir && plan.dirs.size() > 1) continue;
      if (namesInDir[dir].insert(name).second) return std::make_pair(dir, std::move(name));
    }
  };

  const auto copies = static_cast<std::uint32_t>(std::llround(shape.files * shape.copyShare));
  const std::uint32_t originals = shape.files - copies;
  plan.files.reserve(shape.files);
  for (std::uint32_t f = 0; f < shape.files; ++f) {
    PlannedFile file{};
    file.mtime = kFirstMtime + static_cast<std::int64_t>(draw.below(kMtimeSpan));
    std::string name;
    std::uint32_t avoidDir = kNoCopy;
    if (f < originals || originals == 0) {
      file.size = drawsize(shape, draw);
      file.contentSeed = draw.word();
      file.copyOf = kNoCopy;
      if (draw.chance(shape.commonNameShare))
        name = kEverydayNames[draw.below(kEverydayNames.size())];
      else
        name = std::string(kWords[draw.below(kWords.size())]) + "-" + base36(f) +
               std::string(kExtensions[draw.below(kExtensions.size())]);
    } else {
      const auto original = static_cast<std::uint32_t>(draw.below(originals));
      const PlannedFile& from = plan.files[original];
      file.size = from.size;
      file.contentSeed = from.contentSeed;
      file.copyOf = original;
      if (draw.chance(shape.sameNameShare)) {
        name = from.name;
        avoidDir = from.dir;
      } else {
        const auto dot = from.name.rfind('.');
        name = "copy-" + base36(f) + (dot == std::string::npos ? "" : from.name.substr(dot));
      }
      ++plan.copies;
    }
    auto [dir, placed] = place(std::move(name), avoidDir);
    file.dir = dir;
    file.name = std::move(placed);
    plan.totalBytes += file.size;
    plan.files.push_back(std::move(file));
  }
  return plan;
}

void fillcontent(std::uint64_t contentSeed, std::uint64_t offset, std::span<std::byte> out) {
  std::size_t done = 0;
  std::uint64_t index = offset / 8;
  std::size_t skip = offset % 8;
  while (done < out.size()) {
    const std::uint64_t word = contentword(contentSeed, index++);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    const std::size_t take = std::min<std::size_t>(8 - skip, out.size() - done);
    std::memcpy(out.data() + done, bytes + skip, take);
    done += take;
    skip = 0;
  }
}

}  // namespace treegen
