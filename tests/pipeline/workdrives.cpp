/*
 * Gives each pipeline test its own drive tree and reads back what the stages leave in it. SetUp
 * makes a temporary root with a work directory, points the global settings at it and installs a
 * log sink; adding a drive later creates its directory, selects it and rebuilds the drive table.
 * Tests then write input files, run stages and compare work files or recorded lines. Settings,
 * drive table and log lines are shared by the whole process, so two fixtures cannot be live at
 * once.
 */
#include "tests/pipeline/workdrives.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "os2/dos/digestcache.h"
#include "os2/dos/drives.h"
#include "pipeline/stages.h"
#include "scan/filefacts.h"
#include "settings/settings.h"
#include "log/log.h"

namespace testwork {

namespace {

// Every access to logged takes this lock, so a line may arrive from another thread while a test
// reads or clears the list.
std::mutex logmutex;
std::vector<std::string> logged;

void recordline(PCSZ text) {
  std::lock_guard lock(logmutex);
  logged.emplace_back(text);
}

}  // namespace

std::string searchname(SearchKind kind) {
  switch (kind) {
    case SearchKind::name: return "ByName";
    case SearchKind::content: return "ByContent";
    case SearchKind::date: return "ByDate";
  }
  return "Unknown";
}

void WorkDrives::SetUp() {
  resetsearchstate();
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X characters in place,
  // so pattern holds the real directory name afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorvak-pipeline-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = std::filesystem::canonical(pattern);
  work_ = root_ / "work";
  std::filesystem::create_directories(work_);
  for (LONG& selected : cfg.incdrives) selected = 0;
  std::snprintf(ptemp, sizeof ptemp, "W:");
  {
    std::lock_guard lock(logmutex);
    logged.clear();
  }
  setlogsink(recordline);
  applydrives();
}

void WorkDrives::TearDown() {
  setlogsink(nullptr);
  // With an error_code the removal reports failure without throwing, so a leftover file cannot
  // fail a test that has passed.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path WorkDrives::adddrive(char letter) {
  const auto dir = root_ / (std::string("drive") + letter);
  std::filesystem::create_directories(dir);
  letters_.push_back(letter);
  // Entries count from 1 for A, so 'C' (67) selects entry 3; letter must be upper case.
  cfg.incdrives[letter - 64] = 1;
  applydrives();
  return dir;
}

// The table is replaced as a whole, so each call lists W: and all letters again. After
// adddrive('C') the entries are W=<root>/work and C=<root>/driveC.
void WorkDrives::applydrives() {
  std::vector<std::string> entries{"W=" + work_.string()};
  for (const char letter : letters_) {
    entries.push_back(std::string(1, letter) + "=" +
                      (root_ / (std::string("drive") + letter)).string());
  }
  const auto errors = os2::replaceDriveTable(entries);
  ASSERT_TRUE(errors.empty()) << errors.front();
}

std::filesystem::path WorkDrives::drivepath(char letter, std::string_view relative) const {
  return root_ / (std::string("drive") + letter) / std::string(relative);
}

std::filesystem::path WorkDrives::makedir(char letter, std::string_view relative) const {
  const auto path = drivepath(letter, relative);
  std::filesystem::create_directories(path);
  return path;
}

std::filesystem::path WorkDrives::makefile(char letter, std::string_view relative,
                                           std::string_view content) const {
  const auto path = drivepath(letter, relative);
  std::filesystem::create_directories(path.parent_path());
  // The unnamed stream closes at the end of this statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A file that cannot be opened reads as an empty string, just like an empty one; workexists tells
// them apart.
std::string WorkDrives::readwork(std::string_view name) const {
  std::ifstream in(workfile(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WorkDrives::writework(std::string_view name, std::string_view content) const {
  std::ofstream(workfile(name), std::ios::binary) << content;
}

// Records go out as raw memory with no header, the layout readrecords expects. An empty vector
// still leaves an empty file.
void WorkDrives::writepacked(const std::vector<PackRec>& records) const {
  std::ofstream out(workfile("PACKED.LST"), std::ios::binary);
  for (const PackRec& r : records) out.write(reinterpret_cast<const char*>(&r), sizeof r);
}

std::vector<PackRec> WorkDrives::readrecords(std::string_view name) const {
  const std::string bytes = readwork(name);
  EXPECT_EQ(bytes.size() % sizeof(PackRec), 0u) << name;
  // The division drops a partial record at the end, so the copy below stays within both buffers
  // even after the size check has failed.
  std::vector<PackRec> records(bytes.size() / sizeof(PackRec));
  if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(PackRec));
  return records;
}

void WorkDrives::clearlog() {
  std::lock_guard lock(logmutex);
  logged.clear();
}

std::vector<std::string> WorkDrives::loglines() const {
  std::lock_guard lock(logmutex);
  return logged;
}

PackRec record(std::string_view path, ULONG fsize, ULONG crc) {
  PackRec r{};
  // The record starts zeroed and the copy stops one byte short of the field, so a path that is too
  // long is cut but still ends in a zero.
  std::memcpy(r.fpath, path.data(), std::min(path.size(), sizeof r.fpath - 1));
  r.fattr = 0x20;
  r.fsize = fsize;
  r.fmark = kPackFmark;
  r.dirflag = kPackDirFlagPlainFile;
  r.crc = r.eacrc = crc;
  return r;
}

std::string withcrczero(std::string bytes) {
  USHORT crc = 0;
  for (const char c : bytes) crc = updcrc(crc, static_cast<BYTE>(c));
  // The high byte goes first, since this CRC shifts out its top bits first and its own value then
  // cancels it. A CRC of 0x1234 appends 0x12, then 0x34.
  bytes += static_cast<char>(crc >> 8);
  bytes += static_cast<char>(crc & 0xFF);
  return bytes;
}

std::map<std::string, std::string> workfiles(const std::filesystem::path& work) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

CacheHere::CacheHere(const std::filesystem::path& home) {
  // An optional keeps an unset variable apart from an empty one, so the destructor knows whether
  // to restore or unset it.
  if (const char* value = std::getenv("XDG_CACHE_HOME")) saved = value;
  ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
  settle = os2::digestCacheSettleNanoseconds.exchange(0);
}

CacheHere::~CacheHere() {
  os2::digestCacheSettleNanoseconds.store(settle);
  if (saved)
    ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace testwork
