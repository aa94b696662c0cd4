// A fresh temporary directory under TMPDIR holding the drives a test scans (C:, D:, ... on
// request) and a work directory of its own, W:, set as the program's work directory. No drive
// is selected until the test selects one. Progress lines are recorded. The stages' shared
// state starts as at program start (resetsearchstate).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os2/os2def.h"
#include "pipeline/sort/searchkind.h"
#include "scan/packrec.h"

namespace testwork {

// A search's name in test names.
std::string searchname(SearchKind kind);

class WorkDrives : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes drive `letter` (C..V) a directory of its own and selects it for scanning.
  std::filesystem::path adddrive(char letter);
  // Sets the drive table to the drives added so far plus W:.
  void applydrives();

  // Native paths below drive `letter`; made with their parents.
  std::filesystem::path makedir(char letter, std::string_view relative) const;
  std::filesystem::path makefile(char letter, std::string_view relative,
                                 std::string_view content = "") const;
  std::filesystem::path drivepath(char letter, std::string_view relative) const;

  // Work files of the work directory W:.
  std::filesystem::path workfile(std::string_view name) const { return work_ / std::string(name); }
  bool workexists(std::string_view name) const { return std::filesystem::exists(workfile(name)); }
  std::string readwork(std::string_view name) const;
  void writework(std::string_view name, std::string_view content) const;
  void writepacked(const std::vector<PackRec>& records) const;
  std::vector<PackRec> readrecords(std::string_view name) const;

  // The progress lines logged since SetUp, each as handed over.
  std::vector<std::string> loglines() const;
  void clearlog();

  std::filesystem::path root_;
  std::filesystem::path work_;
  std::vector<char> letters_;
};

// A record as packing writes it for a file of that path, size and CRC.
PackRec record(std::string_view path, ULONG fsize = 0, ULONG crc = 0);

// Two bytes that, appended to `bytes`, make its CRC-16/XMODEM 0.
std::string withcrczero(std::string bytes);

// Every regular file of the work directory `work`, by name: its bytes.
std::map<std::string, std::string> workfiles(const std::filesystem::path& work);

// The digest cache in a directory of the test's own (XDG_CACHE_HOME), taking the files just
// written (no settle time), for as long as it lives.
struct CacheHere {
  explicit CacheHere(const std::filesystem::path& home);
  ~CacheHere();
  CacheHere(const CacheHere&) = delete;
  CacheHere& operator=(const CacheHere&) = delete;
  std::optional<std::string> saved;
  long long settle = 0;
};

}  // namespace testwork
