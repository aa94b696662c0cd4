// The file-list sort on its tables: counting, loads, Shell sorts, writers, key functions, the
// stage drivers and the digests kept for packing. The external merge is in sortmerge.cpp.
#include "pipeline/sort/sort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/sort/datekeys.h"
#include "pipeline/sort/keysahead.h"
#include "pipeline/sort/linefiles.h"
#include "pipeline/sort/shellorder.h"
#include "pipeline/sort/sortdigests.h"
#include "pipeline/sort/sortkeys.h"
#include "pipeline/sort/sortmerge.h"
#include "scan/progress.h"
#include "scan/filefacts.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "log/log.h"

CHAR biguns[MERGESIZE][SORTENTRYSIZE];
CHAR sortdupname[MERGESIZE][SORTENTRYSIZE];
ULONG sortyears[MERGESIZE];
ULONG sortdates[MERGESIZE];
ULONG sortcont[MERGESIZE];
ULONGLONG sortcontsize[MERGESIZE];
BYTE sortcontxxh[MERGESIZE][SORTDIGESTSIZE];

// The counters, process-wide as the system lays them out; the merge's two (realmergesize,
// mergefilecnt) are kept for information only: no stage reads them back.
LONG xfilecnt = 0;
LONG xsortcnt = 0;
LONG realmergesize = 0;
LONG mergefilecnt = 0;

namespace {

// Side columns of the tables above. They are process-wide because the tables they extend are
// (the system lays the tables out so, of fixed capacity, shared by the three searches and the
// snapshot list sort): entry i of each belongs to line i, and the Shell sort and the merge
// (through sortTables()) move and set them with the tables, so they cannot live apart.
//
// Lines that do not fit an entry: the entry keeps the first 259 bytes, this store the whole
// line; longref[i] is the line's place in the store, -1 when the entry holds it all. Both move
// with the entry.
LONG longref[MERGESIZE];
std::vector<std::string> longstore;
// The byte sum that came with each content key, for packing.
USHORT sortcontsum[MERGESIZE];
// The facts taken with each content key, for packing.
PathFacts sortcontfacts[MERGESIZE];

constexpr std::size_t kEntryText = SORTENTRYSIZE - 1;

void copycut(CHAR (&entry)[SORTENTRYSIZE], std::string_view text) {
  const std::size_t n = std::min(text.size(), kEntryText);
  std::memcpy(entry, text.data(), n);
  entry[n] = '\0';
}

void clearlines() { longstore.clear(); }

void setline(LONG index, std::string_view line) {
  copycut(biguns[index], line);
  if (fitsentry(line)) {
    longref[index] = -1;
  } else {
    longref[index] = static_cast<LONG>(longstore.size());
    longstore.emplace_back(line);
  }
}

void storecontentkey(LONG index, const ContentKey& key) {
  sortcont[index] = key.crc;
  sortcontsize[index] = key.size;
  std::memcpy(sortcontxxh[index], key.xxh.data(), SORTDIGESTSIZE);
  sortcontsum[index] = key.sum;
  sortcontfacts[index] = key.facts;
}

ContentKey contentkeyat(LONG index) {
  ContentKey key;
  key.crc = sortcont[index];
  key.size = sortcontsize[index];
  std::memcpy(key.xxh.data(), sortcontxxh[index], SORTDIGESTSIZE);
  key.sum = sortcontsum[index];
  key.facts = sortcontfacts[index];
  return key;
}

std::string pathof(std::string_view line) { return std::string(keytext(line)); }

// Loads a list file into the tables and derives every key; 1 when it cannot be opened. By
// content the keys read ahead are taken where they belong to the list's lines.
LONG loadlist(PCSZ path, SearchKind kind, os2::DigestCache* cache = nullptr,
              SortDigests* opened = nullptr, ContentKeysAhead* ahead = nullptr) {
  FileHandle file = openfile(path, "rb");
  if (!file) return 1;
  clearlines();
  LineReader reader(file.get());
  std::string_view line;
  LONG count = 0;
  while (count < MERGESIZE && reader.next(line)) setline(count++, line);
  file.reset();

  if (kind == SearchKind::content) {
    std::vector<std::string> paths(static_cast<std::size_t>(count));
    for (LONG i = 0; i < count; ++i) paths[i] = pathof(sortlinetext(i));
    std::vector<ContentKey> keys;
    const std::size_t taken = ahead != nullptr ? ahead->take(0, paths, keys) : 0;
    // The rest is read by the sort's own threads, once those that read ahead are gone.
    if (ahead != nullptr) ahead->stop();
    for (std::size_t i = 0; i < taken; ++i) settledates(keys[i].facts);
    contentkeysof(paths, keys, cache, opened, taken);
    for (LONG i = 0; i < count; ++i)
      storecontentkey(i, namesafile(sortlinetext(i)) ? keys[i] : ContentKey{});
  } else if (kind == SearchKind::date) {
    std::vector<std::string> paths(static_cast<std::size_t>(count));
    std::vector<char> wanted(paths.size(), 0);
    for (LONG i = 0; i < count; ++i) {
      paths[i] = pathof(sortlinetext(i));
      wanted[i] = namesafile(sortlinetext(i)) ? 1 : 0;
    }
    std::vector<DateKey> keys;
    datekeysof(paths, wanted, keys);
    for (LONG i = 0; i < count; ++i) {
      sortyears[i] = yearof(keys[i]);
      sortdates[i] = datevalueof(keys[i]);
    }
  } else {
    for (LONG i = 0; i < count; ++i) getadupname(pathof(sortlinetext(i)).c_str(), i);
  }
  xfilecnt = xsortcnt = count;
  return 0;
}

LONG loadworkfile(PCSZ name, SearchKind kind, os2::DigestCache* cache = nullptr,
                  SortDigests* opened = nullptr, ContentKeysAhead* ahead = nullptr) {
  WorkPath path;
  if (getworkpath(path, name) != 0) return 1;
  return loadlist(path, kind, cache, opened, ahead);
}

LONG writelist(PCSZ path) {
  FileHandle file = openfile(path, "wb");
  if (!file) {
    noteworkwritefailure(path, errno);
    return 1;
  }
  LineWriter writer(file.release());
  const LONG count = std::clamp<LONG>(xfilecnt, 0, MERGESIZE);
  for (LONG i = 0; i < count; ++i) writer.write(sortlinetext(i));
  if (!writer.close()) {
    noteworkwritefailure(path, writer.error());
    return 1;
  }
  return 0;
}

LONG writeworkfile(PCSZ name) {
  WorkPath path;
  if (getworkpath(path, name) != 0) return 1;
  return writelist(path);
}

// Moves every table entry to its sorted place: position p receives original entry order[p].
void permutetables(const std::vector<std::uint32_t>& order) {
  const std::size_t n = order.size();
  std::vector<unsigned char> copy;
  auto permute = [&](void* table, std::size_t entrysize) {
    auto* bytes = static_cast<unsigned char*>(table);
    copy.resize(n * entrysize);
    for (std::size_t p = 0; p < n; ++p)
      std::memcpy(&copy[p * entrysize], bytes + order[p] * entrysize, entrysize);
    if (n > 0) std::memcpy(bytes, copy.data(), n * entrysize);
  };
  permute(biguns, sizeof biguns[0]);
  permute(sortdupname, sizeof sortdupname[0]);
  permute(sortyears, sizeof sortyears[0]);
  permute(sortdates, sizeof sortdates[0]);
  permute(sortcont, sizeof sortcont[0]);
  permute(sortcontsize, sizeof sortcontsize[0]);
  permute(sortcontxxh, sizeof sortcontxxh[0]);
  permute(sortcontsum, sizeof sortcontsum[0]);
  permute(sortcontfacts, sizeof sortcontfacts[0]);
  permute(longref, sizeof longref[0]);
}

LONG sortcount() { return std::clamp<LONG>(xsortcnt, 0, MERGESIZE); }

void shellsort(SearchKind kind) {
  const std::size_t n = static_cast<std::size_t>(sortcount());
  std::vector<std::uint32_t> order;
  if (kind == SearchKind::name) {
    // Whole names, also of lines longer than an entry.
    std::vector<ByteKey> names(n);
    for (std::size_t i = 0; i < n; ++i)
      names[i] = ByteKey(namekeyof(keytext(sortlinetext(static_cast<LONG>(i)))));
    order = shellorder(
        n, [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; }, false);
  } else if (kind == SearchKind::date) {
    std::vector<DateKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = makedatekey(sortyears[i], sortdates[i]);
    order = shellorder(
        n, [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; }, false);
  } else {
    std::vector<ContentKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = contentkeyat(static_cast<LONG>(i));
    order = shellorder(
        n, [&](std::uint32_t a, std::uint32_t b) { return comparecontent(keys[a], keys[b]) < 0; },
        true);
  }
  permutetables(order);
}

void recordtabledigests(SortDigests& digests) {
  const LONG count = std::clamp<LONG>(xfilecnt, 0, MERGESIZE);
  digests.reserve(static_cast<std::size_t>(count));
  for (LONG i = 0; i < count; ++i) digests.add(contentkeyat(i), keytext(sortlinetext(i)));
}

LONG sortstage(SearchKind kind, SortDigests* digests = nullptr,
               DigestCaching caching = DigestCaching::setting, ContentKeysAhead* ahead = nullptr) {
  if (digests != nullptr) digests->clear();
  if (kind != SearchKind::content) {
    digests = nullptr;
    ahead = nullptr;
  }
  const LONG n = countfiles();
  plotnott("Sorting files...\n");
  // By content, digests of unchanged files may come from the cache, which the session saves
  // when the sort is done.
  // Begun ahead, the sort has its cache there, saved when it finishes.
  std::optional<os2::DigestCacheSession> session;
  if (kind == SearchKind::content && ahead == nullptr)
    session.emplace(caching == DigestCaching::setting ? os2::digestCacheEnabled()
                                                      : caching == DigestCaching::on);
  // By content every file is read: a long read shows how far it has come.
  std::optional<StageProgress> progress;
  if (kind == SearchKind::content) progress.emplace();
  os2::DigestCache* const cache =
      ahead != nullptr ? ahead->cache() : (session ? session->cache() : nullptr);
  if (n >= MERGESIZE) {
    mergefiles(kind, sortTables(), cache, digests, kDefaultMergeOpenRuns, ahead);
  } else if (loadworkfile(kWfAllfiles, kind, cache,
                          digests != nullptr && digests->keepsOpened() ? digests : nullptr,
                          ahead) == 0) {
    shellsort(kind);
    if (writeworkfile(kWfAllfiles) == 0 && digests != nullptr) recordtabledigests(*digests);
  }
  // The reads ahead are over before what the opens told is settled.
  if (ahead != nullptr) ahead->finish();
  if (digests != nullptr && digests->keepsOpened()) digests->settleOpened();
  plotnott("Sorting Done\n");
  return 0;
}

}  // namespace

std::string_view sortlinetext(LONG index) {
  if (index < 0 || index >= MERGESIZE) return {};
  if (longref[index] >= 0 && static_cast<std::size_t>(longref[index]) < longstore.size())
    return longstore[static_cast<std::size_t>(longref[index])];
  return std::string_view(biguns[index]);
}

namespace {

class SortTables final : public RunTables {
 public:
  void clearlines() override { ::clearlines(); }
  void setline(LONG index, std::string_view line) override { ::setline(index, line); }
  void setnamekey(LONG index, PCSZ text) override { getadupname(text, index); }
  void setdatekey(LONG index, const DateKey& key) override {
    sortyears[index] = yearof(key);
    sortdates[index] = datevalueof(key);
  }
  void setcontentkey(LONG index, const ContentKey& key) override { storecontentkey(index, key); }
  void setcount(LONG lines) override { xfilecnt = xsortcnt = lines; }
};

}  // namespace

RunTables& sortTables() {
  static SortTables tables;  // holds nothing: the tables are the sort's own
  return tables;
}

LONG countfiles() {
  WorkPath path;
  if (getworkpath(path, kWfAllfiles) != 0) return 0;
  FileHandle file = openfile(path, "rb");
  if (!file) return 0;
  std::vector<char> block(1 << 20);
  LONG count = 0;
  bool open = false;  // the last block ended inside a line
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got == 0) break;
    count += static_cast<LONG>(std::count(block.data(), block.data() + got, '\n'));
    open = block[got - 1] != '\n';
  }
  if (open) ++count;
  xfilecnt = xsortcnt = count;
  return count;
}

LONG sortsnapdupname() { return sortstage(SearchKind::name); }
LONG sortsnapdate() { return sortstage(SearchKind::date); }
LONG sortsnapdupcont(SortDigests* digests, DigestCaching caching, ContentKeysAhead* ahead) {
  return sortstage(SearchKind::content, digests, caching, ahead);
}

LONG getallfilesdupname() { return loadworkfile(kWfAllfiles, SearchKind::name); }
LONG getallfilesdate() { return loadworkfile(kWfAllfiles, SearchKind::date); }
LONG getallfilesdupcont() { return loadworkfile(kWfAllfiles, SearchKind::content); }
LONG getspecfilesdupname(PCSZ path) { return loadlist(path, SearchKind::name); }
LONG getspecfilesdate(PCSZ path) { return loadlist(path, SearchKind::date); }
LONG getspecfilesdupcont(PCSZ path) { return loadlist(path, SearchKind::content); }

void doshellsortdupname() { shellsort(SearchKind::name); }
void doshellsortdate() { shellsort(SearchKind::date); }
void doshellsortdupcont() { shellsort(SearchKind::content); }

LONG putallfilesdupname() { return writeworkfile(kWfAllfiles); }
LONG putallfilesdate() { return writeworkfile(kWfAllfiles); }
LONG putallfilesdupcont() { return writeworkfile(kWfAllfiles); }
LONG putspecfilesdupname(PCSZ path) { return writelist(path); }
LONG putspecfilesdate(PCSZ path) { return writelist(path); }
LONG putspecfilesdupcont(PCSZ path) { return writelist(path); }

LONG filesortmergedupname() { return mergefiles(SearchKind::name, sortTables()); }
LONG filesortmergedate() { return mergefiles(SearchKind::date, sortTables()); }
LONG filesortmergedupcont() { return mergefiles(SearchKind::content, sortTables()); }

std::string_view nameKeyOf(std::string_view text) {
  return namekeyof(keytext(text)).substr(0, kEntryText);
}

void getadupname(PCSZ text, LONG index) {
  if (text == nullptr || index < 0 || index >= MERGESIZE) return;
  copycut(sortdupname[index], nameKeyOf(text));
}

void getatime(PCSZ path, LONG index) {
  if (path == nullptr || index < 0 || index >= MERGESIZE) return;
  FILESTATUS3 info{};
  if (DosQueryPathInfo(path, FIL_STANDARD, &info, sizeof info) == NO_ERROR) {
    setdatesort(&info, index);
  } else {
    sortyears[index] = 0;
    sortdates[index] = 0;
  }
}

void setdatesort(const FILESTATUS3* info, LONG index) {
  if (info == nullptr || index < 0 || index >= MERGESIZE) return;
  const DateKey key = datekeyofinfo(*info);
  sortyears[index] = yearof(key);
  sortdates[index] = datevalueof(key);
}

void getadupcont(PCSZ path, LONG index) {
  if (path == nullptr || index < 0 || index >= MERGESIZE) return;
  storecontentkey(index, contentkeyof(path));
}
