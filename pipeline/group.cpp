#include "pipeline/group.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/dos/identity.h"
#include "os2/dos/openinfo.h"
#include "pipeline/recordtags.h"
#include "pipeline/sort.h"
#include "scan/workfiles.h"
#include "scan/workwrites.h"
#include "scan/log.h"

LONG fdupscnt = 0;
LONG fdatedcnt = 0;

namespace {

using File = crt::Stream;

// Reads the next span of up to pagespan records; a short last record counts as the end.
std::vector<packrec> readspan(std::FILE* in) {
  std::vector<packrec> span;
  span.reserve(pagespan);
  packrec record;
  while (span.size() < pagespan && std::fread(&record, packrecsize, 1, in) == 1) {
    span.push_back(record);
  }
  return span;
}

// The name key, derived by the key function the sort derives it with; it points into the
// record.
std::string_view namekey(const packrec& record) {
  return nameKeyOf(std::string_view(record.fpath, sizeof record.fpath));
}

bool realsize(const packrec& record, LONGLONG& size) {
  FILESTATUS3L info{};
  if (DosQueryPathInfo(record.fpath, FIL_STANDARDL, &info, sizeof info) != NO_ERROR) {
    return false;
  }
  size = info.cbFile;
  return true;
}

// Whether two records name one and the same file, reached through two drive letters whose
// directories overlap: such a pair is never a pair of copies, and deleting "the other one"
// would delete the only one.
bool samefile(const packrec& a, const packrec& b) {
  const auto nativea = os2::nativeOfPlatform(a.fpath);
  const auto nativeb = os2::nativeOfPlatform(b.fpath);
  return nativea && nativeb && *nativea == *nativeb;
}

constexpr std::size_t compareblock = 256 * 1024;

// One side of a content comparison: the file opened beneath its drive with one open where
// that can be done, else as a stream, so that a file is refused exactly as the stream open
// refuses it.
class ComparedFile {
 public:
  bool open(const packrec& record, os2::DriveDirectories* drives) {
    FILESTATUS3L info{};
    // Only the bytes are compared: no dates, which would queue the threads on the time zone lock.
    if (drives != nullptr && os2::DosOpenReadInfo(record.fpath, *drives, handle_, info, nullptr,
                                                  os2::InfoDates::none) == NO_ERROR)
      return true;
    stream_ = File(crt::fopen(record.fpath, "rb"));
    if (!stream_) return false;
    std::setvbuf(stream_.get(), nullptr, _IONBF, 0);
    return true;
  }
  // Up to `room` bytes, fewer only at the end of the file; -1 on a read error.
  long read(char* into, std::size_t room) {
    if (!handle_.isopen()) {
      const std::size_t got = std::fread(into, 1, room, stream_.get());
      return std::ferror(stream_.get()) ? -1 : static_cast<long>(got);
    }
    std::size_t got = 0;
    while (got < room) {
      const long n = handle_.read(into + got, room - got);
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
  }

 private:
  os2::ReadHandle handle_;
  File stream_;
};

bool samebytes(const packrec& a, const packrec& b, char* bufa, char* bufb,
               os2::DriveDirectories* drives) {
  ComparedFile fa, fb;
  if (!fa.open(a, drives) || !fb.open(b, drives)) return false;
  for (;;) {
    const long gota = fa.read(bufa, compareblock);
    const long gotb = fb.read(bufb, compareblock);
    if (gota < 0 || gotb < 0) return false;
    if (gota != gotb || std::memcmp(bufa, bufb, static_cast<std::size_t>(gota)) != 0) return false;
    if (static_cast<std::size_t>(gota) < compareblock) return true;
  }
}

bool samecontents(const packrec& a, const packrec& b, char* bufa, char* bufb,
                  os2::DriveDirectories* drives) {
  if (a.crc != b.crc || a.fsize != b.fsize) return false;
  if (samefile(a, b)) return false;
  // Contents read to their ends alike have alike sizes; the sizes are asked first only where
  // fsize cannot tell them apart, so that two large files of other sizes are not read.
  if (a.fsize == 0xFFFFFFFFu) {
    LONGLONG sizea = 0, sizeb = 0;
    if (!realsize(a, sizea) || !realsize(b, sizeb) || sizea != sizeb) return false;
  }
  return samebytes(a, b, bufa, bufb, drives);
}

// Read buffers for the content comparisons, one pair per thread, kept for the whole grouping.
class CompareBuffers {
 public:
  explicit CompareBuffers(std::size_t threads) : buffers_(2 * threads) {}
  std::size_t threads() const { return buffers_.size() / 2; }
  char* buffer(std::size_t thread, std::size_t side) {
    auto& b = buffers_[2 * thread + side];
    // Not cleared: only the bytes read into it are looked at.
    if (!b) b = std::make_unique_for_overwrite<char[]>(compareblock);
    return b.get();
  }

 private:
  std::vector<std::unique_ptr<char[]>> buffers_;
};

// alike[k][i] tells whether record i of spans[k] has the same key as record i - 1 of the same
// span (alike[k][0] is unused).
std::vector<std::vector<char>> alikeneighbours(SearchKind kind,
                                               const std::vector<std::vector<packrec>>& spans,
                                               CompareBuffers& buffers) {
  std::vector<std::vector<char>> alike;
  for (const auto& span : spans) alike.emplace_back(span.size(), 0);
  if (kind == SearchKind::name) {
    for (std::size_t k = 0; k < spans.size(); ++k) {
      std::string_view previous;
      for (std::size_t i = 0; i < spans[k].size(); ++i) {
        const std::string_view key = namekey(spans[k][i]);
        if (i > 0) alike[k][i] = key == previous && !samefile(spans[k][i - 1], spans[k][i]);
        previous = key;
      }
    }
    return alike;
  }
  // By content: only neighbours whose crc and fsize agree are candidates; their contents are
  // compared on several threads, each pair on its own, so the answers do not depend on the
  // order in which the pairs finish.
  std::vector<std::pair<std::size_t, std::size_t>> candidates;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const auto& span = spans[k];
    for (std::size_t i = 1; i < span.size(); ++i) {
      if (span[i].crc == span[i - 1].crc && span[i].fsize == span[i - 1].fsize) {
        candidates.emplace_back(k, i);
      }
    }
  }
  if (candidates.empty()) return alike;
  std::atomic<std::size_t> next{0};
  auto worker = [&](std::size_t thread) {
    char* bufa = buffers.buffer(thread, 0);
    char* bufb = buffers.buffer(thread, 1);
    os2::DriveDirectories drives;  // this thread's, for this batch of spans
    for (std::size_t c; (c = next.fetch_add(1)) < candidates.size();) {
      const auto [k, i] = candidates[c];
      alike[k][i] = samecontents(spans[k][i - 1], spans[k][i], bufa, bufb, &drives);
    }
  };
  const std::size_t threads = std::min(candidates.size(), buffers.threads());
  std::vector<std::jthread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker, t);
  worker(0);
  pool.clear();  // joins
  return alike;
}

struct FileKey {
  unsigned long long device, inode;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const {
    return std::hash<unsigned long long>()(key.inode * 0x9E3779B97F4A7C15ULL ^ key.device);
  }
};

// One file reached by two paths (hard links, drives whose directories overlap, a bind mount)
// is never its own copy. Within each span, every record that names the same file as an
// earlier record of the span is dropped before the walk, so a group keeps the first path of
// each file. A record whose file cannot be looked up is kept. The files are looked up on
// several threads; which records go depends only on the order within the span.
// With the tags packing gave (`tags`, its record 0 the first of PACKED.LST; spans[0] begins at
// record `firstrecord`), a span whose every record has a tag looks up only the records whose
// tag another record of the span shares: a record with a tag of its own names a file no other
// record of the span names, so it is neither dropped nor the cause of a drop.
void droprepeatedfiles(std::vector<std::vector<packrec>>& spans, std::size_t firstrecord,
                       const RecordTags* tags, std::size_t threads) {
  std::vector<std::size_t> spanstart(spans.size() + 1, 0);
  for (std::size_t k = 0; k < spans.size(); ++k) spanstart[k + 1] = spanstart[k] + spans[k].size();
  std::vector<std::pair<std::size_t, std::size_t>> places;  // (span, record) to look up
  std::vector<std::pair<std::uint64_t, std::size_t>> tagged;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const std::size_t first = firstrecord + k * pagespan;
    bool alltagged = tags != nullptr && first + spans[k].size() <= tags->size();
    tagged.clear();
    for (std::size_t i = 0; alltagged && i < spans[k].size(); ++i) {
      const std::uint64_t tag = tags->tag(first + i);
      if (tag == RecordTags::unknown) alltagged = false;
      tagged.emplace_back(tag, i);
    }
    if (!alltagged) {
      for (std::size_t i = 0; i < spans[k].size(); ++i) places.emplace_back(k, i);
      continue;
    }
    std::sort(tagged.begin(), tagged.end());
    for (std::size_t j = 0; j < tagged.size(); ++j) {
      const bool shared = (j > 0 && tagged[j - 1].first == tagged[j].first) ||
                          (j + 1 < tagged.size() && tagged[j + 1].first == tagged[j].first);
      if (shared) places.emplace_back(k, tagged[j].second);
    }
  }
  std::vector<std::optional<FileKey>> keys(spanstart.back());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t c; (c = next.fetch_add(1)) < places.size();) {
      const auto [k, i] = places[c];
      os2::FileIdentity identity;
      if (os2::DosQueryFileIdentity(spans[k][i].fpath, identity) == NO_ERROR)
        keys[spanstart[k] + i] = FileKey{identity.device, identity.inode};
    }
  };
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < std::min(threads, places.size() / 64 + 1); ++t)
      pool.emplace_back(worker);
    worker();
  }
  for (std::size_t k = 0; k < spans.size(); ++k) {
    std::unordered_set<FileKey, FileKeyHash> seen;
    std::vector<packrec> kept;
    kept.reserve(spans[k].size());
    for (std::size_t i = 0; i < spans[k].size(); ++i) {
      const std::optional<FileKey>& key = keys[spanstart[k] + i];
      if (key && !seen.insert(*key).second) continue;
      kept.push_back(spans[k][i]);
    }
    spans[k] = std::move(kept);
  }
}

void writerecord(std::FILE* page, ULONG pageno, const packrec& record, bool startsgroup,
                 GroupingObserver* observer) {
  std::fwrite(&record, packrecsize, 1, page);
  if (observer != nullptr) observer->recordwritten(pageno, record, startsgroup);
}

// One span into its page: the held record and the pending flag of the grouping, with the
// neighbours' likeness worked out beforehand.
void writeduplicates(const std::vector<packrec>& span, const std::vector<char>& alike,
                     std::FILE* page, ULONG pageno, GroupingObserver* observer) {
  bool pending = true;  // the held record (span[i - 1]) is unwritten and may start a group
  for (std::size_t i = 1; i < span.size(); ++i) {
    if (alike[i]) {
      if (pending) writerecord(page, pageno, span[i - 1], true, observer);
      writerecord(page, pageno, span[i], false, observer);
      pending = false;
    } else {
      pending = true;
    }
  }
}

}  // namespace

LONG splitpages(SearchKind kind, GroupingObserver* observer, const RecordTags* tags) {
  if (kind == SearchKind::name) plotnott("Finding Duplicates By Name\n");
  if (kind == SearchKind::content) plotnott("Finding Duplicates By Content\n");
  File packed = openworkfile(wfpacked, "rb");
  if (!packed) return 1;
  CompareBuffers buffers(std::max(1u, std::thread::hardware_concurrency()));
  // Several spans are read ahead and their neighbours compared in one go; each page is then
  // created and written in turn, as if its span had been read just after creating it.
  constexpr std::size_t spansahead = 32;
  std::vector<std::vector<packrec>> spans;
  std::vector<bool> fullspan;  // read to its 1000 records, before any was dropped
  for (ULONG n = 1;;) {
    spans.clear();
    fullspan.clear();
    do {
      spans.push_back(readspan(packed.get()));
      fullspan.push_back(spans.back().size() == pagespan);
    } while (spans.size() < spansahead && fullspan.back());
    std::vector<std::vector<char>> alike;
    if (kind != SearchKind::date) {
      droprepeatedfiles(spans, static_cast<std::size_t>(n - 1) * pagespan, tags, buffers.threads());
      alike = alikeneighbours(kind, spans, buffers);
    }
    for (std::size_t k = 0; k < spans.size(); ++k, ++n) {
      const std::vector<packrec>& span = spans[k];
      workname name;
      packedname(name, n);
      File page = openworkforwriting(name, "wb");
      if (!page) return 1;
      if (observer != nullptr) observer->pagebegun(n);
      if (kind == SearchKind::date) {
        for (std::size_t i = 0; i < span.size(); ++i)
          writerecord(page.get(), n, span[i], i == 0, observer);
      } else {
        writeduplicates(span, alike[k], page.get(), n, observer);
      }
      const bool last = !fullspan[k];
      if (!closewrittenwork(page, name)) return 1;
      if (last) {
        packed.reset();
        (kind == SearchKind::date ? fdatedcnt : fdupscnt) = static_cast<LONG>(n);
        return 0;
      }
    }
  }
}

LONG splitdupname() { return splitpages(SearchKind::name, nullptr); }
LONG splitdupcont() { return splitpages(SearchKind::content, nullptr); }
LONG splitdated() { return splitpages(SearchKind::date, nullptr); }

bool samecontents(const packrec& a, const packrec& b) {
  const auto bufa = std::make_unique_for_overwrite<char[]>(compareblock);
  const auto bufb = std::make_unique_for_overwrite<char[]>(compareblock);
  return samecontents(a, b, bufa.get(), bufb.get(), nullptr);
}
