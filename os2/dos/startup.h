// The desktop program's start-up arguments, which the layer takes before the program's main
// runs, as a platform's own start-up options are taken: `zorvak DIR...` makes the
// directories the drive table C:, D:, E:, ... for that run, as --drive does for the
// command-line companions. Options ("--display=terminal") belong to other parts of the layer,
// which read them from startupArguments(); the directories are taken here.
#pragma once

#include <string>
#include <vector>

namespace os2 {

// The arguments the desktop program was started with, its own name left out. Empty in a
// process that the layer did not start (the companions, tests).
const std::vector<std::string>& startupArguments();

// Keeps `arguments` as the start-up arguments and makes the directories among them the drive
// table C:, D:, ... in the order given: each directory takes the next letter, a relative one
// counts from the current directory. An argument beginning with '-' is an option for another
// part of the layer and is passed over; after "--" every argument is a directory. A directory
// that cannot be searched (missing, not a directory, not readable, no letter left) is left
// out, its letter unused, and named in one message each, which the drive table also keeps
// (driveTableErrors). With no directory among the arguments the table is left as it is.
std::vector<std::string> takeStartupArguments(const std::vector<std::string>& arguments);

}  // namespace os2
