// A help library: the panels of a help file, by resource id.
//
// The file format is ours and plain text: a first line "ZORVAK HELP LIBRARY 1", optional
// comment lines starting with '#', then panels, each opened by a line
// ".panel <id> <title>" and running to the next such line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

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

// Where a help file of that name is looked for, in order: the current directory, the
// program's own directory (a build), then share/zorvak beside the program's directory (an
// installed bin/zorvak). None for a name with a directory in it.
std::vector<std::string> helpFilePlaces(const std::string& name,
                                        const std::string& programDirectory);

// Finds a help file by name in the places above for the running program. Returns the path
// found, or nullopt.
std::optional<std::string> findHelpFile(const std::string& name);

// Reads and parses the named help file as findHelpFile finds it.
std::optional<HelpLibrary> loadHelpLibrary(const std::string& name);

}  // namespace os2::help
