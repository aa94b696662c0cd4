/*
 * Checks the planner in memory and the writer against a real directory. The plan tests build trees
 * from named shapes and compare their fields, counts and bounds, with no file written. The content
 * test compares byte buffers filled from a seed. The first writer test changes a small plan,
 * writes it with four threads and reads every planned file back, and the last one expects a
 * refusal. The tests share no state, and each one that touches the disk makes its own temporary
 * directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "bench/trees/treeplan.h"
#include "bench/trees/treewriter.h"

namespace fs = std::filesystem;
using namespace treegen;

namespace {

// Gives an empty string for a file that cannot be opened, so it is the stat call in the writer
// test that tells an absent file from an empty one.
std::string readbytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The name holds only the process id, so two of these alive at once in one process would share a
// directory and the second would wipe the first.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("treeplan_test." + std::to_string(::getpid()));
    // An earlier process with the same id may have left its directory behind.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

TEST(TreePlan, TheSameSeedGivesTheSameTreeAndAnotherSeedAnother) {
  const TreeShape& shape = *findshape("same-size");
  const TreePlan a = plantree(shape, 7), b = plantree(shape, 7), c = plantree(shape, 8);
  // Fatal, because the loop indexes b by a's positions.
  ASSERT_EQ(a.files.size(), b.files.size());
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    EXPECT_EQ(a.files[i].name, b.files[i].name);
    EXPECT_EQ(a.files[i].contentSeed, b.files[i].contentSeed);
    EXPECT_EQ(a.files[i].dir, b.files[i].dir);
    EXPECT_EQ(a.files[i].mtime, b.files[i].mtime);
  }
  EXPECT_NE(a.files[0].contentSeed, c.files[0].contentSeed);
}

// Each shape keeps what the benchmark figures are quoted for.
TEST(TreePlan, EveryShapeHasItsCountsDepthSizesAndCopies) {
  struct Case {
    const char* name;
    std::uint64_t minBytes, maxBytes;  // of the whole tree
  };
  // For "same-size" both bounds are 20,000 * 65,536 = 1,310,720,000, so the total must match
  // exactly.
  const Case cases[] = {
      {"home", 2ULL << 30, 3ULL << 30},
      {"same-size", 20'000ULL * 65536, 20'000ULL * 65536},
      {"tiny", 0, 300'000ULL * 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TreeShape& shape = *findshape(c.name);
    const TreePlan plan = plantree(shape, 20261222);
    ASSERT_EQ(plan.files.size(), shape.files);
    ASSERT_EQ(plan.dirs.size(), shape.dirs);
    EXPECT_GE(plan.totalBytes, c.minBytes);
    EXPECT_LE(plan.totalBytes, c.maxBytes);

    std::uint32_t deepest = 0;
    for (const PlannedDir& dir : plan.dirs) deepest = std::max(deepest, dir.depth);
    EXPECT_EQ(deepest, shape.maxDepth);

    std::set<std::pair<std::uint32_t, std::string>> placed;
    std::uint32_t copies = 0, sameName = 0;
    for (const PlannedFile& file : plan.files) {
      // The second member is false when the directory already holds that name; the two files would
      // share one path on disk.
      EXPECT_TRUE(placed.emplace(file.dir, file.name).second) << "twice: " << file.name;
      EXPECT_NE(file.name[0], '.');
      EXPECT_LE(file.size, shape.sizeMax);
      if (file.copyOf == kNoCopy) continue;
      const PlannedFile& original = plan.files[file.copyOf];
      ++copies;
      // A copy points straight at an original, never at another copy.
      EXPECT_EQ(original.copyOf, kNoCopy);
      EXPECT_EQ(file.size, original.size);
      EXPECT_EQ(file.contentSeed, original.contentSeed);
      if (file.name == original.name) {
        ++sameName;
        EXPECT_NE(file.dir, original.dir);
      }
    }
    EXPECT_EQ(copies, plan.copies);
    EXPECT_EQ(copies, static_cast<std::uint32_t>(std::llround(shape.files * shape.copyShare)));
    // Copies under the original's name and under other names are both well represented.
    EXPECT_GT(sameName, copies / 3);
    // With 100 copies, copies / 3 is 33, so from 34 to 66 of them must keep the name.
    EXPECT_LT(sameName, copies - copies / 3);
  }
}

TEST(TreePlan, ContentReadInPiecesEqualsContentReadWhole) {
  std::vector<std::byte> whole(1000), pieces(1000);
  fillcontent(42, 0, whole);
  for (std::size_t at = 0; at < pieces.size();) {
    // 1000 is 76 * 13 + 12, so the last piece is a shorter one of 12 bytes.
    const std::size_t len = std::min<std::size_t>(13, pieces.size() - at);  // crosses words
    fillcontent(42, at, std::span(pieces.data() + at, len));
    at += len;
  }
  EXPECT_EQ(whole, pieces);
  std::vector<std::byte> other(1000);
  fillcontent(43, 0, other);
  EXPECT_NE(whole, other);
}

TEST(TreeWriter, WrittenTreeHasPlannedFilesCopiesEqualAndOthersDistinct) {
  TreeShape shape{.name = "small",
                  .files = 150,
                  .dirs = 20,
                  .maxDepth = 4,
                  .sizeLaw = SizeLaw::uniform,
                  .size = 0,
                  .sizeMax = 96 << 10,
                  .sigma = 0,
                  .copyShare = 0.3,
                  .sameNameShare = 0.5,
                  .commonNameShare = 0.1};
  // Not const, since sizes are changed below; choosing files by seed keeps a copy as long as its
  // original.
  TreePlan plan = plantree(shape, 1);
  // One original and its copies pass the writer's 1 MiB block.
  for (PlannedFile& file : plan.files)
    if (file.contentSeed == plan.files[0].contentSeed) file.size = (1 << 20) + 3;
  TempDir temp;
  // A child that does not exist yet, as writetree demands of its root.
  const fs::path root = temp.path() / "tree";
  writetree(plan, root, 4);

  std::size_t filesOnDisk = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) ++filesOnDisk;
  EXPECT_EQ(filesOnDisk, plan.files.size());

  std::map<std::uint64_t, std::string> contentBySeed;
  for (const PlannedFile& file : plan.files) {
    const fs::path path = root / plan.dirs[file.dir].path / file.name;
    const std::string bytes = readbytes(path);
    ASSERT_EQ(bytes.size(), file.size) << path;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, file.mtime);
    // The first file of a seed stores its bytes; later files of that seed are compared with them.
    auto [it, fresh] = contentBySeed.emplace(file.contentSeed, bytes);
    if (!fresh) {
      EXPECT_EQ(it->second, bytes) << "copy differs: " << path;
    }
  }
  std::set<std::string> distinct;
  // Very short contents may coincide under different seeds, as two empty files do, so only those
  // above 8 bytes must differ.
  for (const auto& [seed, bytes] : contentBySeed)
    if (bytes.size() > 8) {
      EXPECT_TRUE(distinct.insert(bytes).second);
    }
}

TEST(TreeWriter, RefusesARootThatAlreadyExists) {
  TempDir temp;
  // The TempDir constructor has already created this path.
  EXPECT_THROW(writetree(plantree(*findshape("same-size"), 1), temp.path(), 1), std::runtime_error);
}
