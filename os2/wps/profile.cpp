/*
 * Keeps strings in a text file, found by the pair of application and key. A read parses the file
 * into a sorted map and looks the pair up; a write parses it too, sets one entry and puts the
 * whole map back. Nothing is cached between calls, so each call sees the file as it is then.
 */
#include "os2/wps/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace os2::profile {
namespace {

constexpr const char* kHeader = "ZORVAK PROFILE 1";

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

std::string configDirectory() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::string(xdg) + "/zorvak";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/zorvak";
}

// Fields are separated by tabs; a field holding a tab, a line break or a backslash is
// written with backslash escapes so that any application or key name survives.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Undoes escape. A backslash at the end, or before a character that escape never puts there, gives
// nullopt, and load then drops the line.
std::optional<std::string> unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

Entries load() {
  Entries entries;
  std::ifstream in(path(), std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return entries;
  while (std::getline(in, line)) {
    std::size_t first = line.find('\t');
    std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    // Exactly two tabs: escape leaves no raw tab in a field, so a third means a damaged line. In
    // "app\tkey\tv" the tabs stand at 3 and 7, and the key is the 3 characters from 4.
    if (second == std::string::npos || line.find('\t', second + 1) != std::string::npos) continue;
    auto app = unescape(line.substr(0, first));
    auto key = unescape(line.substr(first + 1, second - first - 1));
    auto value = unescape(line.substr(second + 1));
    if (app && key && value) entries[{*app, *key}] = *value;
  }
  return entries;
}

bool writeAll(const std::string& data) {
  std::string dir = configDirectory();
  // mkdir -p for the two levels we may need (.config and zorvak).
  std::string parent = dir.substr(0, dir.rfind('/'));
  ::mkdir(parent.c_str(), 0700);
  // Only this result counts: if the parent is missing and could not be made, this call fails as
  // well. EEXIST is the normal answer once a profile has been written.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;

  std::string target = path();
  // Beside the target, since rename cannot cross file systems; the process id keeps two processes
  // from writing into one temporary file.
  std::string temporary = target + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = data.data();
  std::size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that after a crash the profile's name does not lead to data that
  // never reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that the descriptor is released even when ok is already false.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

std::string path() { return configDirectory() + "/profile"; }

std::optional<std::string> read(const std::string& app, const std::string& key) {
  Entries entries = load();
  auto found = entries.find({app, key});
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

bool write(const std::string& app, const std::string& key, const std::string& value) {
  Entries entries = load();
  entries[{app, key}] = value;
  std::ostringstream out;
  out << kHeader << '\n';
  for (const auto& [name, text] : entries)
    out << escape(name.first) << '\t' << escape(name.second) << '\t' << escape(text) << '\n';
  return writeAll(out.str());
}

}  // namespace os2::profile
