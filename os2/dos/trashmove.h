// Moving a file into the freedesktop Trash of its own file system: the home Trash
// ($XDG_DATA_HOME/Trash) for a file on the file system that holds it, otherwise the Trash at
// the top of the file's file system ($topdir/.Trash/$uid when an administrator made a sticky
// $topdir/.Trash, else $topdir/.Trash-$uid), with an info/NAME.trashinfo beside files/NAME.
// A file is only ever renamed into a Trash, never copied. For the layer's own use.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "os2/dos/layer.h"

namespace os2::layer {

enum class TrashStatus { moved, noTrash, changed, failed };

struct TrashMove {
  TrashStatus status = TrashStatus::failed;
  int error = 0;              // errno when failed
  std::string trashedAs;      // native path of the file in the Trash
  bool notJournaled = false;  // beforeMove refused: nothing was changed
};

// Told the native paths the file and its info file will have in the Trash before either is
// made; false (errno set) stops the move with nothing changed. Told again for each other
// name or Trash tried after it.
using BeforeTrashMove = std::function<bool(const std::string& file, const std::string& info)>;

// Moves the entry `name` of the directory `parent` (the file at native path `native`, seen
// as `expected`) into the Trash. What arrives in the Trash must be the file `expected`;
// anything else put there meanwhile is moved back and the move reported as changed.
TrashMove moveToTrash(int parent, const std::string& name, const std::string& native,
                      const struct stat& expected, const BeforeTrashMove& beforeMove = {});

// The Trash directory (native) that moveToTrash would use for the file at `native` on
// `device`, creating nothing; empty when there is none.
std::string trashDirectoryFor(const std::string& native, dev_t device);

}  // namespace os2::layer
