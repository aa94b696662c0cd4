#include "shell/display.h"

#include <cstdio>

bool startdisplay() {
  std::fputs(
      "zorvak: no window can be shown: this build has no desktop display backend.\n"
      "        Run zorvak-find for searches on a terminal.\n",
      stderr);
  return false;
}
