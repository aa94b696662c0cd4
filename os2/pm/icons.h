// Icons among the program's resources. A frame made with FCF_ICON shows the icon of its
// resource id; the program registers its icons at start-up, before the first window.
// The image is XPM text, one string per XPM line, which every display can read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os2/pm/pmtypes.h"

namespace pm {

void registerIcon(HMODULE hmod, ULONG id, std::vector<std::string> xpmLines);
std::optional<std::vector<std::string>> findIcon(HMODULE hmod, ULONG id);

}  // namespace pm
