// Two writers fed from one thread of blocks: both files get every byte in order, lines longer
// than a block included, and a writer that fails says so while the other one carries on.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/linefiles.h"

namespace fs = std::filesystem;

namespace {

std::string readall(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TwinWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zorvak-twin-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(TwinWriterTest, BothWritersGetEveryByteInOrder) {
  for (const std::size_t blockSize : {1u, 16u, 4096u}) {
    SCOPED_TRACE(blockSize);
    const fs::path a = folder_ / "A", b = folder_ / "B";
    std::string expected;
    {
      sortcore::LineWriter first(std::fopen(a.c_str(), "wb"), 8);
      sortcore::LineWriter second(std::fopen(b.c_str(), "wb"));
      {
        sortcore::TwinWriter out(first, second, blockSize);
        for (int i = 0; i < 3000; ++i) {
          // Short lines, lines of a block and more, an empty write.
          const std::string line =
              std::string(static_cast<std::size_t>(i % 7 == 0 ? 5000 + i : i % 40), 'a' + i % 26) +
              "\n";
          out.write(line);
          out.write("");
          expected += line;
        }
      }
      EXPECT_TRUE(first.close());
      EXPECT_TRUE(second.close());
    }
    EXPECT_TRUE(readall(a) == expected);
    EXPECT_TRUE(readall(b) == expected);
  }
}

TEST_F(TwinWriterTest, AWriterWithoutItsFileFailsAndTheOtherGetsEverything) {
  const fs::path b = folder_ / "B";
  sortcore::LineWriter first(std::fopen((folder_ / "NO" / "A").c_str(), "wb"));
  sortcore::LineWriter second(std::fopen(b.c_str(), "wb"));
  {
    sortcore::TwinWriter out(first, second, 64);
    for (int i = 0; i < 100; ++i) out.write("line of text\n");
  }
  EXPECT_FALSE(first.close());
  EXPECT_NE(first.error(), 0);
  EXPECT_TRUE(second.close());
  EXPECT_EQ(fs::file_size(b), 1300u);
}

}  // namespace
