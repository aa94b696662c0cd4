// A drive C: on a fresh temporary directory under TMPDIR, removed again at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "os2/os2def.h"

class TempDrive : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The native path of a name in the drive's root, and the platform path C:\name.
  std::filesystem::path native(std::string_view name) const { return root_ / std::string(name); }
  static std::string platform(std::string_view name) {
    std::string path = "C:\\";
    path += name;
    return path;
  }

  void writefile(std::string_view name, const std::vector<BYTE>& content) const;
  void writefile(std::string_view name, std::string_view content) const;
  std::vector<BYTE> readfile(std::string_view name) const;
  bool exists(std::string_view name) const { return std::filesystem::exists(native(name)); }
  void makereadonly(std::string_view name) const;

 private:
  std::filesystem::path root_;
};

std::vector<BYTE> randombytes(std::size_t n, unsigned seed);
