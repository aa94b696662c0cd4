// zorvak: the desktop program. Its start-up arguments choose the display (shell/display.h).
#include <cstdio>
#include <cstdlib>

#include "os2/pm/sessionend.h"
#include "shell/display.h"
#include "shell/mainwindow.h"

int main(int argc, char** argv) {
  // Logging out or a plain kill ends Zorvak as a system shutdown would.
  pm::watchSessionEnd();
  if (!startdisplay(argc, argv)) return 1;
  runzorvak();
  stopdisplay();
  std::exit(0);
}
