// Log lines that name a path fit the log pane's 199 characters, cut in the middle.
#include "log/logtext.h"

#include <gtest/gtest.h>

namespace {

TEST(LogLine, AShortPathStandsWhole) {
  EXPECT_EQ(logline("Not deleted: ", "C:\\a\\b.txt", " (gone)\n"),
            "Not deleted: C:\\a\\b.txt (gone)\n");
}

TEST(LogLine, ALongPathIsCutInTheMiddleToFitExactly) {
  const std::string path = "C:\\" + std::string(120, 'h') + "\\" + std::string(137, 't');
  const std::string line = logline("Not deleted: ", path, " (no unchanged copy left)\n");
  EXPECT_EQ(line.size(), kLogLineLimit);
  EXPECT_EQ(line.rfind("Not deleted: C:\\hhh", 0), 0u);
  EXPECT_NE(line.find("h...t"), std::string::npos);
  EXPECT_EQ(line.substr(line.size() - 30), std::string(4, 't') + " (no unchanged copy left)\n");
}

TEST(LogLine, ACutNeverSplitsAUtf8Sequence) {
  std::string path = "C:\\";
  while (path.size() < 300) path += "\xC3\xA9";  // é, two bytes each
  const std::string line = logline("", path, "\n");
  EXPECT_LE(line.size(), kLogLineLimit);
  const std::size_t dots = line.find("...");
  ASSERT_NE(dots, std::string::npos);
  // Before the dots a whole sequence ends; after them a whole one begins.
  EXPECT_EQ(static_cast<unsigned char>(line[dots - 1]), 0xA9);
  EXPECT_EQ(static_cast<unsigned char>(line[dots + 3]), 0xC3);
}

}  // namespace
