// zorvak-dedupe's work: for each group, keep one file and act on the others, one output line
// per file, a journal line per action, and the totals.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/dedupe/groups.h"
#include "cli/dedupe/journal.h"
#include "cli/dedupe/keep.h"
#include "os2/dos/dedupeactions.h"

namespace dedupe {

struct Options {
  os2::DuplicateAction action = os2::DuplicateAction::trash;
  std::vector<KeepRule> keep;  // empty: keep the first
  bool dryRun = false;
  bool escapeNames = false;  // the output is a terminal: names as findoutput::terminalText
};

struct Totals {
  long long acted = 0;
  long long bytes = 0;  // freed, moved to the Trash, or shared
  long long skipped = 0;
  int journalError = 0;  // errno of a journal line that could not be written; the run stopped there
};

// Why a file was left alone, as the output's "skipped REASON" gives it: one word, no blank.
std::string skipReason(const os2::DuplicateResult& result);

// The last output line.
std::string summaryLine(const Options& options, const Totals& totals);

// A bar on a terminal that shows how many of the files have been looked at.
class Progress {
 public:
  Progress(std::FILE* terminal, long long total);  // terminal: nullptr for none
  ~Progress();
  void advance();
  // Takes the bar off the line, so that the next output line stands alone; the next
  // advance draws it again.
  void clear();

 private:
  void draw();
  std::FILE* terminal_;
  long long total_;
  long long done_ = 0;
  int drawnWidth_ = -1;
};

// Gives each file of the group the platform path it has under the drive table, which holds
// the directories searched: a file beneath none of them is marked outside.
void placeOnDrives(Group& group);

// Works through one group, adding to `totals`; false when the run must stop (an intent or
// done line could not be written: totals.journalError). `journal` may be null (a dry run
// writes none).
bool dedupeGroup(const Group& group, const Options& options, std::FILE* out, Journal* journal,
                 Progress& progress, Totals& totals);

// The same over many groups.
Totals dedupeGroups(const std::vector<Group>& groups, const Options& options, std::FILE* out,
                    Journal* journal, Progress& progress);

}  // namespace dedupe
