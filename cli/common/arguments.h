// What the command-line companions share: reading an option's value, taking a drive table
// from their arguments, and the log lines they show on standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os2/os2def.h"

namespace cliargs {

// The value of `option` at argv[i], given as "--option VALUE" or "--option=VALUE": 1 with the
// value in `out` (i moved past a separate value), 0 when argv[i] is another argument, -1 when
// the value is missing.
int optionvalue(int argc, char** argv, int& i, std::string_view option, std::string& out);

// A directory as the search needs it once the current directory has moved: absolute.
std::string absolutedirectory(const std::string& directory);

// The drive table that a command line gives: each --drive L=DIR (`drives`), then each
// positional DIR (`directories`) on the next letter from C: that no --drive took, every
// directory made absolute (the work directory becomes the current one later). An error text
// when there are more directories than letters; a malformed --drive entry is passed on for
// usedrives to name.
std::string drivetable(const std::vector<std::string>& drives,
                       const std::vector<std::string>& directories,
                       std::vector<std::string>& table);

// Makes `table` (L=DIR entries) the drive table. False after naming each bad entry on standard
// error as "<program>: <what is wrong>".
bool usedrives(const std::vector<std::string>& table, const char* program);
// Names each error of a drive table on standard error as "<program>: <what is wrong>".
void reportDrives(const std::vector<std::string>& errors, const char* program);

// A log line on standard error, ended with a line feed when it has none.
void logtostderr(PCSZ text);

}  // namespace cliargs
