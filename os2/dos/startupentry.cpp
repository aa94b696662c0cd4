// The layer's part of the desktop program's start: before the program's main runs, the C
// library calls the functions of .init_array with the process's arguments (glibc passes argc,
// argv and the environment), and the layer takes its start-up arguments there. Linked into
// the desktop program only: the companions parse arguments of their own.
#include <cstdio>
#include <string>
#include <vector>

#include "os2/dos/startup.h"

namespace {

void takeArgumentsAtStart(int argc, char** argv, char** /*environment*/) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    arguments.emplace_back(argv[i]);
  // The program shows these in its log pane as well; standard error is for a terminal.
  for (const std::string& error : os2::takeStartupArguments(arguments))
    std::fprintf(stderr, "zorvak: %s\n", error.c_str());
}

[[gnu::used,
  gnu::section(".init_array")]] void (*takeArgumentsEntry)(int, char**,
                                                           char**) = takeArgumentsAtStart;

}  // namespace
