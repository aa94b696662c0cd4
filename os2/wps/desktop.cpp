/*
 * Finds the user's desktop directory from the XDG user directory settings, falling back to Desktop
 * under HOME when no entry there gives an absolute path.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include "os2/wps/wps.h"

namespace os2 {

std::string desktopDirectory() {
  const char* homeValue = std::getenv("HOME");
  std::string home = homeValue != nullptr ? homeValue : "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string config = (xdg != nullptr && xdg[0] == '/') ? xdg : home + "/.config";

  // user-dirs.dirs holds lines such as XDG_DESKTOP_DIR="$HOME/Desktop".
  std::ifstream dirs(config + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_DESKTOP_DIR=\"";
  while (std::getline(dirs, line)) {
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
      continue;
    // Drops the prefix and the closing quote. With HOME=/home/u, a value of $HOME/Desk then
    // becomes /home/u/Desk.
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return home + "/Desktop";
}

}  // namespace os2
