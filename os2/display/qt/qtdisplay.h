// Starting the Qt display: real desktop windows for everything the window system shows.
//
// For the program's start-up code:
//
//   if (!os2::display::displayAvailable()) {
//       std::fprintf(stderr, "%s\n", os2::display::noDisplayMessage());
//       return 1;
//   }
//   if (!os2::display::startQt()) { ...same message, exit non-zero... }
//   ... WinInitialize, WinCreateMsgQueue, windows, message loop as usual ...
//
// Call startQt() once, on the program's main thread, before the first window is created (the
// dialog metrics come from the display). It starts Qt's GUI thread, a thread of its own, and
// installs the Qt driver; the calling thread stays the program's PM main thread. The display
// stays up until the process ends; exit() shuts it down first.
//
// A display is available when DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names a
// platform that needs no server (offscreen, as the tests use). When Qt still cannot reach the
// display, the process prints noDisplayMessage() and ends with exit code 1.
#pragma once

namespace os2::display {

bool displayAvailable();
const char* noDisplayMessage();
// true when the Qt driver is installed; false when no display is available.
bool startQt();

}  // namespace os2::display
