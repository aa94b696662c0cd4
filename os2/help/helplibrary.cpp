/*
 * Turns a bare help file name into parsed panels. loadHelpLibrary takes the first readable path
 * among the candidates, reads the whole file into memory and hands the text to the parser, which
 * goes through it line by line. Failure at any stage comes back as nullopt, without saying which
 * stage failed. No state is kept between calls.
 */
#include "os2/help/helplibrary.h"

#include <limits.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace os2::help {
namespace {

constexpr std::string_view kMagic = "ZORVAK HELP LIBRARY 1";
constexpr std::string_view kPanelTag = ".panel ";

bool isReadableFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

std::string programDirectory() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string exe(buffer, static_cast<std::size_t>(n));
  // "/opt/x/bin/zorvak" gives "/opt/x/bin"; a program in the root gives an empty string, which
  // leaves only the current directory to search.
  return exe.substr(0, exe.rfind('/'));
}

}  // namespace

std::optional<HelpLibrary> parseHelpLibrary(const std::string& contents) {
  std::istringstream in(contents);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;

  HelpLibrary library;
  HelpPanel* current = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind(kPanelTag, 0) == 0) {
      std::string_view rest = std::string_view(line).substr(kPanelTag.size());
      unsigned id = 0;
      auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
      // An id that is missing, negative or too large for unsigned rejects the whole file. ".panel
      // 12 Printing" gives id 12 and title "Printing".
      if (error != std::errc() || end == rest.data()) return std::nullopt;
      std::string_view title = rest.substr(static_cast<std::size_t>(end - rest.data()));
      while (!title.empty() && title.front() == ' ') title.remove_prefix(1);
      if (library.panels.count(id) != 0) return std::nullopt;
      // Map elements stay put on insertion, so this pointer remains valid while text is appended.
      current = &library.panels[id];
      current->title = std::string(title);
      continue;
    }
    // Only before the first panel are '#' and empty lines skipped; later they are panel text.
    if (current == nullptr) {
      if (line.empty() || line[0] == '#') continue;
      return std::nullopt;  // text before the first panel: not one of our files
    }
    current->text += line;
    current->text += '\n';
  }
  if (library.panels.empty()) return std::nullopt;
  return library;
}

std::vector<std::string> helpFilePlaces(const std::string& name,
                                        const std::string& programDirectory) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::vector<std::string> places{name};
  if (programDirectory.empty()) return places;
  places.push_back(programDirectory + "/" + name);                  // a build directory
  places.push_back(programDirectory + "/../share/zorvak/" + name);  // installed: bin/ and share/
  return places;
}

std::optional<std::string> findHelpFile(const std::string& name) {
  for (const std::string& place : helpFilePlaces(name, programDirectory()))
    if (isReadableFile(place)) return place;
  return std::nullopt;
}

std::optional<HelpLibrary> loadHelpLibrary(const std::string& name) {
  auto path = findHelpFile(name);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return parseHelpLibrary(contents.str());
}

}  // namespace os2::help
