#include "shell/display.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log/log.h"
#include "os2/display/qt/qtdisplay.h"
#include "os2/display/terminal/terminaldisplay.h"

namespace {

enum class DisplayChoice { automatic, qt, terminal };

constexpr std::string_view kDisplayOption = "--display=";

// The display asked for: the last --display= of the start-up arguments, else ZORVAK_DISPLAY.
// Other arguments are not the display's. False, after saying so, for a name it does not know.
bool displayChoice(int argc, char** argv, DisplayChoice& choice) {
  std::string named;
  std::string source = "ZORVAK_DISPLAY";
  if (const char* env = std::getenv("ZORVAK_DISPLAY")) named = env;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument(argv[i]);
    if (argument == "--") break;  // directories from here on, whatever their names
    if (argument.starts_with(kDisplayOption)) {
      named = argument.substr(kDisplayOption.size());
      source = "--display";
    }
  }
  if (named.empty() || named == "auto") {
    choice = DisplayChoice::automatic;
  } else if (named == "qt") {
    choice = DisplayChoice::qt;
  } else if (named == "terminal") {
    choice = DisplayChoice::terminal;
  } else {
    std::fprintf(stderr, "zorvak: %s=%s: the display is qt or terminal\n", source.c_str(),
                 named.c_str());
    return false;
  }
  return true;
}

bool startQtDisplay() {
  if (!os2::display::displayAvailable() || !os2::display::startQt()) {
    std::fprintf(stderr, "zorvak: %s\n", os2::display::noDisplayMessage());
    return false;
  }
  return true;
}

bool startTerminalDisplay(bool byitself) {
  auto notice = [byitself] {
    if (byitself) plotnott("No graphical display answers: Zorvak runs in this terminal.\n");
  };
  if (!os2::display::startTerminal(notice)) {
    std::fprintf(stderr, "zorvak: %s\n", os2::display::noTerminalMessage());
    return false;
  }
  return true;
}

}  // namespace

bool startdisplay(int argc, char** argv) {
  DisplayChoice choice = DisplayChoice::automatic;
  if (!displayChoice(argc, argv, choice)) return false;
  switch (choice) {
    case DisplayChoice::qt: return startQtDisplay();
    case DisplayChoice::terminal: return startTerminalDisplay(false);
    case DisplayChoice::automatic: break;
  }
  if (os2::display::displayReachable()) return startQtDisplay();
  if (os2::display::terminalAvailable()) return startTerminalDisplay(true);
  std::fprintf(stderr, "zorvak: %s\n", os2::display::noDisplayMessage());
  return false;
}

void stopdisplay() {
  // Each does nothing when its display is not the one that runs.
  os2::display::stopTerminal();
  os2::display::stopQt();
}
