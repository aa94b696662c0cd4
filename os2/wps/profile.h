// The user profile: a small text file of ours under $XDG_CONFIG_HOME/zorvak/ (default
// ~/.config/zorvak/profile) holding named values by application and key.
//
// The file is always written whole, to a temporary file that is then renamed over the old
// one, so a crash never leaves half a profile. A missing, truncated or hand-edited file is
// read as far as it makes sense; lines that do not parse are dropped and the next write
// replaces the file with a clean one.
#pragma once

#include <optional>
#include <string>

namespace os2::profile {

// The profile file's path; follows XDG_CONFIG_HOME and HOME at each call.
std::string path();

std::optional<std::string> read(const std::string& app, const std::string& key);

// Returns false when the profile could not be written; the old file then stays as it was.
bool write(const std::string& app, const std::string& key, const std::string& value);

}  // namespace os2::profile
