/*
 * Starts Qt only once a display is found, and prints the same message for either failure.
 */
#include "shell/display.h"

#include <cstdio>

#include "os2/display/qt/qtdisplay.h"

bool startdisplay() {
  if (!os2::display::displayAvailable() || !os2::display::startQt()) {
    std::fprintf(stderr, "zorvak: %s\n", os2::display::noDisplayMessage());
    return false;
  }
  return true;
}

void stopdisplay() { os2::display::stopQt(); }
