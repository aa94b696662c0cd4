// The drive table: which Linux directory each drive letter C: to Y: stands for, and the one
// place where platform paths (C:\WORK\ALLDIRS.LST) and native paths (/home/ann/work/...) are
// converted into each other. Z: is always the whole tree "/" and never part of the table.
//
// The table is loaded on first use, first source found wins:
//   1. the environment variable ZORVAK_DRIVES, entries L=DIR separated by ';'
//   2. the file $XDG_CONFIG_HOME/zorvak/drives (default ~/.config/zorvak/drives), one L=DIR a
//      line, '#' starts a comment
//   3. C: = $HOME, then D:, E:, ... = the real file systems mounted under /media, /run/media
//      and /mnt, in mount-table order.
// A bad entry is named on stderr and left out; the rest counts. replaceDriveTable() sets the
// table outright (the command-line companions' --drive L=DIR, the desktop program's start-up
// directories, tests). The table keeps what was wrong with its entries, so that a program can
// show it where its user looks.
#pragma once

#include "os2/os2def.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os2 {

struct DriveEntry {
  char letter;            // 'C' .. 'Y', upper case
  std::string directory;  // absolute, canonical, no trailing slash (except "/")
};

struct DriveTableParse {
  std::vector<DriveEntry> drives;   // the good entries, in the order given
  std::vector<std::string> errors;  // one clear message per bad entry, naming it
};

// Parses entries "L=DIR" separated by `separator` (';' for the environment, '\n' for the
// file, where '#' starts a comment). Letters are case-insensitive; a letter outside C..Y, a
// malformed entry, a letter given twice or a directory that does not exist is an error.
DriveTableParse parseDriveTable(std::string_view text, char separator);

// Replaces the whole table with the good ones of `entries` (each "L=DIR", DIR being every
// byte after the '=', whatever it holds); returns the errors, one per bad entry. An empty
// list of entries gives an empty table (only Z:).
std::vector<std::string> replaceDriveTable(const std::vector<std::string>& entries);
// The same from drives already split into letter and directory, for directories whose names
// hold what an entry could not (a ';', a line feed).
std::vector<std::string> replaceDriveTable(const std::vector<DriveEntry>& drives);

// Loads the table again from the environment, the file or the defaults, as on first use;
// returns the errors instead of writing them to stderr.
std::vector<std::string> reloadDriveTable();

// The table in effect, loading it on first use.
std::vector<DriveEntry> driveTable();

// What was wrong with the entries of the table in effect, one message each naming the entry:
// those of its first load (environment, file or defaults, each message saying which), or of
// the last replaceDriveTable or reloadDriveTable, with those noted since. Loads the table on
// first use.
std::vector<std::string> driveTableErrors();
// Adds messages to those of the table in effect: entries its maker left out before they
// reached the table (a start-up directory that cannot be searched).
void noteDriveTableErrors(const std::vector<std::string>& errors);

// The native directory of drive number n (3 = C: .. 25 = Y:, 26 = Z: = "/"), if it is known.
std::optional<std::string> driveDirectory(ULONG driveNumber);

// Platform path -> native path. nullopt when the path is refused: no drive letter and colon,
// a drive that is not known, a "." or ".." component, a NUL, a relative form such as "C:X".
// Empty components collapse; '/' counts as a separator as '\' does.
std::optional<std::string> nativeOfPlatform(std::string_view platformPath);
// The same into `native`, its buffer reused, for callers that convert many paths; false when
// the path is refused (`native` then holds nothing of use).
bool nativeOfPlatform(std::string_view platformPath, std::string& native);

// Native absolute path -> platform path, by the longest matching drive among C: to Y:, else
// Z:. The root of a drive is written "C:\". nullopt when the native path is not absolute or
// holds a name that a platform path cannot carry (a backslash).
std::optional<std::string> platformOfNative(std::string_view nativePath);

// The native form of a platform path for messages and diagnostics only; never use it to
// reach a file. A refused path is shown as "(refused path)".
std::string nativeForDisplay(std::string_view platformPath);

// Entries that directory searches left out (links, special files, mount points, names with a
// backslash, line feed or carriage return, paths over 259 characters). Process-wide.
ULONG omittedEntryCount();
// Entries that directory searches did not return only because they are hidden (their name
// begins with a full stop) and the search did not ask for hidden entries. Process-wide.
ULONG hiddenEntryCount();
// Regular files that directory searches returned although this user may not read them (a
// search by content cannot compare them). Process-wide; reset with the count above.
ULONG unreadableFileCount();
// Sets the counts above back to 0.
void resetOmittedEntryCount();

// The hard-error mode that DosError last recorded (0 until it is called).
ULONG hardErrorMode();

}  // namespace os2
