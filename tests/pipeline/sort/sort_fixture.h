// A work directory and a tree of data files for the sort's tests, each under the test's own
// temporary directory: drive C: is the work area (C:\FAST for the stage, C:\REF for the plain
// rendering), drive D: the data files whose dates and contents the keys read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sorttest {

// CRC-16/XMODEM, bit by bit.
unsigned crc16(const std::string& bytes);

// The texts the stages logged since the last clearlog().
std::vector<std::string> loggedtexts();
void clearlog();

std::string readfile(const std::filesystem::path& path);
void writefile(const std::filesystem::path& path, const std::string& bytes);
std::vector<std::string> splitlines(const std::string& bytes);  // each with its line feed

class SortFixture : public ::testing::Test {
 public:
  // Platform paths of the data files (D:\T\F0, ...) and of files that do not exist.
  static const std::vector<std::string>& datafiles();
  static std::string missingfile(int k);
  static std::filesystem::path datadirectory();

 protected:
  // The data tree: built once for all tests, removed at the end.
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Makes C:\<name> the work directory (an empty folder) and returns its native path.
  std::filesystem::path usework(const std::string& name);
  std::filesystem::path work(const std::string& name) const { return root_ / name; }
  std::filesystem::path root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// "" when both folders hold the same file names with the same bytes, else what differs.
std::string comparefolders(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace sorttest
