#include "tests/scan/facts_fixture.h"

#include <cstdlib>
#include <fstream>
#include <random>

#include "os2/dos/drives.h"

void TempDrive::SetUp() {
  const std::string pattern =
      (std::filesystem::temp_directory_path() / "zorvak-facts-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with a terminating
  // NUL.
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  root_ = std::filesystem::canonical(buf.data());
  const auto errors = os2::replaceDriveTable({"C=" + root_.string()});
  ASSERT_TRUE(errors.empty()) << errors.front();
}

void TempDrive::TearDown() {
  // With an error code, a failed removal does not throw; root_ is empty if mkdtemp failed.
  std::error_code ec;
  if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

void TempDrive::writefile(std::string_view name, const std::vector<BYTE>& content) const {
  std::ofstream out(native(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << name;
}

void TempDrive::writefile(std::string_view name, std::string_view content) const {
  writefile(name, std::vector<BYTE>(content.begin(), content.end()));
}

std::vector<BYTE> TempDrive::readfile(std::string_view name) const {
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  std::ifstream in(native(name), std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TempDrive::makereadonly(std::string_view name) const {
  std::filesystem::permissions(native(name),
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
}

std::vector<BYTE> randombytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = static_cast<BYTE>(gen());
  return v;
}
