/*
 * Asks a desktop-list object to describe the desktop and polls once a second until its output file
 * is there or the steps run out.
 */
#include "snapshot/snapdesktop.h"

#include "os2/dos/dos.h"
#include "os2/wps/wps.h"
#include "scan/filefacts.h"
#include "scan/work/workfiles.h"
#include "snapshot/snapfiles.h"

namespace {

APIRET (*builddtsleep)(ULONG) = nullptr;

}  // namespace

void setbuilddtsleep(APIRET (*sleep)(ULONG msec)) { builddtsleep = sleep; }

LONG builddt() {
  WorkPath done;
  if (getworkpath(done, kWfDonejnk) != 0) return 0;
  // A file left from before would end the wait at the first look.
  DosDelete(done);
  const HOBJECT object = WinCreateObject(kDesktopListClass, "Zorvak Desktop List", "",
                                         "<WP_DESKTOP>", CO_FAILIFEXISTS);
  WinOpenObject(object, OPEN_SETTINGS, FALSE);
  for (ULONG step = 0; step < kBuilddtSteps; ++step) {
    if (builddtsleep != nullptr)
      builddtsleep(1000);
    else
      DosSleep(1000);
    // An empty or one-byte file does not count as written yet.
    if (retfilesize(done) > 1) break;
  }
  WinDestroyObject(object);
  return 0;
}
