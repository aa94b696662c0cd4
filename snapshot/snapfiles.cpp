/*
 * Deletes each named work file, passing over names that yield no path and treating an absent file
 * or directory as already cleared.
 */
#include "snapshot/snapfiles.h"

#include "os2/dos/dos.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"

void deleteSnapWorkFiles(const char* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    WorkPath path;
    if (getworkpath(path, names[i]) != 0) continue;
    const APIRET rc = DosDelete(path);
    if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND)
      noteworkwritefailure(path, rc);
  }
}
