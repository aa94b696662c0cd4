// zorvak-dedupe's journal, written ahead: before each action an intent line, made durable,
// naming what the action will change; after it a done line (the action, the path, the kept
// path and where a trashed file went) or, when the action changed nothing, an undone line.
// An intent that no line closes is a run that died half-way; recoverJournal finishes or
// undoes it and closes it.
//
// Lines, one JSON object each:
//   {"time":T,"state":"intent","id":ID,"action":A,"path":P,"kept":K,"temporary":N,
//    ["trash_info":I,]"directory_device":D,"directory_inode":D,"device":D,"inode":D,
//    "kept_inode":D}
//   {"time":T,"action":A,"path":P,"kept":K[,"trashed_as":X]}     done, right after its intent
//   {"time":T,"state":"done"|"undone","id":ID,"action":A,"path":P[,"note":W]}
// Paths that are not UTF-8 carry their exact bytes in a "..._base64" member beside them.
#pragma once

#include <cstdio>
#include <string>

#include "cli/dedupe/groups.h"
#include "os2/dos/dedupeactions.h"
#include "os2/dos/journalfile.h"

namespace dedupe {

class Journal {
 public:
  explicit Journal(os2::JournalFile& file);

  // Writes the intent line, closing an intent of the same action that it supersedes (as
  // undone: nothing of it was made); false (errno set) when it did not reach the disk.
  bool intend(const os2::DuplicateIntent& intent);
  bool hasOpenIntent() const { return open_; }
  // Closes the open intent: done, with the line of the action, or undone.
  bool done(const char* action, const GroupFile& file, const GroupFile& kept,
            const os2::DuplicateResult& result);
  bool undone();

 private:
  os2::JournalFile& file_;
  std::string run_;  // what makes this run's ids its own
  unsigned long next_ = 0;
  bool open_ = false;
  std::string openId_;
  os2::DuplicateAction openAction_ = os2::DuplicateAction::remove;
  std::string openPath_;
};

struct RecoveryTotals {
  long long done = 0;        // intents whose action had been carried out
  long long undone = 0;      // intents put back as they were
  long long unresolved = 0;  // intents left open: see the report
  int journalError = 0;      // errno when the journal could not be read or written
};

// Finishes or undoes each intent of the journal that no line closes, in the journal's order,
// and closes it; one line of `report` each: "done|undone|unresolved ACTION PATH: what" (the
// path escaped as on a terminal with `escapeNames`). An unresolved intent stays open.
RecoveryTotals recoverJournal(os2::JournalFile& file, std::FILE* report, bool escapeNames);

// The word of an action in the journal and on the output, and back.
const char* actionWord(os2::DuplicateAction action);

}  // namespace dedupe
