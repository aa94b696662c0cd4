// The three sort keys: the file name of a line, the last-write date and time of the file it
// names, the digest of its contents; and the Shell sort's increments.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "os2/dos/dos.h"
#include "pipeline/shellorder.h"
#include "pipeline/sortkeys.h"
#include "scan/filefacts.h"

namespace sortcore {

namespace {
bool islineend(char c) { return c == '\n' || c == '\r'; }
}  // namespace

std::string_view keytext(std::string_view line) {
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  // The last and the second-to-last byte are looked at independently, as stripcr does.
  const std::size_t n = line.size();
  std::size_t keep = n;
  if (n >= 1 && islineend(line[n - 1])) keep = n - 1;
  if (n >= 2 && islineend(line[n - 2])) keep = n - 2;
  return line.substr(0, keep);
}

bool namesafile(std::string_view line) { return line.find('\0') == std::string_view::npos; }

std::string_view namekeyof(std::string_view text) {
  const std::size_t slash = text.rfind('\\');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

DateKey datekeyof(const char* path) {
  FILESTATUS3 info{};
  if (DosQueryPathInfo(path, FIL_STANDARD, &info, sizeof info) != NO_ERROR) return 0;
  return datekeyofinfo(info);
}

DateKey datekeyofinfo(const FILESTATUS3& info) {
  const FDATE date = info.fdateLastWrite;
  const FTIME time = info.ftimeLastWrite;
  // A month weighs 31 days; the two-second count is added as it is.
  const ULONG value = static_cast<ULONG>(date.month) * 2678400u +
                      static_cast<ULONG>(date.day) * 86400u +
                      static_cast<ULONG>(time.hours) * 3600u +
                      static_cast<ULONG>(time.minutes) * 60u + static_cast<ULONG>(time.twosecs);
  return makedatekey(date.year, value);
}

int comparecontent(const ContentKey& a, const ContentKey& b) {
  if (a.crc != b.crc) return a.crc < b.crc ? -1 : 1;
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  const int bytes = std::memcmp(a.xxh.data(), b.xxh.data(), a.xxh.size());
  return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

namespace {

ContentKey contentkeyof(const char* path, DigestScratch& scratch) {
  ContentDigest digest{};
  ContentKey key;
  // Every status leaves the digest as the key wants it: a file that cannot be read has CRC 0
  // and a zero digest with its size as known; one without information is all zero.
  (void)digestafile(path, &digest, &key.facts, scratch);
  key.crc = digest.crc;
  key.size = static_cast<ULONGLONG>(digest.size < 0 ? 0 : digest.size);
  std::memcpy(key.xxh.data(), digest.xxh128, key.xxh.size());
  key.sum = digest.sum;
  return key;
}

}  // namespace

ContentKey contentkeyof(const char* path) {
  DigestScratch scratch;
  return contentkeyof(path, scratch);
}

void contentkeysof(const std::vector<std::string>& paths, std::vector<ContentKey>& keys,
                   os2::DigestCache* cache) {
  keys.assign(paths.size(), ContentKey{});
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>({cores, 16, paths.size()});
  std::atomic<std::size_t> nextindex{0};
  // The workers leave the last writes' dates to this thread, which converts them after the
  // reads: on the workers each conversion would queue on the C library's time zone lock.
  auto work = [&] {
    DigestScratch scratch;  // this thread's, for the whole batch
    scratch.cache = cache;
    scratch.deferdates = workers > 1;
    // A few lines at a time: lines of one directory follow each other in the list, and a
    // thread keeps the directory of its last file at hand.
    constexpr std::size_t chunk = 8;
    for (std::size_t first; (first = nextindex.fetch_add(chunk)) < paths.size();)
      for (std::size_t i = first; i < std::min(first + chunk, paths.size()); ++i)
        keys[i] = contentkeyof(paths[i].c_str(), scratch);
  };
  if (workers <= 1) {
    work();
    return;
  }
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
  }  // the pool joins here
  for (ContentKey& key : keys) settledates(key.facts);
}

std::vector<std::size_t> shellincrements(std::size_t n) {
  std::vector<std::size_t> increments{1};
  for (std::size_t a = 2; a * a <= n; a *= 3) increments.push_back(a < 15 ? 2 * a : a);
  return increments;
}

}  // namespace sortcore
