// The date keys of many lines at once: each path queried on a thread of a pool, the last
// writes' dates settled on the calling thread, so that the queries do not queue on the C
// library's time zone lock. The same keys as datekeyof gives one path after the other.
#pragma once

#include <string>
#include <vector>

#include "pipeline/sort/sortkeys.h"

// keys[i] = datekeyof(paths[i]) for every path that `wanted` marks (wanted[i] != 0); 0 for
// the others.
void datekeysof(const std::vector<std::string>& paths, const std::vector<char>& wanted,
                std::vector<DateKey>& keys);
