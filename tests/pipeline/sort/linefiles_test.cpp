// Two writers fed from one thread of blocks: both files get every byte in order, lines longer
// than a block included, and a writer that fails says so while the other one carries on; and a
// reader that hands out many lines at once.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/sort/linefiles.h"

namespace fs = std::filesystem;

namespace {

std::string readall(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class LineFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() /
        ("zorvak-linefiles-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(LineFiles, BothWritersGetEveryByteInOrder) {
  for (const std::size_t blockSize : {1u, 16u, 4096u}) {
    SCOPED_TRACE(blockSize);
    const fs::path a = folder_ / "A", b = folder_ / "B";
    std::string expected;
    {
      LineWriter first(std::fopen(a.c_str(), "wb"), 8);
      LineWriter second(std::fopen(b.c_str(), "wb"));
      {
        TwinWriter out(first, second, blockSize);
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

TEST_F(LineFiles, AWriterWithoutItsFileFailsAndTheOtherGetsEverything) {
  const fs::path b = folder_ / "B";
  LineWriter first(std::fopen((folder_ / "NO" / "A").c_str(), "wb"));
  LineWriter second(std::fopen(b.c_str(), "wb"));
  {
    TwinWriter out(first, second, 64);
    for (int i = 0; i < 100; ++i) out.write("line of text\n");
  }
  EXPECT_FALSE(first.close());
  EXPECT_NE(first.error(), 0);
  EXPECT_TRUE(second.close());
  EXPECT_EQ(fs::file_size(b), 1300u);
}

// Lines taken many at a time are the lines taken one by one: short and empty lines, lines
// longer than the buffer, a last line without its line feed, whatever the number asked for.
TEST_F(LineFiles, ReaderHandsOutTheSameLinesManyAtATime) {
  std::string text;
  for (int i = 0; i < 500; ++i)
    text += std::string(static_cast<std::size_t>(i % 11 == 0 ? 300 + i : i % 5), 'a' + i % 26) +
            (i % 7 == 0 ? "\r\n" : "\n");
  text += "last without a line feed";
  const fs::path path = folder_ / "LINES";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  std::vector<std::string> single;
  {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    LineReader reader(file, 100);
    std::string_view line;
    while (reader.next(line)) single.emplace_back(line);
    std::fclose(file);
  }
  ASSERT_EQ(single.size(), 501u);
  for (const std::size_t most : {1u, 3u, 64u, 100000u}) {
    SCOPED_TRACE(most);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    LineReader reader(file, 100);
    std::vector<std::string> many;
    std::vector<std::size_t> starts;
    for (;;) {
      const std::string_view lines = reader.nextLines(most, starts);
      if (lines.empty()) break;
      ASSERT_LE(starts.size(), most);
      for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : lines.size();
        many.emplace_back(lines.substr(starts[k], end - starts[k]));
      }
    }
    std::fclose(file);
    EXPECT_EQ(many, single);
  }
}

}  // namespace
