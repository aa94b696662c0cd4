// Starting the terminal display: the program's windows in the text terminal it was started
// from, for machines reached by SSH.
//
// Call startTerminal() once, on the program's main thread, before the first window is
// created (the character metrics come from the driver). It takes the terminal over on
// standard input and output and installs the terminal driver; stopTerminal() (or exit())
// gives the terminal back as it was. What the process writes to standard error meanwhile is
// kept and written out once the terminal is back, so that it cannot break the screen.
#pragma once

#include <functional>

namespace os2::display {

// Standard input and output are one terminal that can show windows (TERM names one).
bool terminalAvailable();
const char* noTerminalMessage();
// firstWindowShown runs once, on the terminal's own thread, after the first window is drawn.
bool startTerminal(std::function<void()> firstWindowShown = {});
// Restores the terminal; safe to call more than once and from exit().
void stopTerminal();

}  // namespace os2::display
