// plotnott: the one way every stage reports progress. The texts go to whichever sink is
// installed: the main window installs its log pane, the command-line companions standard
// error, tests a recorder. With no sink installed a text is dropped, as an append to a log
// pane that does not exist would be.
#pragma once

#include "os2/os2def.h"

// Appends a text of at most 199 characters; callable from any thread. Returns 0.
LONG plotnott(PCSZ text);

using LogSink = void (*)(PCSZ text);
void setlogsink(LogSink sink);
