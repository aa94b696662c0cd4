// The external merge of ALLFILES.LST for lists of MERGESIZE lines or more.
//
// The list is cut into runs of realmergesize lines; each run is sorted in memory and left
// sorted in TMRG<n>. The runs are then merged in one k-way pass into MRGWRITE.LST and
// MRGREAD.LST, which is what merging them one after another into an accumulated list gives:
// each step of such a merge takes, of two equal keys, the accumulated line first (by name and
// content) or the new run's line first (by date), so equal keys end up ordered by run, lowest
// run first (name, content) or highest run first (date), and in run order within a run.
// Keys are derived once per line and carried along: a run's keys stay in memory in sorted
// order, the lines themselves stream through the run files. Only a complete merge is copied
// over ALLFILES.LST.
#include "pipeline/sortmerge.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/linefiles.h"
#include "pipeline/shellorder.h"
#include "pipeline/sort.h"
#include "pipeline/sortdigests.h"
#include "pipeline/sortkeys.h"
#include "scan/workfiles.h"
#include "scan/workwrites.h"

namespace sortcore {

namespace {

// The lines of one run, back to back, with where each begins.
struct RunLines {
  std::string text;
  std::vector<std::size_t> starts;
  std::size_t size() const { return starts.size(); }
  std::string_view line(std::size_t i) const {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    return std::string_view(text).substr(starts[i], end - starts[i]);
  }
  void clear() {
    text.clear();
    starts.clear();
  }
  void add(std::string_view line) {
    starts.push_back(text.size());
    text.append(line);
  }
};

// The keys of every run, each run's in its sorted order.
struct RunKeys {
  std::vector<std::vector<DateKey>> dates;
  std::vector<std::vector<ContentKey>> contents;
};

bool runpath(workpath& path, ULONG run) {
  workname name;
  tmrgname(name, run);
  return getworkpath(path, name) == 0;
}

// One run on its way from the list to its run file: its lines in list order, their keys by
// date or content (taken on the reading thread, in list order), and its sorted order.
struct RunSlot {
  ULONG run = 0;
  RunLines lines;
  std::vector<std::string> paths;  // by content, the text of each line, for the key pool
  std::vector<DateKey> dates;
  std::vector<ContentKey> contents;
  std::vector<std::uint32_t> order;
};

// By date, takes each file's last write, one file after another.
void takedates(RunSlot& slot) {
  const RunLines& lines = slot.lines;
  const std::size_t n = lines.size();
  slot.dates.assign(n, 0);
  std::string path;
  for (std::size_t i = 0; i < n; ++i) {
    if (!namesafile(lines.line(i))) continue;
    path.assign(keytext(lines.line(i)));
    slot.dates[i] = datekeyof(path.c_str());
  }
}

// Sorts the run and keeps its date or content keys in their sorted order.
void orderrun(std::optional<SearchKind> kind, RunSlot& slot, RunKeys& keys) {
  const RunLines& lines = slot.lines;
  const std::size_t n = lines.size();
  std::vector<std::uint32_t>& order = slot.order;
  if (!kind || kind == SearchKind::name) {
    std::vector<ByteKey> names(n);
    for (std::size_t i = 0; i < n; ++i)
      names[i] = ByteKey(kind ? namekeyof(keytext(lines.line(i))) : lines.line(i));
    order = shellorder(
        n, [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; }, false);
  } else if (kind == SearchKind::date) {
    const std::vector<DateKey>& dates = slot.dates;
    order = shellorder(
        n, [&](std::uint32_t a, std::uint32_t b) { return dates[a] < dates[b]; }, false);
    auto& kept = keys.dates[slot.run];
    kept.resize(n);
    for (std::size_t p = 0; p < n; ++p) kept[p] = dates[order[p]];
  } else {
    std::vector<ContentKey>& contents = slot.contents;
    for (std::size_t i = 0; i < n; ++i) {
      if (namesafile(lines.line(i)))
        settledates(contents[i].facts);
      else
        contents[i] = ContentKey{};
    }
    order = shellorder(
        n,
        [&](std::uint32_t a, std::uint32_t b) {
          return comparecontent(contents[a], contents[b]) < 0;
        },
        true);
    auto& kept = keys.contents[slot.run];
    kept.resize(n);
    for (std::size_t p = 0; p < n; ++p) kept[p] = contents[order[p]];
  }
}

// Writes the ordered run to TMRG<run>; false when the run file cannot be written.
bool writerun(ULONG run, const RunLines& lines, const std::vector<std::uint32_t>& order) {
  workpath path;
  if (!runpath(path, run)) return false;
  LineWriter writer(openfile(path, "wb").release());
  for (const std::uint32_t i : order) writer.write(lines.line(i));
  if (writer.close()) return true;
  noteworkwritefailure(path, writer.error());
  return false;
}

// Leaves the last run in the tables, sorted, as an in-memory sort of it would.
void keeplastrun(std::optional<SearchKind> kind, const RunLines& lines, const RunKeys& keys,
                 const std::vector<std::uint32_t>& order, ULONG run) {
  cleartablelines();
  const LONG n = static_cast<LONG>(std::min<std::size_t>(lines.size(), MERGESIZE));
  for (LONG p = 0; p < n; ++p) {
    const std::string_view line = lines.line(order[p]);
    settableentry(p, line);
    getadupname(std::string(keytext(line)).c_str(), p);
    if (kind == SearchKind::date) {
      sortyears[p] = yearof(keys.dates[run][p]);
      sortdates[p] = datevalueof(keys.dates[run][p]);
    } else if (kind == SearchKind::content) {
      settablecontentkey(p, keys.contents[run][p]);
    }
  }
  xfilecnt = xsortcnt = n;
}

// One run file being read during the merge, with its current line and key.
struct RunCursor {
  FileHandle file;
  std::unique_ptr<LineReader> reader;
  std::string_view line;
  ByteKey name;  // by name the file name, by whole lines the line
  std::size_t position = 0;  // index of the current line in the run
  std::size_t count = 0;     // lines the run was written with
  bool live = false;
};

// How the list is cut: runs of MERGESIZE lines, or of one line less when the list is one line
// over a multiple of it; one run more than the full ones (the last may be empty).
struct RunPlan {
  LONG runsize = MERGESIZE;
  LONG runs = 1;
};

RunPlan planruns(LONG lines) {
  RunPlan plan;
  plan.runs = lines / MERGESIZE + 1;
  if (lines % MERGESIZE == 1) {
    plan.runsize = MERGESIZE - 1;
    plan.runs = lines / (MERGESIZE - 1) + 1;
  }
  return plan;
}

// Sorts runs on worker threads while the reading thread reads the next ones, and writes them
// in run order, each only once every run before it is written, so that a run file that cannot
// be written leaves the same files behind as one run after another would. The slots bound the
// runs held at once; the last run's slot is kept for the tables.
class RunPipeline {
 public:
  RunPipeline(std::optional<SearchKind> kind, RunKeys& keys, std::size_t runs, std::size_t workers,
              std::size_t slots)
      : kind_(kind), keys_(keys), lastrun_(runs - 1) {
    slots_.resize(slots);
    for (RunSlot& slot : slots_) free_.push_back(&slot);
    workers_.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) workers_.emplace_back([this] { work(); });
  }
  RunPipeline(const RunPipeline&) = delete;
  RunPipeline& operator=(const RunPipeline&) = delete;
  ~RunPipeline() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }  // the workers finish what is queued and join

  // A slot to read the next run into, once one is free; nullptr once a run file failed.
  RunSlot* freeslot() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || !free_.empty(); });
    if (failed_) return nullptr;
    RunSlot* slot = free_.back();
    free_.pop_back();
    return slot;
  }
  // Hands over a slot with its keys; slots may come in any order, they are sorted in run order.
  void submit(RunSlot* slot) {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(slot);
      ++submitted_;
    }
    changed_.notify_all();
  }
  // Waits for every submitted run; true when each was written.
  bool finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ == submitted_; });
    return !failed_;
  }
  const RunSlot& last() const { return *lastslot_; }

 private:
  void work() {
    for (;;) {
      RunSlot* slot = nullptr;
      {
        // Runs are taken in run order, so that the run whose turn it is to be written is
        // always in a worker's hands.
        std::unique_lock lock(mutex_);
        auto next = queued_.end();
        changed_.wait(lock, [&] {
          next = std::find_if(queued_.begin(), queued_.end(),
                              [&](const RunSlot* s) { return s->run == nexttake_; });
          return next != queued_.end() || (stopping_ && queued_.empty());
        });
        if (next == queued_.end()) return;
        slot = *next;
        queued_.erase(next);
        ++nexttake_;
      }
      orderrun(kind_, *slot, keys_);
      bool skip = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return nextwrite_ == slot->run; });
        skip = failed_;
      }
      // Only this thread writes now: the next run waits for its turn.
      const bool written = !skip && writerun(slot->run, slot->lines, slot->order);
      {
        std::lock_guard lock(mutex_);
        if (!written) failed_ = true;
        ++nextwrite_;
        ++finished_;
        if (slot->run == lastrun_)
          lastslot_ = slot;
        else
          free_.push_back(slot);
      }
      changed_.notify_all();
    }
  }

  const std::optional<SearchKind> kind_;
  RunKeys& keys_;
  const ULONG lastrun_;
  std::deque<RunSlot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RunSlot*> free_;
  std::deque<RunSlot*> queued_;
  const RunSlot* lastslot_ = nullptr;
  ULONG nexttake_ = 0;
  ULONG nextwrite_ = 0;
  std::size_t submitted_ = 0;
  std::size_t finished_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // last, so that they join before the rest goes
};

// Threads that sort runs, and the runs held at once: by name and whole line sorting is all the
// work, so several runs are sorted at once; by date and content reading the keys is, and one
// thread sorts and writes a run while the next one's keys are read (by content, two next ones,
// so that the key pool has the next batch at hand whenever one ends).
struct RunThreads {
  std::size_t sorters = 1;
  std::size_t slots = 2;
};

RunThreads runthreads(std::optional<SearchKind> kind, std::size_t runs) {
  if (kind == SearchKind::date) return {1, 2};
  if (kind == SearchKind::content) return {1, 3};
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  const std::size_t sorters = std::min<std::size_t>({cores - 1, 6, runs});
  return {sorters, sorters + 1};
}

// Cuts ALLFILES.LST into the plan's runs, sorts each into TMRG<run> with its keys kept, and
// leaves the last run in the tables. runcounts[r] is the number of lines of run r. false when
// the list cannot be read or a run file cannot be written. A few runs at a time: each one held
// counts in the peak memory of a long list's sort.
bool cutruns(std::optional<SearchKind> kind, const RunPlan& plan, PCSZ allfiles,
             os2::DigestCache* cache, RunKeys& keys, std::vector<std::size_t>& runcounts) {
  const auto runs = static_cast<std::size_t>(plan.runs);
  keys.dates.resize(kind == SearchKind::date ? runs : 0);
  keys.contents.resize(kind == SearchKind::content ? runs : 0);
  runcounts.assign(runs, 0);
  FileHandle input = openfile(allfiles, "rb");
  if (!input) return false;
  LineReader reader(input.get());
  const RunThreads threads = runthreads(kind, runs);
  RunPipeline pipeline(kind, keys, runs, threads.sorters, threads.slots);
  // By content the keys of the next runs are read while a run's last files still are.
  std::optional<ContentKeyPool> keypool;
  if (kind == SearchKind::content) keypool.emplace(cache);
  std::string_view line;
  for (std::size_t run = 0; run < runs; ++run) {
    RunSlot* slot = pipeline.freeslot();
    if (slot == nullptr) break;  // a run file failed; the runs after it are not written
    slot->run = static_cast<ULONG>(run);
    slot->lines.clear();
    while (static_cast<LONG>(slot->lines.size()) < plan.runsize && reader.next(line))
      slot->lines.add(line);
    const std::size_t n = slot->lines.size();
    runcounts[run] = n;
    if (keypool) {
      slot->paths.resize(n);
      for (std::size_t i = 0; i < n; ++i) slot->paths[i].assign(keytext(slot->lines.line(i)));
      keypool->submit(slot->paths, slot->contents, [&pipeline, slot] { pipeline.submit(slot); });
    } else {
      if (kind == SearchKind::date) takedates(*slot);
      pipeline.submit(slot);
    }
  }
  if (keypool) keypool->wait();
  if (!pipeline.finish()) return false;
  const RunSlot& last = pipeline.last();
  keeplastrun(kind, last.lines, keys, last.order, last.run);
  return true;
}

// Opens every run file for the merge. Many runs are read a block at a time, each opened for
// its block, so that their number is not bounded by the streams a process may hold open.
bool openruns(const std::vector<std::size_t>& runcounts, std::vector<RunCursor>& cursors) {
  cursors.clear();
  cursors.resize(runcounts.size());
  // A few reads per run file are enough; larger buffers only add to the peak memory.
  const std::size_t readbuffer =
      std::clamp<std::size_t>((std::size_t{8} << 20) / cursors.size(), 4096, 256 << 10);
  const bool openperblock = cursors.size() > mergeopenruns;
  for (std::size_t r = 0; r < cursors.size(); ++r) {
    workpath path;
    if (!runpath(path, static_cast<ULONG>(r))) return false;
    if (openperblock) {
      cursors[r].reader =
          std::make_unique<LineReader>(path, std::min<std::size_t>(readbuffer, 64 << 10));
      if (!cursors[r].reader->opened()) return false;
    } else {
      cursors[r].file = openfile(path, "rb");
      if (!cursors[r].file) return false;
      cursors[r].reader = std::make_unique<LineReader>(cursors[r].file.get(), readbuffer);
    }
    cursors[r].count = runcounts[r];
  }
  return true;
}

// Merges every run at once into both writers, which is what merging them one after another
// into an accumulated list gives; by content `digests` (when given) receives each line's
// digest in the merged order. false when a run file gave fewer lines than it was written with.
bool mergeruns(std::optional<SearchKind> kind, std::vector<RunCursor>& cursors, const RunKeys& keys,
               TwinWriter& out, SortDigests* digests) {
  bool complete = true;
  auto advance = [&](std::size_t r) {
    RunCursor& c = cursors[r];
    if (c.live) ++c.position;
    c.live = c.position < c.count && c.reader->next(c.line);
    if (c.position < c.count && !c.live) complete = false;  // the run file lost lines
    if (c.live && kind == SearchKind::name) c.name = ByteKey(namekeyof(keytext(c.line)));
    if (c.live && !kind) c.name = ByteKey(c.line);
  };
  // before(a, b): run a's current line goes out before run b's.
  auto before = [&](std::size_t a, std::size_t b) {
    const RunCursor& x = cursors[a];
    const RunCursor& y = cursors[b];
    if (!kind || kind == SearchKind::name) {
      if (x.name < y.name) return true;
      if (y.name < x.name) return false;
      return a < b;
    }
    if (kind == SearchKind::date) {
      const DateKey kx = keys.dates[a][x.position];
      const DateKey ky = keys.dates[b][y.position];
      if (kx != ky) return kx < ky;
      return a > b;
    }
    const int c = comparecontent(keys.contents[a][x.position], keys.contents[b][y.position]);
    if (c != 0) return c < 0;
    return a < b;
  };
  // A tree of losers over the runs (padded to a power of two, runs past the last never live):
  // each node holds the run that lost the match there, node 0 the run whose line goes out next,
  // so that taking a line replays one path of matches.
  const std::size_t runs = cursors.size();
  std::size_t leaves = 1;
  while (leaves < runs) leaves <<= 1;
  auto live = [&](std::size_t r) { return r < runs && cursors[r].live; };
  auto wins = [&](std::size_t a, std::size_t b) {
    if (!live(a)) return false;
    if (!live(b)) return true;
    return before(a, b);
  };
  std::size_t lines = 0;
  for (std::size_t r = 0; r < runs; ++r) {
    advance(r);
    lines += cursors[r].count;
  }
  std::vector<std::size_t> losers(leaves);
  {
    std::vector<std::size_t> winners(2 * leaves);
    for (std::size_t i = 0; i < leaves; ++i) winners[leaves + i] = i;
    for (std::size_t node = leaves - 1; node >= 1; --node) {
      const std::size_t a = winners[2 * node], b = winners[2 * node + 1];
      const bool first = wins(a, b);
      winners[node] = first ? a : b;
      losers[node] = first ? b : a;
    }
    losers[0] = leaves > 1 ? winners[1] : 0;
  }

  if (kind != SearchKind::content) digests = nullptr;
  if (digests != nullptr) digests->reserve(lines);
  while (live(losers[0])) {
    std::size_t r = losers[0];
    RunCursor& c = cursors[r];
    out.write(c.line);
    if (digests != nullptr) digests->add(keys.contents[r][c.position], keytext(c.line));
    advance(r);
    for (std::size_t node = (r + leaves) / 2; node >= 1; node /= 2)
      if (wins(losers[node], r)) std::swap(losers[node], r);
    losers[0] = r;
  }
  return complete;
}

}  // namespace

std::size_t mergeopenruns = defaultmergeopenruns;

namespace {

// The merge of the list `listname` by a search's key, or by the whole line when `kind` is
// empty.
LONG mergelist(std::optional<SearchKind> kind, PCSZ listname, os2::DigestCache* cache,
               SortDigests* digests) {
  if (digests != nullptr) digests->clear();
  const RunPlan plan = planruns(std::max<LONG>(xfilecnt, 0));
  realmergesize = plan.runsize;
  mergefilecnt = plan.runs;

  workpath allfiles, mrgread, mrgwrite;
  if (getworkpath(allfiles, listname) != 0 || getworkpath(mrgread, wfmrgread) != 0 ||
      getworkpath(mrgwrite, wfmrgwrite) != 0)
    return 1;

  RunKeys keys;
  std::vector<std::size_t> runcounts;
  if (!cutruns(kind, plan, allfiles, cache, keys, runcounts)) return 1;

  if (plan.runs == 1) {
    // Nothing to merge: the one sorted run is the list.
    workpath run0;
    if (!runpath(run0, 0)) return 1;
    copyafile(mrgread, run0);
    copyafile(allfiles, mrgread);
    return 0;
  }

  std::vector<RunCursor> cursors;
  if (!openruns(runcounts, cursors)) return 1;
  // The writers take whole blocks, which pass their buffers by.
  LineWriter write(openfile(mrgwrite, "wb").release(), 64 << 10);
  LineWriter read(openfile(mrgread, "wb").release(), 64 << 10);
  bool complete = false;
  {
    TwinWriter out(write, read);
    complete = mergeruns(kind, cursors, keys, out, digests);
  }
  cursors.clear();

  // Only a complete merge, written whole, replaces the list.
  const bool written = write.close();
  const bool copied = read.close();
  if (!written) noteworkwritefailure(mrgwrite, write.error());
  if (!copied) noteworkwritefailure(mrgread, read.error());
  if (!complete || !written || !copied) {
    if (digests != nullptr) digests->clear();
    return 1;  // ALLFILES.LST keeps its lines
  }
  copyafile(allfiles, mrgwrite);
  return 0;
}

}  // namespace

LONG mergefiles(SearchKind kind, os2::DigestCache* cache, SortDigests* digests) {
  return mergelist(kind, wfallfiles, cache, digests);
}

LONG mergelines(PCSZ listname) { return mergelist(std::nullopt, listname, nullptr, nullptr); }

}  // namespace sortcore
