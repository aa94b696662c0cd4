/*
 * Builds the surroundings a sort test runs in and the helpers that judge its result. Once per
 * suite it writes a shared data tree with chosen contents and dates; before each test it makes a
 * new work root, maps it as C: and the data tree as D:, and routes log texts into a locked list. A
 * test then points ptemp at a folder through usework, runs a stage, and compares folders or logged
 * texts.
 */
#include "tests/pipeline/sort/sort_fixture.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "os2/dos/drives.h"
#include "settings/settings.h"
#include "log/log.h"

namespace fs = std::filesystem;

namespace sorttest {

namespace {

std::mutex logmutex;
std::vector<std::string> logtexts;
void recordlog(PCSZ text) {
  std::lock_guard lock(logmutex);
  logtexts.emplace_back(text);
}

fs::path dataroot;
std::vector<std::string> dataplatform;

fs::path maketempdir(const std::string& stem) {
  const fs::path base = ::testing::TempDir();
  std::random_device random;
  for (;;) {
    fs::path candidate = base / (stem + std::to_string(random()));
    // False means the name is taken, so another number is tried; other errors throw instead of
    // looping.
    if (fs::create_directory(candidate)) return candidate;
  }
}

// Bytes whose CRC is `target`: `prefix` followed by two bytes chosen for it (appending two
// bytes reaches every CRC value).
std::string withcrc(const std::string& prefix, unsigned target) {
  // Exactly one suffix matches, because the 65536 suffixes give 65536 different CRCs.
  for (unsigned s = 0; s < 65536; ++s) {
    std::string bytes = prefix;
    bytes.push_back(static_cast<char>(s >> 8));
    bytes.push_back(static_cast<char>(s & 0xFF));
    if (crc16(bytes) == target) return bytes;
  }
  ADD_FAILURE() << "no suffix for CRC " << target;
  return prefix;
}

void setmtime(const fs::path& path, int year, int month, int day, int hour, int minute,
              int second) {
  using namespace std::chrono;
  const sys_days date = std::chrono::year{year} / month / day;
  const sys_seconds when = date + hours{hour} + minutes{minute} + seconds{second};
  fs::last_write_time(path, file_clock::from_sys(when));
}

}  // namespace

unsigned crc16(const std::string& bytes) {
  unsigned crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= static_cast<unsigned>(byte) << 8;
    // Only bit 15 decides the xor; bits shifted above it stay until the mask after the byte. From
    // CRC 0, byte 0x01 starts as 0x0100, reaches 0x8000 after seven shifts, then 0x11021, masked
    // to 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
    crc &= 0xFFFF;
  }
  return crc;
}

std::vector<std::string> loggedtexts() {
  std::lock_guard lock(logmutex);
  return logtexts;
}

void clearlog() {
  std::lock_guard lock(logmutex);
  logtexts.clear();
}

std::string readfile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writefile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> splitlines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    // A last piece without a line feed is kept as it is: "a\nb" gives "a\n" and "b", and empty
    // input gives no lines.
    std::size_t lf = bytes.find('\n', begin);
    const std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
    lines.push_back(bytes.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

void SortFixture::SetUpTestSuite() {
  dataroot = maketempdir("zorvak-sort-data-");
  fs::create_directories(dataroot / "T" / "SUB");
  // Several suites share this fixture, so the paths of an earlier one in the same process must go.
  dataplatform.clear();

  // Contents: twenty plain ones, the empty file, files sharing content 0's CRC at other sizes,
  // files sharing content 1's CRC and size with other bytes, and two larger files.
  std::vector<std::string> contents;
  for (int c = 0; c < 20; ++c)
    contents.push_back("content " + std::to_string(c) + std::string(c * 7 % 23, 'x'));
  contents.push_back("");
  const unsigned crc0 = crc16(contents[0]);
  // Sizes run from 10 to 17 bytes, while content 0 has 9.
  for (int c = 0; c < 8; ++c)
    contents.push_back(withcrc("collide" + std::string(c + 1, '#'), crc0));
  const unsigned crc1 = crc16(contents[1]);
  for (int c = 0; c < 6; ++c) {
    std::string prefix = contents[1].substr(0, contents[1].size() - 2);
    // The xor value is never zero, so the prefix differs from content 1, at another position for
    // each c. Cutting two bytes and adding two keeps the size at 16.
    prefix[static_cast<std::size_t>(c) % prefix.size()] ^= static_cast<char>(0x40 + c);
    contents.push_back(withcrc(prefix, crc1));
  }
  contents.push_back(std::string(70000, '\xFF'));
  contents.push_back(std::string(70001, '\x01'));

  struct Stamp {
    int year, month, day, hour, minute, second;
  };
  // The first and last years lie outside 1980 to 2107, the range of a seven-bit year counted from
  // 1980. Some stamps are one second apart, to test dates kept in two-second steps.
  const Stamp stamps[] = {
      {1975, 6, 1, 12, 0, 0},     {1980, 1, 1, 0, 0, 0},   {1980, 1, 1, 0, 0, 1},
      {1995, 3, 4, 5, 6, 7},      {1995, 3, 4, 5, 6, 8},   {1996, 3, 4, 5, 6, 7},
      {2001, 12, 31, 23, 59, 59}, {2001, 1, 31, 0, 0, 0},  {2001, 2, 1, 0, 0, 0},
      {2020, 2, 29, 10, 10, 10},  {2024, 7, 15, 8, 30, 0}, {2024, 7, 15, 8, 30, 2},
      {2026, 12, 1, 0, 0, 0},     {2150, 1, 1, 0, 0, 0}};

  const int files = 700;
  for (int i = 0; i < files; ++i) {
    const bool sub = i % 5 == 0;
    const std::string name = "F" + std::to_string(i);
    const fs::path native = dataroot / "T" / (sub ? fs::path("SUB") / name : fs::path(name));
    // There are 37 contents and 14 stamps, with no common factor, so the first 518 files already
    // pair every content with every stamp.
    writefile(native, contents[static_cast<std::size_t>(i * 7) % contents.size()]);
    // Tests rely on this mapping: file 9 takes stamp 45 % 14 = 3, which is in 1995.
    const Stamp& s = stamps[static_cast<std::size_t>(i * 5) % std::size(stamps)];
    // Must follow the write, which would reset the time.
    setmtime(native, s.year, s.month, s.day, s.hour, s.minute, s.second);
    dataplatform.push_back(std::string("D:\\T\\") + (sub ? "SUB\\" : "") + name);
  }
}

void SortFixture::TearDownTestSuite() {
  std::error_code ignored;  // a leftover temporary folder is not worth failing a test for
  fs::remove_all(dataroot, ignored);
}

void SortFixture::SetUp() {
  root_ = maketempdir("zorvak-sort-");
  // D: is the same tree for the whole suite, so a test that changed it would affect later ones.
  const auto errors = os2::replaceDriveTable({"C=" + root_.string(), "D=" + dataroot.string()});
  ASSERT_TRUE(errors.empty()) << errors.front();
  setlogsink(recordlog);
  clearlog();
  usework("FAST");
}

void SortFixture::TearDown() {
  setlogsink(nullptr);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

const std::vector<std::string>& SortFixture::datafiles() { return dataplatform; }
std::string SortFixture::missingfile(int k) { return "D:\\T\\GONE" + std::to_string(k); }
fs::path SortFixture::datadirectory() { return dataroot; }

fs::path SortFixture::usework(const std::string& name) {
  const fs::path folder = root_ / name;
  fs::create_directories(folder);
  const std::string platform = "C:\\" + name;
  // Zeroing first ends the copied path and removes the tail of a longer earlier one, as when
  // C:\REF follows C:\FAST. The path must be shorter than ptemp. A name used again keeps its
  // folder's files.
  std::memset(ptemp, 0, sizeof ptemp);
  std::memcpy(ptemp, platform.data(), platform.size());
  return folder;
}

std::string comparefolders(const fs::path& a, const fs::path& b) {
  std::set<std::string> names;
  for (const auto& folder : {a, b})
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string());
  for (const std::string& name : names) {
    if (!fs::exists(a / name)) return name + " only in " + b.string();
    if (!fs::exists(b / name)) return name + " only in " + a.string();
    const std::string x = readfile(a / name);
    const std::string y = readfile(b / name);
    if (x == y) continue;
    const auto lx = splitlines(x);
    const auto ly = splitlines(y);
    std::ostringstream what;
    what << name << " differs (" << lx.size() << " vs " << ly.size() << " lines)";
    // Line numbers count from 0. If one file is only a longer version of the other, the line
    // counts alone show it.
    for (std::size_t i = 0; i < std::min(lx.size(), ly.size()); ++i)
      if (lx[i] != ly[i]) {
        what << ", first at line " << i << ": [" << lx[i] << "] vs [" << ly[i] << "]";
        break;
      }
    return what.str();
  }
  return "";
}

}  // namespace sorttest
