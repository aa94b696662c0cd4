#include "pipeline/group.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <compare>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/dos/identity.h"
#include "os2/dos/openinfo.h"
#include "os2/dos/samebytes.h"
#include "pipeline/recordtags.h"
#include "pipeline/sort/sort.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "log/log.h"
#include "threads/chunkedloop.h"
#include "threads/twoslots.h"
#include "threads/workerpool.h"

LONG fdupscnt = 0;
LONG fdatedcnt = 0;

namespace {

using File = crt::Stream;

// Several spans are read ahead and their neighbours compared in one go; each page is then
// created and written in turn, as if its span had been read just after creating it. Two
// batches are in hand at once, no more records than 32 spans.
constexpr std::size_t kSpansAhead = 16;

// Up to kSpansAhead spans of PACKED.LST, read in one go into a buffer kept for the whole
// grouping. Span k begins at record k * kPageSpan of the buffer; the records dropped from a
// span are squeezed out in place, so that the kept ones stay in order at its start.
class SpanBatch {
 public:
  SpanBatch() : records_(std::make_unique_for_overwrite<PackRec[]>(kSpansAhead * kPageSpan)) {}
  // Reads the next batch: kSpansAhead full spans, or the spans up to the end of PACKED.LST,
  // the last one short (perhaps empty). A short last record counts as the end.
  void read(std::FILE* in) {
    const std::size_t room = kSpansAhead * kPageSpan;
    const std::size_t got = std::fread(records_.get(), kPackRecSize, room, in);
    endsinput_ = got < room;
    sizes_.assign(got / kPageSpan, kPageSpan);
    if (endsinput_) sizes_.push_back(got % kPageSpan);
  }
  std::size_t spans() const { return sizes_.size(); }
  // Whether the last span of the batch is the last of PACKED.LST.
  bool endsInput() const { return endsinput_; }
  std::span<PackRec> span(std::size_t k) { return {records_.get() + k * kPageSpan, sizes_[k]}; }
  std::span<const PackRec> span(std::size_t k) const {
    return {records_.get() + k * kPageSpan, sizes_[k]};
  }
  // The buffer: record index % kPageSpan of span index / kPageSpan stands at `index`.
  const PackRec* data() const { return records_.get(); }
  // Keeps the first `count` records of span k.
  void shorten(std::size_t k, std::size_t count) { sizes_[k] = count; }

 private:
  std::unique_ptr<PackRec[]> records_;
  std::vector<std::size_t> sizes_;
  bool endsinput_ = false;
};

// The name key, derived by the key function the sort derives it with; it points into the
// record.
std::string_view namekey(const PackRec& record) {
  return nameKeyOf(std::string_view(record.fpath, sizeof record.fpath));
}

bool realsize(const PackRec& record, LONGLONG& size) {
  FILESTATUS3L info{};
  if (DosQueryPathInfo(record.fpath, FIL_STANDARDL, &info, sizeof info) != NO_ERROR) {
    return false;
  }
  size = info.cbFile;
  return true;
}

// Room for the native forms of two paths, kept from one comparison to the next.
struct NativePair {
  std::string a, b;
};

// Whether two records name one and the same file, reached through two drive letters whose
// directories overlap: such a pair is never a pair of copies, and deleting "the other one"
// would delete the only one.
bool samefile(const PackRec& a, const PackRec& b, NativePair& natives) {
  return os2::nativeOfPlatform(a.fpath, natives.a) && os2::nativeOfPlatform(b.fpath, natives.b) &&
         natives.a == natives.b;
}

// samefile for the neighbours of a walk along one span: a record asked about with both of its
// neighbours is converted once.
class NeighbourNatives {
 public:
  explicit NeighbourNatives(std::span<const PackRec> span) : span_(span) {}
  // Whether records i - 1 and i of the span name one path (i > 0).
  bool samefile(std::size_t i) {
    if (heldat_ != i - 1) held_.converted = os2::nativeOfPlatform(span_[i - 1].fpath, held_.native);
    next_.converted = os2::nativeOfPlatform(span_[i].fpath, next_.native);
    const bool same = held_.converted && next_.converted && held_.native == next_.native;
    std::swap(held_, next_);
    heldat_ = i;
    return same;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Converted {
    std::string native;
    bool converted = false;
  };
  std::span<const PackRec> span_;
  Converted held_, next_;  // held_ is record heldat_
  std::size_t heldat_ = kNone;
};

// One side of a content comparison: the file opened beneath its drive with one open where
// that can be done, else as a stream, so that a file is refused exactly as the stream open
// refuses it.
class ComparedFile {
 public:
  bool open(const PackRec& record, os2::DriveDirectories* drives) {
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
  void close() {
    handle_.close();
    stream_.reset();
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

bool samebytes(const PackRec& a, const PackRec& b, char* bufa, char* bufb,
               os2::DriveDirectories* drives) {
  ComparedFile fa, fb;
  if (!fa.open(a, drives) || !fb.open(b, drives)) return false;
  const auto reader = [](ComparedFile& file) {
    return [&file](std::span<char> into) { return file.read(into.data(), into.size()); };
  };
  return os2::compareReads(reader(fa), reader(fb), std::span(bufa, os2::kCompareBlock),
                           std::span(bufb, os2::kCompareBlock)) == os2::ByteMatch::same;
}

bool samecontents(const PackRec& a, const PackRec& b, char* bufa, char* bufb,
                  os2::DriveDirectories* drives, NativePair& natives) {
  if (a.crc != b.crc || a.fsize != b.fsize) return false;
  if (samefile(a, b, natives)) return false;
  // Contents read to their ends alike have alike sizes; the sizes are asked first only where
  // fsize cannot tell them apart, so that two large files of other sizes are not read.
  if (a.fsize == 0xFFFFFFFFu) {
    LONGLONG sizea = 0, sizeb = 0;
    if (!realsize(a, sizea) || !realsize(b, sizeb) || sizea != sizeb) return false;
  }
  return samebytes(a, b, bufa, bufb, drives);
}

// How each thread of a grouping's pool begins: with a descriptor table of its own, so that
// the opens and closes of the comparisons, on every thread at once, do not queue on the one
// lock of the process's table, nor hold up the opens of the pages meanwhile. The threads
// open and close their own files only: the comparisons' files and drive directories, which
// no other thread sees.
void ownFileTable() { os2::DosOwnFileTable(); }

// Read buffers for the content comparisons, room for two blocks per thread, kept for the
// whole grouping.
class CompareBuffers {
 public:
  static constexpr std::size_t kRoom = 2 * os2::kCompareBlock;
  explicit CompareBuffers(std::size_t threads) : buffers_(threads) {}
  std::size_t threads() const { return buffers_.size(); }
  char* buffer(std::size_t thread) {
    auto& b = buffers_[thread];
    // Not cleared: only the bytes read into it are looked at.
    if (!b) b = std::make_unique_for_overwrite<char[]>(kRoom);
    return b.get();
  }

 private:
  std::vector<std::unique_ptr<char[]>> buffers_;
};

// A run of neighbours whose crc and fsize agree, records [first, last] of a batch's buffer,
// or a part of a long run: their contents are compared in one pass, each file opened and read
// once, however many neighbours it has. A long run is cut into windows that share their end
// records, so that no window holds more open files than kMostFiles nor more read blocks than
// the buffers of one thread.
struct CompareWindow {
  std::uint32_t first, last;
};
constexpr std::size_t kMostFiles = 16;

// The size of the blocks read from each file of a run of files of `fsize` bytes: the whole
// file and the byte that shows its end in one read where a file is small (any block size
// gives the same answer), else kCompareBlock.
std::size_t compareBlockFor(ULONG fsize) {
  const std::size_t wanted = (static_cast<std::size_t>(fsize) + 1 + 4095) & ~std::size_t{4095};
  return std::min(wanted, os2::kCompareBlock);
}

// The windows of the run [first, last] (last > first), appended to `windows`.
void addWindows(std::uint32_t first, std::uint32_t last, ULONG fsize,
                std::vector<CompareWindow>& windows) {
  const std::size_t files =
      std::clamp<std::size_t>(CompareBuffers::kRoom / compareBlockFor(fsize), 2, kMostFiles);
  for (std::uint32_t begin = first; begin < last;) {
    const auto end = static_cast<std::uint32_t>(std::min<std::size_t>(last, begin + files - 1));
    windows.push_back({begin, end});
    begin = end;
  }
}

// The windows of the runs among the candidates (buffer indices of the second record of each
// neighbour pair whose crc and fsize agree, ascending), appended to `windows`: consecutive
// candidates form one run.
void windowsOfCandidates(std::span<const std::uint32_t> candidates, const PackRec* records,
                         std::vector<CompareWindow>& windows) {
  for (std::size_t c = 0; c < candidates.size();) {
    std::size_t end = c + 1;
    while (end < candidates.size() && candidates[end] == candidates[end - 1] + 1) ++end;
    addWindows(candidates[c] - 1, candidates[end - 1], records[candidates[c]].fsize, windows);
    c = end;
  }
}

// Decides every neighbour pair of one window as samecontents would decide it pair by pair:
// alike(i) for each record i of the window after its first, once. Each file is opened once
// and read a block at a time beside its neighbours, as long as a pair of it is undecided.
class WindowComparer {
 public:
  template <typename Alike>
  void compare(const PackRec* records, CompareWindow window, char* room,
               os2::DriveDirectories& drives, Alike alike) {
    const std::size_t n = window.last - window.first + 1;
    const PackRec* const run = records + window.first;
    const std::size_t block = compareBlockFor(run[0].fsize);
    // pair j joins files j - 1 and j (j from 1); 0 undecided, 1 alike, 2 unlike.
    state_.assign(n, 0);
    for (std::size_t j = 1; j < n; ++j)
      if (samefile(run[j - 1], run[j], natives_)) state_[j] = 2;
    if (run[0].fsize == 0xFFFFFFFFu) realsizes(run, n);
    got_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!undecidedNear(i, n)) continue;
      if (!files_[i].open(run[i], &drives)) {
        if (i > 0 && state_[i] == 0) state_[i] = 2;
        if (i + 1 < n && state_[i + 1] == 0) state_[i + 1] = 2;
      }
    }
    while (true) {
      bool any = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (!undecidedNear(i, n)) {
          files_[i].close();
          continue;
        }
        got_[i] = files_[i].read(room + i * block, block);
        any = true;
      }
      if (!any) break;
      for (std::size_t j = 1; j < n; ++j) {
        if (state_[j] != 0) continue;
        const long a = got_[j - 1], b = got_[j];
        if (a < 0 || b < 0 || a != b ||
            std::memcmp(room + (j - 1) * block, room + j * block, static_cast<std::size_t>(a)) != 0)
          state_[j] = 2;
        else if (static_cast<std::size_t>(a) < block)
          state_[j] = 1;
      }
    }
    for (std::size_t i = 0; i < n; ++i) files_[i].close();
    for (std::size_t j = 1; j < n; ++j) alike(window.first + j, state_[j] == 1);
  }

 private:
  bool undecidedNear(std::size_t i, std::size_t n) const {
    return (i > 0 && state_[i] == 0) || (i + 1 < n && state_[i + 1] == 0);
  }
  // Contents read to their ends alike have alike sizes; the sizes are asked first only where
  // fsize cannot tell them apart, so that two large files of other sizes are not read.
  void realsizes(const PackRec* run, std::size_t n) {
    sizes_.assign(n, -1);
    known_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) known_[i] = realsize(run[i], sizes_[i]) ? 1 : 0;
    for (std::size_t j = 1; j < n; ++j)
      if (state_[j] == 0 && (!known_[j - 1] || !known_[j] || sizes_[j - 1] != sizes_[j]))
        state_[j] = 2;
  }
  std::vector<char> state_;
  std::array<ComparedFile, kMostFiles> files_;  // a window holds no more
  std::vector<long> got_;
  std::vector<LONGLONG> sizes_;
  std::vector<char> known_;
  NativePair natives_;
};

// The body of a loop over the windows of a batch's runs: every thread takes its buffer at its
// first window, so that an idle thread takes none, and keeps drive directories of its own for
// the loop. `answer(at, alike)` answers the pair of records at - 1 and at of `records`.
// `nextthread` numbers the threads from 0.
template <typename Answer>
ChunkedBody comparingWindows(std::atomic<std::size_t>& nextthread, CompareBuffers& buffers,
                             const std::vector<CompareWindow>& windows, const PackRec* records,
                             Answer answer) {
  return [&nextthread, &buffers, &windows, records, answer](IndexChunks& chunks) {
    const std::size_t thread = nextthread.fetch_add(1);  // each runs the loop once
    char* room = nullptr;
    os2::DriveDirectories drives;
    WindowComparer comparer;
    chunks.each([&](std::size_t w) {
      if (room == nullptr) room = buffers.buffer(thread);
      comparer.compare(records, windows[w], room, drives, answer);
    });
  };
}

// Whether each record of a batch has the same key as the record before it in its span, kept
// for the whole grouping: alike(k, i) for record i of span k (unused for i = 0).
class NeighbourLikeness {
 public:
  NeighbourLikeness() : alike_(kSpansAhead * kPageSpan) {}
  char& alike(std::size_t k, std::size_t i) { return alike_[k * kPageSpan + i]; }
  std::span<const char> span(std::size_t k, std::size_t size) const {
    return {alike_.data() + k * kPageSpan, size};
  }
  // Every record of span k unlike its neighbour.
  void clear(std::size_t k, std::size_t size) {
    std::fill_n(alike_.begin() + static_cast<std::ptrdiff_t>(k * kPageSpan), size, 0);
  }

 private:
  std::vector<char> alike_;
};

// alike(k, i) for every record of span k, by name.
void alikeNames(std::span<const PackRec> span, std::size_t k, NeighbourLikeness& likeness) {
  NeighbourNatives natives(span);
  std::string_view previous;
  for (std::size_t i = 0; i < span.size(); ++i) {
    const std::string_view key = namekey(span[i]);
    if (i > 0) likeness.alike(k, i) = key == previous && !natives.samefile(i);
    previous = key;
  }
}

struct FileKey {
  unsigned long long device, inode;
  auto operator<=>(const FileKey&) const = default;
};

// The tags of a span that more than one of its records has: an open-addressing table of the
// span's tags, emptied again after each span.
class SharedTags {
 public:
  SharedTags() : slots_(kSlotCount) {}
  // Appends to `shared` the position (from 0) of every record of tags [first, first + count)
  // whose tag another of them has; no tag there may be RecordTags::kUnknown, which marks an
  // empty slot.
  void find(const RecordTags& tags, std::size_t first, std::size_t count,
            std::vector<std::uint32_t>& shared) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t tag = tags.tag(first + i);
      // Tags are hashes already, but tests give plain numbers: mix them before taking bits.
      std::size_t at = static_cast<std::size_t>((tag * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits));
      while (slots_[at].tag != RecordTags::kUnknown && slots_[at].tag != tag)
        at = (at + 1) & (kSlotCount - 1);
      Slot& slot = slots_[at];
      const auto position = static_cast<std::uint32_t>(i);
      if (slot.tag == RecordTags::kUnknown) {
        slot = Slot{tag, position, false};
        used_.push_back(at);
        continue;
      }
      if (!slot.shared) shared.push_back(slot.first);
      slot.shared = true;
      shared.push_back(position);
    }
    for (const std::size_t at : used_) slots_[at].tag = RecordTags::kUnknown;
    used_.clear();
  }

 private:
  static constexpr unsigned kSlotBits = 11;  // twice a span's records, at least
  static constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;
  static_assert(kSlotCount >= 2 * kPageSpan);
  struct Slot {
    std::uint64_t tag = RecordTags::kUnknown;
    std::uint32_t first = 0;  // the first record with the tag
    bool shared = false;      // a second one has been seen
  };
  std::vector<Slot> slots_;
  std::vector<std::size_t> used_;
};

// One file reached by two paths (hard links, drives whose directories overlap, a bind mount)
// is never its own copy. Within each span, every record that names the same file as an
// earlier record of the span is dropped before the walk, so a group keeps the first path of
// each file. A record whose file cannot be looked up is kept. Which records go depends only on
// the order within the span, so the spans of a batch are taken on several threads, each with
// one of these.
// With the tags packing gave (`tags`, its record 0 the first of PACKED.LST; the span begins at
// record `firstrecord`), a span whose every record has a tag looks up only the records whose
// tag another record of the span shares: a record with a tag of its own names a file no other
// record of the span names, so it is neither dropped nor the cause of a drop.
class RepeatedFiles {
 public:
  void drop(SpanBatch& batch, std::size_t k, std::size_t firstrecord, const RecordTags* tags) {
    chooseLookups(batch.span(k).size(), firstrecord, tags);
    found_.clear();
    for (const std::uint32_t position : positions_) {
      os2::FileIdentity identity;
      if (os2::DosQueryFileIdentity(batch.span(k)[position].fpath, identity) == NO_ERROR)
        found_.emplace_back(FileKey{identity.device, identity.inode}, position);
    }
    dropFound(batch, k);
  }

 private:
  void chooseLookups(std::size_t count, std::size_t first, const RecordTags* tags) {
    bool alltagged = tags != nullptr && first + count <= tags->size();
    for (std::size_t i = 0; alltagged && i < count; ++i)
      alltagged = tags->tag(first + i) != RecordTags::kUnknown;
    positions_.clear();
    if (alltagged) {
      shared_.find(*tags, first, count, positions_);
    } else {
      for (std::size_t i = 0; i < count; ++i) positions_.push_back(static_cast<std::uint32_t>(i));
    }
  }

  void dropFound(SpanBatch& batch, std::size_t k) {
    if (found_.size() < 2) return;
    // In the order of (file, position), every entry after the first of its file goes.
    std::sort(found_.begin(), found_.end());
    dropped_.assign(batch.span(k).size(), 0);
    bool anydropped = false;
    for (std::size_t j = 1; j < found_.size(); ++j) {
      if (found_[j].first == found_[j - 1].first) {
        dropped_[found_[j].second] = 1;
        anydropped = true;
      }
    }
    if (!anydropped) return;
    const std::span<PackRec> span = batch.span(k);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < span.size(); ++i) {
      if (dropped_[i]) continue;
      if (kept != i) span[kept] = span[i];
      ++kept;
    }
    batch.shorten(k, kept);
  }

  SharedTags shared_;
  std::vector<std::uint32_t> positions_;
  std::vector<std::pair<FileKey, std::uint32_t>> found_;
  std::vector<char> dropped_;
};

// Works out the likeness of a batch's neighbours on the threads of a pool, while the caller
// writes the pages of the batch before and reads the next one. First the spans are shared out
// among the threads and the caller: in each, the records naming a file named before are
// dropped and, by content, the candidates found, the neighbours whose crc and fsize agree.
// Then the threads go on alone: by name they share out the spans again and compare the
// neighbours' names; by content they compare the candidates' contents pair by pair. Every
// answer is worked out on its own, so none depends on the order in which the threads finish.
class LikenessWork {
 public:
  // `batch`, `likeness` and `buffers` (a pair for each thread of the pool) stay untouched by
  // anyone else until wait() returns. `tags` as for RepeatedFiles, the batch beginning at
  // record `firstrecord` of PACKED.LST.
  void start(WorkerPool& pool, SearchKind kind, SpanBatch& batch, std::size_t firstrecord,
             const RecordTags* tags, NeighbourLikeness& likeness, CompareBuffers& buffers) {
    spancandidates_.resize(batch.spans());
    runchunks(pool, batch.spans(), 1, [&](IndexChunks& spans) {
      RepeatedFiles repeated;
      spans.each([&](std::size_t k) {
        repeated.drop(batch, k, firstrecord + k * kPageSpan, tags);
        const std::span<const PackRec> span = batch.span(k);
        likeness.clear(k, span.size());
        std::vector<std::uint32_t>& candidates = spancandidates_[k];
        candidates.clear();  // buffer indices of the second record of each pair
        if (kind != SearchKind::content) return;
        for (std::size_t i = 1; i < span.size(); ++i) {
          if (span[i].crc == span[i - 1].crc && span[i].fsize == span[i - 1].fsize)
            candidates.push_back(static_cast<std::uint32_t>(k * kPageSpan + i));
        }
      });
    });
    if (kind == SearchKind::name) {
      loop_.start(pool, batch.spans(), 1, [&batch, &likeness](IndexChunks& spans) {
        spans.each([&](std::size_t k) { alikeNames(batch.span(k), k, likeness); });
      });
      return;
    }
    candidates_.clear();
    for (const std::vector<std::uint32_t>& some : spancandidates_)
      candidates_.insert(candidates_.end(), some.begin(), some.end());
    windows_.clear();
    windowsOfCandidates(candidates_, batch.data(), windows_);
    if (windows_.empty()) return;
    nextthread_ = 0;
    loop_.start(pool, windows_.size(), 1,
                comparingWindows(nextthread_, buffers, windows_, batch.data(),
                                 [&likeness](std::size_t at, bool alike) {
                                   likeness.alike(at / kPageSpan, at % kPageSpan) = alike;
                                 }));
  }
  void wait() { loop_.wait(); }

 private:
  std::vector<std::vector<std::uint32_t>> spancandidates_;
  std::vector<std::uint32_t> candidates_;
  std::vector<CompareWindow> windows_;
  std::atomic<std::size_t> nextthread_{0};
  ChunkedLoop loop_;
};

// A page as it is written: its records, each with its group-start byte (1 for a record that
// begins a group, 0 for one that goes on the group of the record before). The observer is
// told of it from here.
struct WrittenPage {
  ULONG number = 1;
  std::vector<PackRec> records;
  std::vector<char> starts;  // a byte per record of `records`
  bool created = false;      // its file was created: only then is it told

  void clear(ULONG page) {
    number = page;
    records.clear();
    starts.clear();
    created = false;
  }
  void add(const PackRec& record, bool startsgroup) {
    records.push_back(record);
    starts.push_back(startsgroup ? 1 : 0);
  }
  void tell(GroupingObserver& observer) const {
    if (!created) return;
    observer.pagebegun(number);
    for (std::size_t i = 0; i < records.size(); ++i)
      observer.recordwritten(number, records[i], starts[i] != 0);
  }
};

// One span's records into its page: the held record and the pending flag of the grouping,
// with the neighbours' likeness worked out beforehand. By date every record is kept, the
// first one beginning the page's one group.
void keeprecords(SearchKind kind, std::span<const PackRec> span, std::span<const char> alike,
                 WrittenPage& page) {
  if (kind == SearchKind::date) {
    for (std::size_t i = 0; i < span.size(); ++i) page.add(span[i], i == 0);
  } else {
    bool pending = true;  // the held record (span[i - 1]) is unwritten and may start a group
    for (std::size_t i = 1; i < span.size(); ++i) {
      if (alike[i]) {
        if (pending) page.add(span[i - 1], true);
        page.add(span[i], false);
        pending = false;
      } else {
        pending = true;
      }
    }
  }
}

// The work files of one grouping, created one after another in the work directory ("wb"),
// each with one open once the directory is reached. An empty stream, and the failure
// reported, when one cannot be opened.
class PageFiles {
 public:
  File create(PCSZ name) {
    WorkPath path;
    File file;
    if (getworkpath(path, name) == 0) file = File(creator_.create(path, "wb"));
    if (!file) noteworkfilefailure(name, errno);
    return file;
  }

 private:
  crt::FileCreator creator_;
};

// The work file `name` holding `bytes`, written with one write (the stream, unbuffered, asks
// nothing of the file to size a buffer). False when it could not be created (`created` then
// false) or written.
bool writeWorkFile(PageFiles& files, PCSZ name, const void* bytes, std::size_t size,
                   bool& created) {
  File file = files.create(name);
  created = static_cast<bool>(file);
  if (!file) return false;
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  if (size > 0) std::fwrite(bytes, 1, size, file.get());
  return closewrittenwork(file, name);
}

}  // namespace

namespace {

// The spans of one batch into their pages, from page `first` on, each page beside its
// group-start file by name and by content, and `observer` (may be null) told of each once it
// is written. False when a page could not be created or written.
bool writePages(SearchKind kind, const SpanBatch& batch, const NeighbourLikeness& likeness,
                ULONG first, PageFiles& files, WrittenPage& page, GroupingObserver* observer) {
  for (std::size_t k = 0; k < batch.spans(); ++k) {
    const ULONG n = first + static_cast<ULONG>(k);
    page.clear(n);
    keeprecords(kind, batch.span(k), likeness.span(k, batch.span(k).size()), page);
    const std::size_t count = page.records.size();
    WorkName name;
    packedname(name, n);
    bool created = false;
    bool written = writeWorkFile(files, name, page.records.data(), count * kPackRecSize, created);
    page.created = created;
    // The listing by date has no groups to tell.
    if (written && kind != SearchKind::date) {
      groupStartsName(name, n);
      written = writeWorkFile(files, name, page.starts.data(), count, created);
    }
    if (observer != nullptr) page.tell(*observer);
    if (!written) return false;
  }
  return true;
}

}  // namespace

LONG splitpages(SearchKind kind, GroupingObserver* observer, const RecordTags* tags) {
  if (kind == SearchKind::name) plotnott("Finding Duplicates By Name\n");
  if (kind == SearchKind::content) plotnott("Finding Duplicates By Content\n");
  File packed = openworkfile(kWfPacked, "rb");
  if (!packed) return 1;
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  CompareBuffers buffers(threads);
  PageFiles files;
  WrittenPage page;  // the page being written
  // Two batches in turn: while the neighbours of one are worked out, the pages of the one
  // before are written and the one after is read. The listing by date compares nothing.
  WorkerPool pool(kind == SearchKind::date ? 0 : threads, ownFileTable);
  struct Batch {
    SpanBatch spans;
    NeighbourLikeness likeness;
    LikenessWork work;
    ULONG firstpage = 1;
  };
  Batch batches[2];  // after the pool, so that they are done with it before it goes
  ULONG nextpage = 1;
  TwoSlotSteps<Batch> steps;
  steps.read = [&](Batch& batch) {
    batch.spans.read(packed.get());
    batch.firstpage = nextpage;
    nextpage += static_cast<ULONG>(batch.spans.spans());
    return !batch.spans.endsInput();
  };
  steps.start = [&](Batch& batch) {
    if (kind == SearchKind::date) return;
    batch.work.start(pool, kind, batch.spans,
                     static_cast<std::size_t>(batch.firstpage - 1) * kPageSpan, tags,
                     batch.likeness, buffers);
  };
  steps.wait = [](Batch& batch) { batch.work.wait(); };
  steps.write = [&](Batch& batch) {
    return writePages(kind, batch.spans, batch.likeness, batch.firstpage, files, page, observer);
  };
  steps.next = NextBatch::startsafterwait;
  if (!runtwoslots(batches, steps)) return 1;
  packed.reset();
  (kind == SearchKind::date ? fdatedcnt : fdupscnt) = static_cast<LONG>(nextpage - 1);
  return 0;
}

namespace {

struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const {
    return std::hash<unsigned long long>{}((key.device * 0x9E3779B97F4A7C15ULL) ^ key.inode);
  }
};

// The tags that more than one record of PACKED.LST has, sorted. Empty and false when the tags
// cannot tell which records may name one file (none given, not one per record, or a record
// without one): every record is then looked up, as a span with an untagged record is.
bool sharedTagsOf(const RecordTags* tags, std::size_t records, std::vector<std::uint64_t>& shared) {
  shared.clear();
  if (tags == nullptr || tags->size() != records) return false;
  std::vector<std::uint64_t> sorted(records);
  for (std::size_t i = 0; i < records; ++i) {
    sorted[i] = tags->tag(i);
    if (sorted[i] == RecordTags::kUnknown) return false;
  }
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 1; i < records; ++i) {
    if (sorted[i] == sorted[i - 1] && (shared.empty() || shared.back() != sorted[i]))
      shared.push_back(sorted[i]);
  }
  return true;
}

// The whole of PACKED.LST as one span, taken a batch of records at a time: the records that
// name a file an earlier record named are dropped, the neighbours of the rest compared (the
// last record kept before a batch is the held record of its first), and the groups told to
// the observer with the held record and the pending flag of the page grouping.
class WholeSpan {
 public:
  WholeSpan(SearchKind kind, GroupingObserver* observer, const RecordTags* tags,
            std::size_t records)
      : kind_(kind),
        observer_(observer),
        tags_(tags),
        threads_(std::max(1u, std::thread::hardware_concurrency())),
        buffers_(threads_),
        pool_(threads_, ownFileTable) {
    tagstell_ = sharedTagsOf(tags, records, shared_);
  }

  // The next batch, its first record being record `first` (from 0) of PACKED.LST.
  void take(std::span<const PackRec> batch, std::size_t first) {
    dropSeen(batch, first);
    compareNeighbours();
    tell();
    if (window_.size() > 1) window_.erase(window_.begin(), window_.end() - 1);
  }

 private:
  struct Lookup {
    std::uint32_t position;  // in the batch
    bool found;
    FileKey key;
  };

  bool needsLookup(std::size_t record) const {
    if (!tagstell_) return true;
    return std::binary_search(shared_.begin(), shared_.end(), tags_->tag(record));
  }

  // Appends the batch to the window, without the records naming a file seen before.
  void dropSeen(std::span<const PackRec> batch, std::size_t first) {
    lookups_.clear();
    for (std::size_t i = 0; i < batch.size(); ++i)
      if (needsLookup(first + i)) lookups_.push_back({static_cast<std::uint32_t>(i), false, {}});
    ChunkedLoop loop;
    // A few lookups (under 64) are not worth waking the threads for.
    loop.start(
        pool_, lookups_.size(), 1,
        [&](IndexChunks& lookups) {
          lookups.each([&](std::size_t c) {
            Lookup& lookup = lookups_[c];
            os2::FileIdentity identity;
            lookup.found =
                os2::DosQueryFileIdentity(batch[lookup.position].fpath, identity) == NO_ERROR;
            if (lookup.found) lookup.key = FileKey{identity.device, identity.inode};
          });
        },
        64);
    loop.wait();
    std::size_t c = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (c < lookups_.size() && lookups_[c].position == i) {
        const Lookup& lookup = lookups_[c++];
        // A file that cannot be looked up is kept, and drops nothing.
        if (lookup.found && !seen_.insert(lookup.key).second) continue;
      }
      window_.push_back(batch[i]);
    }
  }

  // alike_[i] for every record of the window after the held one.
  void compareNeighbours() {
    alike_.assign(window_.size(), 0);
    if (kind_ == SearchKind::name) {
      NativePair natives;
      for (std::size_t i = 1; i < window_.size(); ++i)
        alike_[i] = namekey(window_[i]) == namekey(window_[i - 1]) &&
                    !samefile(window_[i - 1], window_[i], natives);
      return;
    }
    candidates_.clear();
    for (std::size_t i = 1; i < window_.size(); ++i) {
      if (window_[i].crc == window_[i - 1].crc && window_[i].fsize == window_[i - 1].fsize)
        candidates_.push_back(static_cast<std::uint32_t>(i));
    }
    windows_.clear();
    windowsOfCandidates(candidates_, window_.data(), windows_);
    if (windows_.empty()) return;
    std::atomic<std::size_t> nextthread{0};
    // On the pool's threads only: a buffer each.
    ChunkedLoop loop;
    loop.start(pool_, windows_.size(), 1,
               comparingWindows(nextthread, buffers_, windows_, window_.data(),
                                [this](std::size_t at, bool alike) { alike_[at] = alike; }));
    loop.wait();
  }

  void tell() {
    for (std::size_t i = 1; i < window_.size(); ++i) {
      if (alike_[i]) {
        if (pending_ && observer_ != nullptr) observer_->recordwritten(1, window_[i - 1], true);
        if (observer_ != nullptr) observer_->recordwritten(1, window_[i], false);
        pending_ = false;
      } else {
        pending_ = true;
      }
    }
  }

  SearchKind kind_;
  GroupingObserver* observer_;
  const RecordTags* tags_;
  bool tagstell_ = false;
  std::vector<std::uint64_t> shared_;
  std::size_t threads_;
  CompareBuffers buffers_;
  std::vector<Lookup> lookups_;
  std::unordered_set<FileKey, FileKeyHash> seen_;
  std::vector<PackRec> window_;  // the held record (once there is one), then the batch kept
  std::vector<char> alike_;
  std::vector<std::uint32_t> candidates_;
  std::vector<CompareWindow> windows_;
  bool pending_ = true;  // the held record is untold and may start a group
  // After what its threads work on, so that they are done before that goes.
  WorkerPool pool_;
};

}  // namespace

LONG groupwhole(SearchKind kind, GroupingObserver* observer, const RecordTags* tags) {
  File packed = openworkfile(kWfPacked, "rb");
  if (!packed) return 1;
  std::FILE* in = packed.get();
  // A short last record counts as the end, as for the pages.
  std::size_t records = 0;
  if (std::fseek(in, 0, SEEK_END) == 0) {
    const long size = std::ftell(in);
    if (size > 0) records = static_cast<std::size_t>(size) / kPackRecSize;
  }
  if (std::fseek(in, 0, SEEK_SET) != 0) return 1;
  if (observer != nullptr) observer->pagebegun(1);
  const std::size_t room = kSpansAhead * kPageSpan;
  const auto batch = std::make_unique_for_overwrite<PackRec[]>(room);
  std::optional<WholeSpan> span;
  if (kind != SearchKind::date) span.emplace(kind, observer, tags, records);
  for (std::size_t first = 0;; first += room) {
    const std::size_t got = std::fread(batch.get(), kPackRecSize, room, in);
    if (kind == SearchKind::date) {
      for (std::size_t i = 0; i < got && observer != nullptr; ++i)
        observer->recordwritten(1, batch[i], first + i == 0);
    } else {
      span->take({batch.get(), got}, first);
    }
    if (got < room) return 0;
  }
}

LONG splitdupname() { return splitpages(SearchKind::name, nullptr); }
LONG splitdupcont() { return splitpages(SearchKind::content, nullptr); }
LONG splitdated() { return splitpages(SearchKind::date, nullptr); }

bool samecontents(const PackRec& a, const PackRec& b) {
  const auto bufa = std::make_unique_for_overwrite<char[]>(os2::kCompareBlock);
  const auto bufb = std::make_unique_for_overwrite<char[]>(os2::kCompareBlock);
  NativePair natives;
  return samecontents(a, b, bufa.get(), bufb.get(), nullptr, natives);
}
