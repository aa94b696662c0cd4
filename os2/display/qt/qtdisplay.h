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
// stays up until stopQt() or the end of the process.
//
// A display is available when DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names a
// platform that needs no server (offscreen, as the tests use). When Qt still cannot reach the
// display, the process prints noDisplayMessage() and ends with exit code 1.
#pragma once

namespace os2::display {

bool displayAvailable();
// An available display that also answers: the X server or Wayland compositor it names takes
// a connection (a platform that needs no server always does). A DISPLAY left over from a
// session that has gone, or forwarded by SSH with nothing behind it, does not.
bool displayReachable();
const char* noDisplayMessage();
// true when the Qt driver is installed; false when no display is available.
bool startQt();
// Closes every window and stops Qt's thread, on the program's main thread once its loop has
// ended, before it calls exit(): objects that Qt makes for itself as it runs (some only when
// a window first paints) would otherwise be destroyed by exit() while its thread still paints.
// exit() does the same for a program that does not call this. Does nothing after the display
// server went away.
void stopQt();

}  // namespace os2::display
