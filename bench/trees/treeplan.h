// The plan of a benchmark tree: its directories and files with each file's name, size,
// content seed and modification time. Everything is drawn from one fixed seed, so a shape
// and a seed always give the same tree, byte for byte, whatever machine writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace treegen {

enum class SizeLaw { logNormal, fixed, uniform };

struct TreeShape {
  std::string name;  // "home", "same-size", "tiny", "million"
  std::uint32_t files = 0;
  std::uint32_t dirs = 1;      // the root included
  std::uint32_t maxDepth = 1;  // the root's subdirectories are at depth 1
  SizeLaw sizeLaw = SizeLaw::fixed;
  std::uint64_t size = 0;      // LogNormal: median; Fixed: every size; Uniform: smallest
  std::uint64_t sizeMax = 0;   // LogNormal: cap; Uniform: largest
  double sigma = 0;            // LogNormal only
  double copyShare = 0;        // share of all files that copy another file
  double sameNameShare = 0;    // share of the copies that keep the original's name
  double commonNameShare = 0;  // share of the originals named like a thousand others
};

// The shapes the benchmarks use; nullptr for an unknown name.
const TreeShape* findshape(std::string_view name);
const std::vector<TreeShape>& knownshapes();

constexpr std::uint32_t kNoCopy = UINT32_MAX;

struct PlannedDir {
  std::uint32_t parent;  // the root is its own parent
  std::uint32_t depth;
  std::string path;  // relative to the root, '/'-separated; "" for the root
};

struct PlannedFile {
  std::uint32_t dir;
  std::string name;
  std::uint64_t size;
  std::uint64_t contentSeed;  // a copy has its original's seed and size
  std::int64_t mtime;         // seconds since the epoch
  std::uint32_t copyOf;       // index of the original, or kNoCopy
};

struct TreePlan {
  TreeShape shape;
  std::uint64_t seed = 0;
  std::vector<PlannedDir> dirs;
  std::vector<PlannedFile> files;
  std::uint64_t totalBytes = 0;
  std::uint32_t copies = 0;
};

TreePlan plantree(const TreeShape& shape, std::uint64_t seed);

// Bytes [offset, offset + out.size()) of the content that a seed stands for. Random access,
// so large files can be written in blocks and copies come out identical to their originals.
void fillcontent(std::uint64_t contentSeed, std::uint64_t offset, std::span<std::byte> out);

}  // namespace treegen
