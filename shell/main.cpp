// zorvak: the desktop program. It takes no arguments.
#include <cstdio>
#include <cstdlib>

#include "shell/display.h"
#include "shell/mainwindow.h"

int main() {
  if (!startdisplay()) return 1;
  runzorvak();
  std::exit(0);
}
