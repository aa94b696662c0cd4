// zorvak: the desktop program. It takes no arguments.
#include <cstdio>
#include <cstdlib>

#include "os2/pm/sessionend.h"
#include "shell/display.h"
#include "shell/mainwindow.h"

int main() {
  // Logging out or a plain kill ends Zorvak as a system shutdown would.
  pm::watchSessionEnd();
  if (!startdisplay()) return 1;
  runzorvak();
  stopdisplay();
  std::exit(0);
}
