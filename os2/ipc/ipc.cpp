#include "os2/ipc/ipc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "os2/ipc/channel.h"
#include "os2/pm/pmwin.h"

namespace {

std::mutex servinglock;
// Never destroyed at exit: the listener thread may be posting while the process ends, and the
// window system's own state is torn down in no fixed order then. The socket file is removed
// at exit all the same (removesocketatexit).
os2::ipc::Listener* serving = nullptr;
char servedsocket[256];

void removesocketatexit() {
  // A listener still waiting for another Zorvak to end leaves that one's socket alone.
  if (servedsocket[0] != '\0' && serving != nullptr && serving->serving()) ::unlink(servedsocket);
}

}  // namespace

BOOL WinServeCommands(HWND hwnd) {
  const std::string directory = os2::ipc::channeldirectory();
  if (auto error = os2::ipc::preparedirectory(directory); error.failed) {
    std::fprintf(stderr, "Commands from other programs are off: %s\n", error.text.c_str());
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(servinglock);
  delete serving;  // a window served earlier gives way
  serving = nullptr;
  servedsocket[0] = '\0';
  os2::ipc::ChannelError error;
  // With another Zorvak of this user serving the channel, this one takes it over when that
  // one ends, so that commands still find a Zorvak while one runs.
  auto listener = os2::ipc::Listener::openWhenFree(
      os2::ipc::channelsocket(directory),
      [hwnd](unsigned command) {
        return WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(static_cast<LONG>(command)),
                          MPFROM2SHORT(CMDSRC_OTHER, FALSE)) != FALSE;
      },
      &error);
  if (!listener) {
    std::fprintf(stderr, "Commands from other programs are off: %s\n", error.text.c_str());
    return FALSE;
  }
  if (!listener->serving())
    std::fprintf(stderr,
                 "Commands from other programs go to the Zorvak that serves %s; this one "
                 "takes them over when it ends.\n",
                 listener->path().c_str());
  static const bool registered = std::atexit(removesocketatexit) == 0;
  (void)registered;
  std::snprintf(servedsocket, sizeof servedsocket, "%s", listener->path().c_str());
  serving = listener.release();
  return TRUE;
}

BOOL WinStopServingCommands() {
  std::lock_guard<std::mutex> lock(servinglock);
  if (serving == nullptr) return FALSE;
  delete serving;
  serving = nullptr;
  servedsocket[0] = '\0';
  return TRUE;
}
