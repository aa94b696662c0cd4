// Write-through files whose data must be durable only by the time their user says so, not as
// each one closes: the work files of a search, which the next search rewrites. Their syncs run
// on a thread of the layer's own while the caller goes on; the caller waits for them before it
// tells anyone what the files hold. Everything else that is opened write-through stays durable
// at its DosClose.
#pragma once

#include <functional>
#include <string>

#include "os2/dos/dos.h"

namespace os2 {

// Closes `hFile` as DosClose does; a write-through file's sync is left to the background,
// `path` (its platform path) naming it should the sync fail. ERROR_INVALID_HANDLE for an
// unknown handle.
APIRET DosCloseDeferSync(HFILE hFile, PCSZ path);

// Waits until every sync left to the background so far is done. NO_ERROR when all succeeded
// since the last wait; else the error of the first that failed, and its path in `failedPath`.
APIRET DosWaitDeferredSyncs(std::string& failedPath);

// For tests: `beforeSync` runs on the background thread before each sync, `waitBegins` on the
// waiting thread as a wait begins (both may be empty). Set while nothing is pending.
void setDeferredSyncHooks(std::function<void()> beforeSync, std::function<void()> waitBegins);
// Syncs left to the background and not yet done.
unsigned long deferredSyncsPending();

}  // namespace os2
