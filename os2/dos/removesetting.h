// The platform's setting for removing a user's file: removed for good (the default) or moved
// to the freedesktop Trash, from where a desktop file manager can restore it. Only the C
// runtime's remove (crt::remove) follows it; DosDelete, which removes the work files, always
// removes.
//
// The setting comes from, first found wins:
//   1. the environment variable ZORVAK_DELETE: "trash" or "remove"
//   2. the file $XDG_CONFIG_HOME/zorvak/delete (default ~/.config/zorvak/delete): one line
//      "trash" or "remove", '#' starts a comment
// and is "remove" otherwise. A value that is neither is named on stderr and counts as
// "remove". It is read on first use.
#pragma once

#include <string>
#include <vector>

namespace os2 {

bool removeMovesToTrash();

// Reads the setting again, as on first use; returns the errors instead of writing them.
std::vector<std::string> reloadRemoveSetting();

}  // namespace os2
