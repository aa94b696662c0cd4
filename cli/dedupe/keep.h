// Which file of a group is kept: the --keep rules, tried in order until one file is left.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/dedupe/groups.h"

namespace dedupe {

struct KeepRule {
  enum Kind { first, newest, oldest, shortestPath, longestPath, pathGlob };
  Kind kind = first;
  std::string glob;  // pathGlob: the pattern
};

// "first", "newest", "oldest", "shortest-path", "longest-path" or "path=GLOB".
std::optional<KeepRule> parseKeepRule(std::string_view text);

// The index of the file to keep. Each rule keeps, of the files still in the running, those it
// prefers (a rule that prefers none of them, such as a pattern that matches none, leaves them
// all); when more than one is left after the last rule, the first of them is kept. newest and
// oldest look only at files whose last write is known.
std::size_t chooseKept(const Group& group, const std::vector<KeepRule>& rules);

// Shell-style pattern over the whole path: * any run of bytes (slashes included), ? one byte,
// [abc], [a-z] and [!abc] one byte of a set, a backslash takes the next byte as it is.
bool globMatches(std::string_view pattern, std::string_view text);

}  // namespace dedupe
