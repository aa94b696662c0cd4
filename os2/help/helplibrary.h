// A help library: the panels of a help file, by resource id.
//
// The file format is ours and plain text: a first line "ZORVAK HELP LIBRARY 1", optional
// comment lines starting with '#', then panels, each opened by a line
// ".panel <id> <title>" and running to the next such line.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace os2::help {

struct HelpPanel {
  std::string title;
  std::string text;
};

struct HelpLibrary {
  std::map<unsigned, HelpPanel> panels;  // by panel id, in id order
};

// Parses the text of a help file; nullopt when it is not a help library.
std::optional<HelpLibrary> parseHelpLibrary(const std::string& contents);

// Finds a help file by name: in the current directory first, then beside the running
// program. Returns the path found, or nullopt.
std::optional<std::string> findHelpFile(const std::string& name);

// Reads and parses the named help file as findHelpFile finds it.
std::optional<HelpLibrary> loadHelpLibrary(const std::string& name);

}  // namespace os2::help
