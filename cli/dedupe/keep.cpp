/*
 * Picks the file of a group to keep by narrowing a list of indexes rule after rule. chooseKept
 * starts with every index, and keepBest reduces the list to the files a rule likes best, ties
 * included, or leaves it alone when the rule applies to none. The list keeps the group's order, so
 * the first index left is the earliest file still in the running. globMatches serves the path
 * rule, with setMatches for bracketed sets.
 */
#include "cli/dedupe/keep.h"

#include <algorithm>
#include <functional>

#include "os2/dos/dedupeactions.h"

namespace dedupe {

namespace {

// The set at pattern[at] (just after '['); advances `at` past its ']'. nullopt when the
// pattern has no closing bracket, so that the '[' is taken as it is.
std::optional<bool> setMatches(std::string_view pattern, std::size_t& at, char c) {
  std::size_t i = at;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool matched = false;
  bool firstInSet = true;
  // A ] in first place is a member of the set, not its end, so []a] matches ] or a, and [!]] any
  // byte but ].
  while (i < pattern.size() && (pattern[i] != ']' || firstInSet)) {
    firstInSet = false;
    char low = pattern[i];
    if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
    char high = low;
    // A - just before the closing ] makes no range: in [a-] low is a, then - is taken as a member
    // of its own.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      i += 2;
    }
    const auto u = static_cast<unsigned char>(c);
    // Compared as unsigned, so bytes above 127 sort after ASCII where char is signed.
    if (u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high))
      matched = true;
    ++i;
  }
  if (i >= pattern.size()) return std::nullopt;
  at = i + 1;
  return matched != negated;
}

// Keeps of `running` those for which `better` finds no better one.
void keepBest(const Group& group, std::vector<std::size_t>& running,
              const std::function<bool(const GroupFile&)>& counts,
              const std::function<bool(const GroupFile&, const GroupFile&)>& better) {
  std::vector<std::size_t> counted;
  for (const std::size_t i : running)
    if (counts(group[i])) counted.push_back(i);
  if (counted.empty()) return;
  std::size_t best = counted.front();
  for (const std::size_t i : counted)
    if (better(group[i], group[best])) best = i;
  std::vector<std::size_t> kept;
  // Files equal to the best stay: with shortest-path, lengths 9, 5 and 5 leave the second and
  // third for the next rule to choose between.
  for (const std::size_t i : counted)
    if (!better(group[best], group[i])) kept.push_back(i);
  running = std::move(kept);
}

}  // namespace

bool globMatches(std::string_view pattern, std::string_view text) {
  // Iterative with one remembered star: linear back-tracking, no recursion.
  std::size_t p = 0, t = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        starP = p++;
        starT = t;
        continue;
      }
      if (c == '?') {
        ++p;
        ++t;
        continue;
      }
      if (c == '[') {
        std::size_t at = p + 1;
        if (const auto inSet = setMatches(pattern, at, text[t])) {
          if (*inSet) {
            p = at;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else {
        const bool escaped = c == '\\' && p + 1 < pattern.size();
        const char literal = escaped ? pattern[p + 1] : c;
        if (literal == text[t]) {
          p += escaped ? 2 : 1;
          ++t;
          continue;
        }
      }
    }
    // A mismatch, or text left after the pattern's end, goes back to the last star and lets it
    // take one byte more. With *b on abb, the star first takes a and b matches, but a b is left
    // over, so the star takes ab and the last b matches.
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match the empty rest; anything else left means the text ended too early.
  return p == pattern.size();
}

std::optional<KeepRule> parseKeepRule(std::string_view text) {
  if (text == "first") return KeepRule{KeepRule::first, {}};
  if (text == "newest") return KeepRule{KeepRule::newest, {}};
  if (text == "oldest") return KeepRule{KeepRule::oldest, {}};
  if (text == "shortest-path") return KeepRule{KeepRule::shortestPath, {}};
  if (text == "longest-path") return KeepRule{KeepRule::longestPath, {}};
  if (text.substr(0, 5) == "path=" && text.size() > 5)
    return KeepRule{KeepRule::pathGlob, std::string(text.substr(5))};
  return std::nullopt;
}

std::size_t chooseKept(const Group& group, const std::vector<KeepRule>& rules) {
  std::vector<std::size_t> running(group.size());
  for (std::size_t i = 0; i < running.size(); ++i) running[i] = i;
  const auto any = [](const GroupFile&) { return true; };
  const auto known = [](const GroupFile& f) { return f.identity.has_value(); };
  for (const KeepRule& rule : rules) {
    if (running.size() <= 1) break;
    switch (rule.kind) {
      // begin() + 1 is valid because the check above leaves at least two indexes here.
      case KeepRule::first: running.erase(running.begin() + 1, running.end()); break;
      case KeepRule::newest:
        keepBest(group, running, known, [](const GroupFile& a, const GroupFile& b) {
          return os2::lastWriteNanoseconds(*a.identity) > os2::lastWriteNanoseconds(*b.identity);
        });
        break;
      case KeepRule::oldest:
        keepBest(group, running, known, [](const GroupFile& a, const GroupFile& b) {
          return os2::lastWriteNanoseconds(*a.identity) < os2::lastWriteNanoseconds(*b.identity);
        });
        break;
      case KeepRule::shortestPath:
        keepBest(group, running, any, [](const GroupFile& a, const GroupFile& b) {
          return a.native.size() < b.native.size();
        });
        break;
      case KeepRule::longestPath:
        keepBest(group, running, any, [](const GroupFile& a, const GroupFile& b) {
          return a.native.size() > b.native.size();
        });
        break;
      case KeepRule::pathGlob:
        // No match is better than another, so all the paths that match stay.
        keepBest(
            group, running, [&](const GroupFile& f) { return globMatches(rule.glob, f.native); },
            [](const GroupFile&, const GroupFile&) { return false; });
        break;
    }
  }
  // running is empty only when the group is; the 0 returned then names no file.
  return running.empty() ? 0 : running.front();
}

}  // namespace dedupe
