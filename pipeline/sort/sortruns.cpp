// Cutting a long list into sorted runs: each run read, its keys taken, sorted on worker threads
// and written to its run file in run order.
#include "pipeline/sort/sortruns.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/sort/datekeys.h"
#include "pipeline/sort/keysahead.h"
#include "pipeline/sort/linefiles.h"
#include "pipeline/sort/shellorder.h"
#include "pipeline/sort/sort.h"
#include "pipeline/sort/sortkeys.h"
#include "pipeline/sort/sortmerge.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "threads/workerpool.h"

// The key the merge compares lines by, by name and by whole lines.
std::string_view mergeName(std::optional<SearchKind> kind, std::string_view line) {
  return kind ? namekeyof(keytext(line)) : line;
}

bool runpath(WorkPath& path, ULONG run) {
  WorkName name;
  tmrgname(name, run);
  return getworkpath(path, name) == 0;
}

RunPlan planruns(LONG lines) {
  RunPlan plan;
  plan.runs = lines / MERGESIZE + 1;
  if (lines % MERGESIZE == 1) {
    plan.runsize = MERGESIZE - 1;
    plan.runs = lines / (MERGESIZE - 1) + 1;
  }
  return plan;
}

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
  // Lines back to back, `at` where each begins among them.
  void add(std::string_view lines, const std::vector<std::size_t>& at) {
    for (const std::size_t start : at) starts.push_back(text.size() + start);
    text.append(lines);
  }
};

// One run on its way from the list to its run file: its lines in list order, their keys by
// date or content (taken on the reading thread, in list order), and its sorted order.
struct RunSlot {
  ULONG run = 0;
  RunLines lines;
  std::vector<std::string> paths;  // by date and content, the text of each line
  std::vector<DateKey> dates;
  std::vector<ContentKey> contents;
  std::vector<std::uint32_t> order;
};

// By date, takes each file's last write, the queries on all cores.
void takeDates(RunSlot& slot) {
  const RunLines& lines = slot.lines;
  const std::size_t n = lines.size();
  std::vector<std::string>& paths = slot.paths;
  paths.resize(n);
  std::vector<char> wanted(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!namesafile(lines.line(i))) continue;
    paths[i].assign(keytext(lines.line(i)));
    wanted[i] = 1;
  }
  datekeysof(paths, wanted, slot.dates);
}

// Sorts the run and keeps its date or content keys in their sorted order.
void orderrun(std::optional<SearchKind> kind, RunSlot& slot, RunKeys& keys) {
  const RunLines& lines = slot.lines;
  const std::size_t n = lines.size();
  std::vector<std::uint32_t>& order = slot.order;
  if (!kind || kind == SearchKind::name) {
    std::vector<ByteKey> names(n);
    for (std::size_t i = 0; i < n; ++i) names[i] = ByteKey(mergeName(kind, lines.line(i)));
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

// Writes the ordered run to TMRG<run> and marks it; false when the run file cannot be written.
bool writerun(std::optional<SearchKind> kind, ULONG run, const RunLines& lines,
              const std::vector<std::uint32_t>& order, RunMarks& marks) {
  WorkPath path;
  if (!runpath(path, run)) return false;
  LineWriter writer(openfile(path, "wb").release());
  marks = RunMarks{};
  for (std::size_t p = 0; p < order.size(); ++p) {
    const std::string_view line = lines.line(order[p]);
    if (p % kMarkStep == 0) {
      marks.offsets.push_back(marks.bytes);
      if (kind != SearchKind::date && kind != SearchKind::content)
        marks.names.emplace_back(mergeName(kind, line));
    }
    writer.write(line);
    marks.bytes += static_cast<long>(line.size());
  }
  if (writer.close()) return true;
  noteworkwritefailure(path, writer.error());
  return false;
}

// Leaves the last run in the tables, sorted, as an in-memory sort of it would.
void keeplastrun(std::optional<SearchKind> kind, const RunLines& lines, const RunKeys& keys,
                 const std::vector<std::uint32_t>& order, ULONG run, RunTables& tables) {
  tables.clearlines();
  const LONG n = static_cast<LONG>(std::min<std::size_t>(lines.size(), MERGESIZE));
  for (LONG p = 0; p < n; ++p) {
    const std::string_view line = lines.line(order[p]);
    tables.setline(p, line);
    tables.setnamekey(p, std::string(keytext(line)).c_str());
    if (kind == SearchKind::date) {
      tables.setdatekey(p, keys.dates[run][p]);
    } else if (kind == SearchKind::content) {
      tables.setcontentkey(p, keys.contents[run][p]);
    }
  }
  tables.setcount(n);
}

// Sorts runs on worker threads while the reading thread reads the next ones, and writes them
// in run order, each only once every run before it is written, so that a run file that cannot
// be written leaves the same files behind as one run after another would. The slots bound the
// runs held at once; the last run's slot is kept for the tables.
class RunPipeline {
 public:
  RunPipeline(std::optional<SearchKind> kind, RunKeys& keys, std::size_t runs, std::size_t workers,
              std::size_t slots)
      : kind_(kind), keys_(keys), lastrun_(runs - 1), workers_(workers) {
    slots_.resize(slots);
    for (RunSlot& slot : slots_) free_.push_back(&slot);
    // Each worker sorts runs until the pipeline goes. Should one fail, the run it holds would
    // never be written and finish() would wait for ever: the program ends instead, as on a
    // thread of its own.
    workers_.start([this]() noexcept { work(); });
  }
  RunPipeline(const RunPipeline&) = delete;
  RunPipeline& operator=(const RunPipeline&) = delete;
  ~RunPipeline() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }  // the workers finish what is queued and end their run as the pool goes

  // A slot to read the next run into, once one is free; nullptr once a run file failed.
  RunSlot* freeSlot() {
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
      const bool written =
          !skip && writerun(kind_, slot->run, slot->lines, slot->order, keys_.marks[slot->run]);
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
  WorkerPool workers_;  // last, so that they are done before the rest goes
};

// Threads that sort runs, and the runs held at once: by name and whole line sorting is all the
// work, so several runs are sorted at once; by date and content reading the keys is, and one
// thread sorts and writes a run while the next one's keys are read (by content, two next ones,
// so that the key pool has the next batch at hand whenever one ends).
struct RunThreads {
  std::size_t sorters = 1;
  std::size_t slots = 2;
};

RunThreads runThreads(std::optional<SearchKind> kind, std::size_t runs) {
  if (kind == SearchKind::date) return {1, 2};
  if (kind == SearchKind::content) return {1, 3};
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  const std::size_t sorters = std::min<std::size_t>({cores - 1, 6, runs});
  return {sorters, sorters + 1};
}

}  // namespace

// Cuts ALLFILES.LST into the plan's runs, sorts each into TMRG<run> with its keys kept, and
// leaves the last run in the tables. runcounts[r] is the number of lines of run r. false when
// the list cannot be read or a run file cannot be written. A few runs at a time: each one held
// counts in the peak memory of a long list's sort.
bool cutruns(std::optional<SearchKind> kind, const RunPlan& plan, PCSZ allfiles,
             os2::DigestCache* cache, RunKeys& keys, std::vector<std::size_t>& runcounts,
             RunTables& tables, SortDigests* opened, ContentKeysAhead* ahead) {
  const auto runs = static_cast<std::size_t>(plan.runs);
  keys.dates.resize(kind == SearchKind::date ? runs : 0);
  keys.contents.resize(kind == SearchKind::content ? runs : 0);
  keys.marks.assign(runs, RunMarks{});
  runcounts.assign(runs, 0);
  FileHandle input = openfile(allfiles, "rb");
  if (!input) return false;
  LineReader reader(input.get());
  const RunThreads threads = runThreads(kind, runs);
  RunPipeline pipeline(kind, keys, runs, threads.sorters, threads.slots);
  // By content the keys of the next runs are read while a run's last files still are.
  std::optional<ContentKeyPool> keypool;
  if (kind == SearchKind::content) keypool.emplace(cache, opened);
  std::vector<std::size_t> starts;
  const auto runsize = static_cast<std::size_t>(plan.runsize);
  std::size_t firstline = 0;  // the list's line of the run's first
  for (std::size_t run = 0; run < runs; ++run) {
    RunSlot* slot = pipeline.freeSlot();
    if (slot == nullptr) break;  // a run file failed; the runs after it are not written
    slot->run = static_cast<ULONG>(run);
    slot->lines.clear();
    while (slot->lines.size() < runsize) {
      const std::string_view lines = reader.nextLines(runsize - slot->lines.size(), starts);
      if (lines.empty()) break;
      slot->lines.add(lines, starts);
    }
    const std::size_t n = slot->lines.size();
    runcounts[run] = n;
    if (keypool) {
      slot->paths.resize(n);
      for (std::size_t i = 0; i < n; ++i) slot->paths[i].assign(keytext(slot->lines.line(i)));
      const std::size_t taken =
          ahead != nullptr ? ahead->take(firstline, slot->paths, slot->contents) : 0;
      // Past what was read ahead the run's own pool reads the rest: the other lets go of its
      // threads and their buffers.
      if (ahead != nullptr && taken < n) {
        ahead->stop();
        ahead = nullptr;
      }
      keypool->submit(
          slot->paths, slot->contents, [&pipeline, slot] { pipeline.submit(slot); }, taken);
    } else {
      if (kind == SearchKind::date) takeDates(*slot);
      pipeline.submit(slot);
    }
    firstline += n;
  }
  if (keypool) keypool->wait();
  if (!pipeline.finish()) return false;
  const RunSlot& last = pipeline.last();
  keeplastrun(kind, last.lines, keys, last.order, last.run, tables);
  return true;
}
