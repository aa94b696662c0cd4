// The end of the user's session as the platform's system shutdown.
//
// When the session ends (or someone asks the process to end) Linux sends SIGTERM, SIGHUP or
// SIGINT. watchSessionEnd() turns each of them into pm::postShutdown(): every queue that has
// not cancelled shutdown receives WM_QUIT, so the program's own loop ends and it shuts down
// as it always does.
#pragma once

namespace pm {

// Call once, on the process's first thread, before any other thread exists: it blocks the
// three signals for the process and handles them on a thread of its own.
void watchSessionEnd();

}  // namespace pm
