// The external merge of ALLFILES.LST for lists of MERGESIZE lines or more.
//
// The list is cut into runs of realmergesize lines; each run is sorted in memory and left
// sorted in TMRG<n>. The runs are then merged in one k-way pass into MRGWRITE.LST and
// MRGREAD.LST, which is what merging them one after another into an accumulated list gives:
// each step of such a merge takes, of two equal keys, the accumulated line first (by name and
// content) or the new run's line first (by date), so equal keys end up ordered by run, lowest
// run first (name, content) or highest run first (date), and in run order within a run.
// That pass is carried out in parts of the key range at once, each part holding every line of
// its keys, so that the parts one after another are the whole pass.
// Keys are derived once per line and carried along: a run's keys stay in memory in sorted
// order, the lines themselves stream through the run files. Only a complete merge is copied
// over ALLFILES.LST.
#include "pipeline/sortmerge.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/datekeys.h"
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
  // Lines back to back, `at` where each begins among them.
  void add(std::string_view lines, const std::vector<std::size_t>& at) {
    for (const std::size_t start : at) starts.push_back(text.size() + start);
    text.append(lines);
  }
};

// Where a run file's lines begin, for every markStep-th line in sorted order, and by name and
// whole lines that line's key: what the merge cuts the runs by, to merge parts of the key range
// on threads of their own.
constexpr std::size_t markStep = 64;
struct RunMarks {
  std::vector<long> offsets;       // offsets[j]: where line j * markStep begins
  std::vector<std::string> names;  // names[j]: its name or whole line
  long bytes = 0;                  // the size of the run file
};

// The keys of every run, each run's in its sorted order, and the marks of every run file.
struct RunKeys {
  std::vector<std::vector<DateKey>> dates;
  std::vector<std::vector<ContentKey>> contents;
  std::vector<RunMarks> marks;
};

// The key the merge compares lines by, by name and by whole lines.
std::string_view mergeName(std::optional<SearchKind> kind, std::string_view line) {
  return kind ? namekeyof(keytext(line)) : line;
}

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
  workpath path;
  if (!runpath(path, run)) return false;
  LineWriter writer(openfile(path, "wb").release());
  marks = RunMarks{};
  for (std::size_t p = 0; p < order.size(); ++p) {
    const std::string_view line = lines.line(order[p]);
    if (p % markStep == 0) {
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

// One run file being read during the merge, with its current line and key.
struct RunCursor {
  FileHandle file;
  std::unique_ptr<LineReader> reader;
  std::string_view line;
  ByteKey name;              // by name the file name, by whole lines the line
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

RunThreads runThreads(std::optional<SearchKind> kind, std::size_t runs) {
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
             os2::DigestCache* cache, RunKeys& keys, std::vector<std::size_t>& runcounts,
             RunTables& tables) {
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
  if (kind == SearchKind::content) keypool.emplace(cache);
  std::vector<std::size_t> starts;
  const auto runsize = static_cast<std::size_t>(plan.runsize);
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
      keypool->submit(slot->paths, slot->contents, [&pipeline, slot] { pipeline.submit(slot); });
    } else {
      if (kind == SearchKind::date) takeDates(*slot);
      pipeline.submit(slot);
    }
  }
  if (keypool) keypool->wait();
  if (!pipeline.finish()) return false;
  const RunSlot& last = pipeline.last();
  keeplastrun(kind, last.lines, keys, last.order, last.run, tables);
  return true;
}

// Merges the cursors' runs into `out`, which is what merging them one after another into an
// accumulated list gives; by content `digests` (when given) receives each line's digest in the
// merged order, from place `firstline` on. false when a run file gave fewer lines than it was
// written with.
bool mergeruns(std::optional<SearchKind> kind, std::vector<RunCursor>& cursors, const RunKeys& keys,
               TwinWriter& out, SortDigests* digests, std::size_t firstline) {
  bool complete = true;
  auto advance = [&](std::size_t r) {
    RunCursor& c = cursors[r];
    if (c.live) ++c.position;
    c.live = c.position < c.count && c.reader->next(c.line);
    if (c.position < c.count && !c.live) complete = false;  // the run file lost lines
    if (c.live && kind != SearchKind::date && kind != SearchKind::content)
      c.name = ByteKey(mergeName(kind, c.line));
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
  for (std::size_t r = 0; r < runs; ++r) advance(r);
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
  std::size_t outline = firstline;
  while (live(losers[0])) {
    std::size_t r = losers[0];
    RunCursor& c = cursors[r];
    out.write(c.line);
    if (digests != nullptr) digests->set(outline++, keys.contents[r][c.position], keytext(c.line));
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

// One part of the merge: from each run r the lines [first[r], end[r]), which begin at byte
// begin[r] of its run file. Their keys lie between two splitting keys, equal keys all in one
// part, so that the parts merged one after another are the whole merge; they go out at byte
// outbyte and line outline of the merged list.
struct MergePart {
  std::vector<std::size_t> first, end;
  std::vector<long> begin;
  long outbyte = 0;
  std::size_t outline = 0;
};

// Reads run `run` from byte `from` on, a line at a time, while `more(line)` says so and at most
// `limit` lines; `lines` and `bytes` tell how far it went. false when the file cannot be read.
template <class More>
bool scanRun(ULONG run, long from, std::size_t limit, More more, std::size_t& lines, long& bytes) {
  lines = 0;
  bytes = 0;
  workpath path;
  if (!runpath(path, run)) return false;
  FileHandle file = openfile(path, "rb");
  if (!file || std::fseek(file.get(), from, SEEK_SET) != 0) return false;
  LineReader reader(file.get(), 8192);
  std::string_view line;
  while (lines < limit && reader.next(line) && more(line)) {
    ++lines;
    bytes += static_cast<long>(line.size());
  }
  return true;
}

// Where a run is cut so that the lines before the cut are those before `position` in sorted
// order, by name and whole lines those whose key orders before `name`; false when the run file
// cannot be read.
bool cutRun(std::optional<SearchKind> kind, const RunKeys& keys, ULONG run, std::size_t count,
            std::optional<std::size_t> position, std::string_view name, std::size_t& line,
            long& byte) {
  const RunMarks& marks = keys.marks[run];
  std::size_t mark = 0, scanned = 0;
  long bytes = 0;
  if (position) {
    if (*position >= count) {
      line = count;
      byte = marks.bytes;
      return true;
    }
    mark = *position / markStep;
    if (!scanRun(
            run, marks.offsets[mark], *position - mark * markStep,
            [](std::string_view) { return true; }, scanned, bytes))
      return false;
  } else {
    // The last mark before the cut, whose key orders before `name`; the cut lies before the
    // next mark.
    const auto after = std::lower_bound(marks.names.begin(), marks.names.end(), name);
    if (after == marks.names.begin()) {
      line = 0;
      byte = 0;
      return true;
    }
    mark = static_cast<std::size_t>(after - marks.names.begin()) - 1;
    if (!scanRun(
            run, marks.offsets[mark], count - mark * markStep,
            [&](std::string_view text) { return mergeName(kind, text) < name; }, scanned, bytes))
      return false;
  }
  line = mark * markStep + scanned;
  byte = marks.offsets[mark] + bytes;
  return true;
}

// Cuts the runs into `wanted` parts (fewer when keys repeat) at keys spread evenly over the
// marked lines; false when a run file cannot be read.
bool planParts(std::optional<SearchKind> kind, const RunKeys& keys,
               const std::vector<std::size_t>& runcounts, std::size_t wanted,
               std::vector<MergePart>& parts) {
  const std::size_t runs = runcounts.size();
  // Every marked line as (run, mark), in key order.
  std::vector<std::pair<std::size_t, std::size_t>> marked;
  for (std::size_t r = 0; r < runs; ++r)
    for (std::size_t j = 0; j < keys.marks[r].offsets.size(); ++j) marked.emplace_back(r, j);
  auto keyless = [&](const std::pair<std::size_t, std::size_t>& a,
                     const std::pair<std::size_t, std::size_t>& b) {
    if (kind == SearchKind::date)
      return keys.dates[a.first][a.second * markStep] < keys.dates[b.first][b.second * markStep];
    if (kind == SearchKind::content)
      return comparecontent(keys.contents[a.first][a.second * markStep],
                            keys.contents[b.first][b.second * markStep]) < 0;
    return keys.marks[a.first].names[a.second] < keys.marks[b.first].names[b.second];
  };
  std::sort(marked.begin(), marked.end(), keyless);
  std::vector<std::pair<std::size_t, std::size_t>> splits;
  for (std::size_t i = 1; i < wanted; ++i) {
    const auto& split = marked[i * marked.size() / wanted];
    if (splits.empty() || keyless(splits.back(), split)) splits.push_back(split);
  }

  // The cuts: before the first line, at each splitting key, after the last line.
  std::vector<std::vector<std::size_t>> lines(splits.size() + 2, std::vector<std::size_t>(runs));
  std::vector<std::vector<long>> bytes(splits.size() + 2, std::vector<long>(runs));
  for (std::size_t r = 0; r < runs; ++r) {
    lines.back()[r] = runcounts[r];
    bytes.back()[r] = keys.marks[r].bytes;
  }
  for (std::size_t k = 0; k < splits.size(); ++k) {
    const auto [splitrun, splitmark] = splits[k];
    for (std::size_t r = 0; r < runs; ++r) {
      std::optional<std::size_t> position;
      std::string_view name;
      if (kind == SearchKind::date) {
        const auto& run = keys.dates[r];
        position = static_cast<std::size_t>(
            std::lower_bound(run.begin(), run.end(), keys.dates[splitrun][splitmark * markStep]) -
            run.begin());
      } else if (kind == SearchKind::content) {
        const auto& run = keys.contents[r];
        const ContentKey& split = keys.contents[splitrun][splitmark * markStep];
        position =
            static_cast<std::size_t>(std::lower_bound(run.begin(), run.end(), split,
                                                      [](const ContentKey& a, const ContentKey& b) {
                                                        return comparecontent(a, b) < 0;
                                                      }) -
                                     run.begin());
      } else {
        name = keys.marks[splitrun].names[splitmark];
      }
      if (!cutRun(kind, keys, static_cast<ULONG>(r), runcounts[r], position, name, lines[k + 1][r],
                  bytes[k + 1][r]))
        return false;
    }
  }

  parts.assign(splits.size() + 1, MergePart{});
  long outbyte = 0;
  std::size_t outline = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    MergePart& part = parts[k];
    part.first = lines[k];
    part.end = lines[k + 1];
    part.begin = bytes[k];
    part.outbyte = outbyte;
    part.outline = outline;
    for (std::size_t r = 0; r < runs; ++r) {
      outbyte += bytes[k + 1][r] - bytes[k][r];
      outline += lines[k + 1][r] - lines[k][r];
    }
  }
  return true;
}

// Opens the part's runs for the merge, each at the part's first line. Many run files are read
// a block at a time, each opened for its block, so that their number is not bounded by the
// streams a process may hold open.
bool openPart(const MergePart& part, std::size_t readers, std::vector<RunCursor>& cursors) {
  cursors.clear();
  cursors.resize(part.first.size());
  // A few reads per run file are enough; larger buffers only add to the peak memory.
  const std::size_t readbuffer =
      std::clamp<std::size_t>((std::size_t{8} << 20) / readers, 4096, 256 << 10);
  const bool openperblock = readers > mergeopenruns;
  for (std::size_t r = 0; r < cursors.size(); ++r) {
    RunCursor& cursor = cursors[r];
    cursor.position = part.first[r];
    cursor.count = part.end[r];
    if (cursor.position == cursor.count) continue;  // nothing of this run in the part
    workpath path;
    if (!runpath(path, static_cast<ULONG>(r))) return false;
    if (openperblock) {
      cursor.reader = std::make_unique<LineReader>(
          path, std::min<std::size_t>(readbuffer, 64 << 10), part.begin[r]);
      if (!cursor.reader->opened()) return false;
    } else {
      cursor.file = openfile(path, "rb");
      if (!cursor.file || std::fseek(cursor.file.get(), part.begin[r], SEEK_SET) != 0) return false;
      cursor.reader = std::make_unique<LineReader>(cursor.file.get(), readbuffer);
    }
  }
  return true;
}

// A merged list being written by the parts: each part writes its own stretch of it.
struct MergeOutput {
  const char* path = nullptr;
  bool created = false;
  std::mutex mutex;
  int error = 0;  // the first failure's errno
  bool failed = false;
  void fail(int why) {
    std::lock_guard lock(mutex);
    if (!failed) error = why;
    failed = true;
  }
};

// A part's stretch of a merged list, opened at its first byte.
FileHandle openStretch(MergeOutput& output, long at) {
  if (!output.created) return nullptr;
  FileHandle file = openfile(output.path, "r+b");
  if (!file) {
    output.fail(errno);
    return nullptr;
  }
  if (std::fseek(file.get(), at, SEEK_SET) != 0) {
    output.fail(errno);
    return nullptr;
  }
  return file;
}

// One part's merge: its cursors on the runs and its writers, made on the thread that starts the
// parts, so that their buffers come from the memory the cutting of the runs gave back rather
// than from memory of the parts' threads' own.
struct PartMerge {
  std::vector<RunCursor> cursors;
  bool opened = false;
  std::unique_ptr<LineWriter> first, second;
  std::unique_ptr<TwinWriter> out;
};

void preparePart(const MergePart& part, std::size_t readers, std::size_t blocksize,
                 MergeOutput& write, MergeOutput& read, PartMerge& merge) {
  merge.opened = openPart(part, readers, merge.cursors);
  // The writers take whole blocks, which pass their buffers by.
  merge.first = std::make_unique<LineWriter>(openStretch(write, part.outbyte).release(), 64 << 10);
  merge.second = std::make_unique<LineWriter>(openStretch(read, part.outbyte).release(), 64 << 10);
  merge.out = std::make_unique<TwinWriter>(*merge.first, *merge.second, blocksize);
}

// Merges one part into its stretches of both lists; false when a run file gave fewer lines.
bool mergePart(std::optional<SearchKind> kind, const MergePart& part, PartMerge& merge,
               const RunKeys& keys, MergeOutput& write, MergeOutput& read, SortDigests* digests) {
  const bool complete =
      merge.opened && mergeruns(kind, merge.cursors, keys, *merge.out, digests, part.outline);
  merge.out.reset();  // every block handed to the writers
  merge.cursors.clear();
  if (!merge.first->close() && write.created) write.fail(merge.first->error());
  if (!merge.second->close() && read.created) read.fail(merge.second->error());
  return complete;
}

// Creates the merged list empty, for the parts to fill; false (the failure noted) when it
// cannot be.
bool createOutput(MergeOutput& output) {
  LineWriter writer(openfile(output.path, "wb").release());
  output.created = writer.close();
  if (!output.created) output.fail(writer.error());
  return output.created;
}

// Parts of the key range merged at once, each on a thread of its own with one more that writes
// it: a few, since each holds its read buffers and blocks, and as many on every machine, so
// that the parts are cut the same everywhere.
std::size_t mergeParts(std::size_t runs) { return std::clamp<std::size_t>(runs - 1, 1, 6); }

// The merge of the list `listname` by a search's key, or by the whole line when `kind` is
// empty.
LONG mergelist(std::optional<SearchKind> kind, PCSZ listname, os2::DigestCache* cache,
               SortDigests* digests, RunTables& tables) {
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
  if (!cutruns(kind, plan, allfiles, cache, keys, runcounts, tables)) return 1;

  if (plan.runs == 1) {
    // Nothing to merge: the one sorted run is the list.
    workpath run0;
    if (!runpath(run0, 0)) return 1;
    copyafile(mrgread, run0);
    copyOverFile(allfiles, mrgread);
    return 0;
  }

  std::vector<MergePart> parts;
  if (!planParts(kind, keys, runcounts, mergeParts(runcounts.size()), parts)) return 1;
  std::size_t lines = 0;
  for (const std::size_t count : runcounts) lines += count;
  if (kind != SearchKind::content) digests = nullptr;
  if (digests != nullptr) digests->resize(lines);

  MergeOutput write, read;
  write.path = mrgwrite;
  read.path = mrgread;
  createOutput(write);
  createOutput(read);
  const std::size_t readers = parts.size() * runcounts.size();
  const std::size_t blocksize = std::max<std::size_t>((512 << 10) / parts.size(), 64 << 10);
  std::vector<PartMerge> merges(parts.size());
  for (std::size_t k = 0; k < parts.size(); ++k)
    preparePart(parts[k], readers, blocksize, write, read, merges[k]);
  std::vector<char> complete(parts.size(), 0);
  {
    std::vector<std::jthread> merging;
    merging.reserve(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k)
      merging.emplace_back([&, k] {
        complete[k] = mergePart(kind, parts[k], merges[k], keys, write, read, digests);
      });
  }  // every part merged here
  merges.clear();

  // Only a complete merge, written whole, replaces the list.
  if (write.failed) noteworkwritefailure(mrgwrite, write.error);
  if (read.failed) noteworkwritefailure(mrgread, read.error);
  const bool whole = std::all_of(complete.begin(), complete.end(), [](char c) { return c != 0; });
  if (!whole || write.failed || read.failed) {
    if (digests != nullptr) digests->clear();
    return 1;  // ALLFILES.LST keeps its lines
  }
  // A searched list is on the disk at this length already (the scan made it durable), so it
  // is written over in place.
  copyOverFile(allfiles, mrgwrite);
  return 0;
}

}  // namespace

LONG mergefiles(SearchKind kind, RunTables& tables, os2::DigestCache* cache, SortDigests* digests) {
  return mergelist(kind, wfallfiles, cache, digests, tables);
}

LONG mergelines(PCSZ listname, RunTables& tables) {
  return mergelist(std::nullopt, listname, nullptr, nullptr, tables);
}

}  // namespace sortcore
