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
#include <cstring>
#include <memory>
#include <optional>
#include <string>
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

// Derives the run's keys, sorts it and keeps its keys in their sorted order.
void orderrun(std::optional<SearchKind> kind, ULONG run, const RunLines& lines, RunKeys& keys,
              std::vector<std::uint32_t>& order, os2::DigestCache* cache) {
  const std::size_t n = lines.size();
  if (!kind) {
    order = shellorder(
        n, [&](std::uint32_t a, std::uint32_t b) { return lines.line(a) < lines.line(b); }, false);
  } else if (kind == SearchKind::name) {
    std::vector<std::string_view> names(n);
    for (std::size_t i = 0; i < n; ++i) names[i] = namekeyof(keytext(lines.line(i)));
    order = shellorder(
        n, [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; }, false);
  } else if (kind == SearchKind::date) {
    std::vector<std::string> paths(n);
    std::vector<char> wanted(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!namesafile(lines.line(i))) continue;
      paths[i].assign(keytext(lines.line(i)));
      wanted[i] = 1;
    }
    std::vector<DateKey> dates;
    datekeysof(paths, wanted, dates);
    order = shellorder(
        n, [&](std::uint32_t a, std::uint32_t b) { return dates[a] < dates[b]; }, false);
    auto& kept = keys.dates[run];
    kept.resize(n);
    for (std::size_t p = 0; p < n; ++p) kept[p] = dates[order[p]];
  } else {
    std::vector<std::string> paths(n);
    for (std::size_t i = 0; i < n; ++i) paths[i].assign(keytext(lines.line(i)));
    std::vector<ContentKey> contents;
    contentkeysof(paths, contents, cache);
    for (std::size_t i = 0; i < n; ++i)
      if (!namesafile(lines.line(i))) contents[i] = ContentKey{};
    order = shellorder(
        n,
        [&](std::uint32_t a, std::uint32_t b) {
          return comparecontent(contents[a], contents[b]) < 0;
        },
        true);
    auto& kept = keys.contents[run];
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
  std::string_view name;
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

// Cuts ALLFILES.LST into the plan's runs, sorts each into TMRG<run> with its keys kept, and
// leaves the last run in the tables. runcounts[r] is the number of lines of run r. false when
// the list cannot be read or a run file cannot be written. One run at a time: a run read and
// ordered while the one before is written holds two runs at once, which the peak memory of a
// long list's sort would feel.
bool cutruns(std::optional<SearchKind> kind, const RunPlan& plan, PCSZ allfiles,
             os2::DigestCache* cache, RunKeys& keys, std::vector<std::size_t>& runcounts) {
  const auto runs = static_cast<std::size_t>(plan.runs);
  keys.dates.resize(kind == SearchKind::date ? runs : 0);
  keys.contents.resize(kind == SearchKind::content ? runs : 0);
  runcounts.assign(runs, 0);
  FileHandle input = openfile(allfiles, "rb");
  if (!input) return false;
  LineReader reader(input.get());
  RunLines lines;
  std::vector<std::uint32_t> order;
  std::string_view line;
  for (std::size_t run = 0; run < runs; ++run) {
    lines.clear();
    while (static_cast<LONG>(lines.size()) < plan.runsize && reader.next(line)) lines.add(line);
    runcounts[run] = lines.size();
    orderrun(kind, static_cast<ULONG>(run), lines, keys, order, cache);
    if (!writerun(static_cast<ULONG>(run), lines, order)) return false;
    if (run + 1 == runs) keeplastrun(kind, lines, keys, order, static_cast<ULONG>(run));
  }
  return true;
}

// Opens every run file for the merge. Many runs are read a block at a time, each opened for
// its block, so that their number is not bounded by the streams a process may hold open.
bool openruns(const std::vector<std::size_t>& runcounts, std::vector<RunCursor>& cursors) {
  cursors.clear();
  cursors.resize(runcounts.size());
  const std::size_t readbuffer =
      std::clamp<std::size_t>((std::size_t{32} << 20) / cursors.size(), 4096, 1 << 20);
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
               LineWriter& write, LineWriter& read, SortDigests* digests) {
  bool complete = true;
  auto advance = [&](std::size_t r) {
    RunCursor& c = cursors[r];
    if (c.live) ++c.position;
    c.live = c.position < c.count && c.reader->next(c.line);
    if (c.position < c.count && !c.live) complete = false;  // the run file lost lines
    if (c.live && kind == SearchKind::name) c.name = namekeyof(keytext(c.line));
    if (c.live && !kind) c.name = c.line;
  };
  // before(a, b): run a's current line goes out before run b's.
  auto before = [&](std::size_t a, std::size_t b) {
    const RunCursor& x = cursors[a];
    const RunCursor& y = cursors[b];
    if (!kind || kind == SearchKind::name) {
      if (x.name != y.name) return x.name < y.name;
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
  // A binary heap of runs, the next line to go out on top.
  auto after = [&](std::size_t a, std::size_t b) { return before(b, a); };
  std::vector<std::size_t> heap;
  std::size_t lines = 0;
  for (std::size_t r = 0; r < cursors.size(); ++r) {
    advance(r);
    if (cursors[r].live) heap.push_back(r);
    lines += cursors[r].count;
  }
  std::make_heap(heap.begin(), heap.end(), after);

  if (kind != SearchKind::content) digests = nullptr;
  if (digests != nullptr) digests->reserve(lines);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    const std::size_t r = heap.back();
    RunCursor& c = cursors[r];
    write.write(c.line);
    read.write(c.line);
    if (digests != nullptr) digests->add(keys.contents[r][c.position], keytext(c.line));
    advance(r);
    if (c.live)
      std::push_heap(heap.begin(), heap.end(), after);
    else
      heap.pop_back();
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
  LineWriter write(openfile(mrgwrite, "wb").release());
  LineWriter read(openfile(mrgread, "wb").release());
  const bool complete = mergeruns(kind, cursors, keys, write, read, digests);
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
