// Writes a planned tree to disk: the directories first, then the files from several threads,
// each file in large blocks and with its planned modification time.
#pragma once

#include <filesystem>
#include <string>

#include "bench/trees/treeplan.h"

namespace treegen {

// Creates root (which must not exist yet) and everything below it. Throws
// std::runtime_error naming the path on the first failure.
void writetree(const TreePlan& plan, const std::filesystem::path& root, unsigned threads);

}  // namespace treegen
