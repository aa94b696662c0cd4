// The second phase of the external merge: the sorted runs cut into parts of the key range,
// each holding every line of its keys, so that the parts merged one after another, or at once
// on threads of their own, are the whole merge.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "pipeline/sort/searchkind.h"
#include "pipeline/sort/sortruns.h"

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

// Cuts the runs into `wanted` parts (fewer when keys repeat) at keys spread evenly over the
// marked lines; false when a run file cannot be read.
bool planParts(std::optional<SearchKind> kind, const RunKeys& keys,
               const std::vector<std::size_t>& runcounts, std::size_t wanted,
               std::vector<MergePart>& parts);

// Parts of the key range merged at once, each on a thread of its own with one more that writes
// it: a few, since each holds its read buffers and blocks, and as many on every machine, so
// that the parts are cut the same everywhere.
std::size_t mergeParts(std::size_t runs);
