// Cutting the sorted runs into parts of the key range at the marks of their run files.
#include "pipeline/sort/sortparts.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "pipeline/sort/linefiles.h"
#include "pipeline/sort/sortkeys.h"
#include "scan/work/workfiles.h"

namespace {

// Reads run `run` from byte `from` on, a line at a time, while `more(line)` says so and at most
// `limit` lines; `lines` and `bytes` tell how far it went. false when the file cannot be read.
template <class More>
bool scanRun(ULONG run, long from, std::size_t limit, More more, std::size_t& lines, long& bytes) {
  lines = 0;
  bytes = 0;
  WorkPath path;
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
    mark = *position / kMarkStep;
    if (!scanRun(
            run, marks.offsets[mark], *position - mark * kMarkStep,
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
            run, marks.offsets[mark], count - mark * kMarkStep,
            [&](std::string_view text) { return mergeName(kind, text) < name; }, scanned, bytes))
      return false;
  }
  line = mark * kMarkStep + scanned;
  byte = marks.offsets[mark] + bytes;
  return true;
}

}  // namespace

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
      return keys.dates[a.first][a.second * kMarkStep] < keys.dates[b.first][b.second * kMarkStep];
    if (kind == SearchKind::content)
      return comparecontent(keys.contents[a.first][a.second * kMarkStep],
                            keys.contents[b.first][b.second * kMarkStep]) < 0;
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
            std::lower_bound(run.begin(), run.end(), keys.dates[splitrun][splitmark * kMarkStep]) -
            run.begin());
      } else if (kind == SearchKind::content) {
        const auto& run = keys.contents[r];
        const ContentKey& split = keys.contents[splitrun][splitmark * kMarkStep];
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

std::size_t mergeParts(std::size_t runs) { return std::clamp<std::size_t>(runs - 1, 1, 6); }
