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
// The runs are cut in sortruns.cpp, the parts planned in sortparts.cpp; here the parts are
// merged and the merged list replaces the list.
#include "pipeline/sort/sortmerge.h"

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
#include <vector>

#include "pipeline/sort/datekeys.h"
#include "pipeline/sort/linefiles.h"
#include "pipeline/sort/shellorder.h"
#include "pipeline/sort/sort.h"
#include "pipeline/sort/sortdigests.h"
#include "pipeline/sort/sortkeys.h"
#include "pipeline/sort/sortparts.h"
#include "pipeline/sort/sortruns.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "threads/chunkedloop.h"
#include "threads/workerpool.h"

namespace {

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

namespace {

// Opens the part's runs for the merge, each at the part's first line. Many run files are read
// a block at a time, each opened for its block, so that their number is not bounded by the
// streams a process may hold open.
bool openPart(const MergePart& part, std::size_t readers, std::size_t openruns,
              std::vector<RunCursor>& cursors) {
  cursors.clear();
  cursors.resize(part.first.size());
  // A few reads per run file are enough; larger buffers only add to the peak memory.
  const std::size_t readbuffer =
      std::clamp<std::size_t>((std::size_t{8} << 20) / readers, 4096, 256 << 10);
  const bool openperblock = readers > openruns;
  for (std::size_t r = 0; r < cursors.size(); ++r) {
    RunCursor& cursor = cursors[r];
    cursor.position = part.first[r];
    cursor.count = part.end[r];
    if (cursor.position == cursor.count) continue;  // nothing of this run in the part
    WorkPath path;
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

void preparePart(const MergePart& part, std::size_t readers, std::size_t openruns,
                 std::size_t blocksize, MergeOutput& write, MergeOutput& read, PartMerge& merge) {
  merge.opened = openPart(part, readers, openruns, merge.cursors);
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

// The merge of the list `listname` by a search's key, or by the whole line when `kind` is
// empty.
LONG mergelist(std::optional<SearchKind> kind, PCSZ listname, os2::DigestCache* cache,
               SortDigests* digests, RunTables& tables, std::size_t openruns,
               ContentKeysAhead* ahead) {
  if (digests != nullptr) digests->clear();
  const RunPlan plan = planruns(std::max<LONG>(xfilecnt, 0));
  realmergesize = plan.runsize;
  mergefilecnt = plan.runs;

  WorkPath allfiles, mrgread, mrgwrite;
  if (getworkpath(allfiles, listname) != 0 || getworkpath(mrgread, kWfMrgread) != 0 ||
      getworkpath(mrgwrite, kWfMrgwrite) != 0)
    return 1;

  RunKeys keys;
  std::vector<std::size_t> runcounts;
  SortDigests* const opened =
      kind == SearchKind::content && digests != nullptr && digests->keepsOpened() ? digests
                                                                                  : nullptr;
  if (!cutruns(kind, plan, allfiles, cache, keys, runcounts, tables, opened, ahead)) return 1;

  if (plan.runs == 1) {
    // Nothing to merge: the one sorted run is the list.
    WorkPath run0;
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
    preparePart(parts[k], readers, openruns, blocksize, write, read, merges[k]);
  std::vector<char> complete(parts.size(), 0);
  {
    // A thread for each part, this one among them.
    WorkerPool merging(std::max<std::size_t>(parts.size(), 1) - 1);
    runchunks(merging, parts.size(), 1, [&](IndexChunks& chunks) {
      chunks.each([&](std::size_t k) {
        complete[k] = mergePart(kind, parts[k], merges[k], keys, write, read, digests);
      });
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

LONG mergefiles(SearchKind kind, RunTables& tables, os2::DigestCache* cache, SortDigests* digests,
                std::size_t openruns, ContentKeysAhead* ahead) {
  return mergelist(kind, kWfAllfiles, cache, digests, tables, openruns, ahead);
}

LONG mergelines(PCSZ listname, RunTables& tables) {
  return mergelist(std::nullopt, listname, nullptr, nullptr, tables, kDefaultMergeOpenRuns,
                   nullptr);
}
