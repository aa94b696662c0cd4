/*
 * Works through groups of equal files, keeps one file of each and trashes, links, reflinks or
 * deletes the rest, reporting each outcome as a line of output. dedupeGroups passes the groups one
 * by one to dedupeGroup, which rejects files it cannot check, lets os2::actOnDuplicate do the
 * work, closes the journal's open intent and only then prints and counts. Groups read from JSON
 * carry no platform path, so placeOnDrives must run on them first. Totals and Progress are shared
 * across all groups, and a journal failure ends the whole run.
 */
#include "cli/dedupe/dedupe.h"

#include <cerrno>
#include <cstring>

#include "cli/find/findoutput.h"
#include "os2/dos/drives.h"

namespace dedupe {

namespace {

using os2::DuplicateOutcome;

void writeLine(std::FILE* out, const char* word, const std::string& native, bool escape) {
  const std::string path = escape ? findoutput::terminalText(native) : native;
  std::fputs(word, out);
  std::fputc(' ', out);
  std::fwrite(path.data(), 1, path.size(), out);
  std::fputc('\n', out);
}

// Dereferences identity, so unusable must have returned nullptr for this file first.
os2::SeenFile seenOf(const GroupFile& file) { return {file.platform, *file.identity}; }

// Checks that need no file system: a file without a platform path or without the facts the
// search recorded cannot be checked, so it is never acted on.
const char* unusable(const GroupFile& file) {
  // Tested before the empty path, because placeOnDrives also clears the path of an outside file
  // and the reason would otherwise read "unreachable-path".
  if (file.outside) return "outside-the-searched-directories";
  if (file.platform.empty()) return "unreachable-path";
  if (!file.identity) return "not-found-by-search";
  return nullptr;
}

}  // namespace

std::string skipReason(const os2::DuplicateResult& result) {
  std::string reason;
  switch (result.outcome) {
    // The empty string is how dedupeGroup recognises success, so this returns before any "kept-"
    // prefix could be added.
    case DuplicateOutcome::done: return "";
    case DuplicateOutcome::gone: reason = "gone"; break;
    case DuplicateOutcome::link: reason = "link"; break;
    case DuplicateOutcome::notRegular: reason = "not-regular"; break;
    case DuplicateOutcome::changed: reason = "changed"; break;
    case DuplicateOutcome::notIdentical: reason = "not-identical"; break;
    case DuplicateOutcome::sameFile: reason = "same-file"; break;
    case DuplicateOutcome::readOnly: reason = "read-only"; break;
    case DuplicateOutcome::differentOwner: reason = "different-owner-or-permissions"; break;
    case DuplicateOutcome::otherFileSystem: reason = "other-file-system"; break;
    case DuplicateOutcome::noReflink: reason = "no-reflink"; break;
    case DuplicateOutcome::noTrash: reason = "no-trash"; break;
    case DuplicateOutcome::failed: reason = "failed"; break;
  }
  return result.aboutKept ? "kept-" + reason : reason;
}

std::string summaryLine(const Options& options, const Totals& totals) {
  const char* done = "";
  // Stays as it is for hard links and deletion; the other two actions replace it. Three deletions
  // of 4096 bytes in all with one skip give "3 files deleted, 4096 bytes freed, 1 skipped".
  const char* bytes = "bytes freed";
  switch (options.action) {
    case os2::DuplicateAction::trash:
      done = "moved to the Trash";
      bytes = "bytes in the Trash";
      break;
    case os2::DuplicateAction::link: done = "replaced by hard links"; break;
    case os2::DuplicateAction::reflink:
      done = "sharing extents";
      bytes = "bytes shared";
      break;
    case os2::DuplicateAction::remove: done = "deleted"; break;
  }
  char text[256];
  std::snprintf(text, sizeof text, "%s%lld %s %s, %lld %s, %lld skipped",
                options.dryRun ? "dry run, nothing changed: " : "", totals.acted,
                totals.acted == 1 ? "file" : "files", done, totals.bytes, bytes, totals.skipped);
  return text;
}

Progress::Progress(std::FILE* terminal, long long total) : terminal_(terminal), total_(total) {
  draw();
}

Progress::~Progress() { clear(); }

// Overwrites the bar with as many blanks as were drawn and returns to the line's start. A width of
// -1 means no bar is showing, so a second call writes nothing.
void Progress::clear() {
  if (terminal_ != nullptr && drawnWidth_ >= 0) {
    std::fprintf(terminal_, "\r%*s\r", drawnWidth_, "");
    std::fflush(terminal_);
  }
  drawnWidth_ = -1;
}

void Progress::advance() {
  ++done_;
  draw();
}

void Progress::draw() {
  // Besides the missing terminal, this guards the division by total_ below.
  if (terminal_ == nullptr || total_ <= 0) return;
  constexpr int kBar = 30;
  // Multiplying first keeps the fraction: 1 of 4 files gives 30 / 4 = 7 marks and 23 blanks. done_
  // must not pass total_, so the total has to count kept files too, as dedupeGroup advances for
  // them as well.
  const int filled = static_cast<int>(done_ * kBar / total_);
  char text[128];
  const int width =
      std::snprintf(text, sizeof text, "\r[%.*s%*s] %lld/%lld files", filled,
                    "##############################", kBar - filled, "", done_, total_);
  std::fputs(text, terminal_);
  std::fflush(terminal_);
  // The leading carriage return takes no column, so it is not part of the width to blank out.
  drawnWidth_ = width - 1;
}

void placeOnDrives(Group& group) {
  for (GroupFile& file : group) {
    // A path the drive table cannot express becomes empty, which unusable later reports as
    // "unreachable-path".
    file.platform = os2::platformOfNative(file.native).value_or(std::string());
    // Z: is the whole tree, no directory searched: nothing is reached through it.
    file.outside = file.platform.size() >= 2 &&
                   (file.platform[0] == 'Z' || file.platform[0] == 'z') && file.platform[1] == ':';
    if (file.outside) file.platform.clear();
  }
}

namespace {

// The sentence on standard error for the refusals whose one-word reason says least.
const char* explanation(const std::string& reason) {
  if (reason == "different-owner-or-permissions") return "different owner or permissions";
  if (reason == "outside-the-searched-directories") return "outside the searched directories";
  return nullptr;
}

// The journal's side of one action: the intent lines it wrote are closed, done or undone.
bool closeIntent(Journal* journal, const char* word, const GroupFile& file, const GroupFile& kept,
                 const os2::DuplicateResult& result) {
  // Without a journal, or when the action stopped before writing an intent, there is nothing to
  // close and that counts as success.
  if (journal == nullptr || !journal->hasOpenIntent()) return true;
  return result.outcome == DuplicateOutcome::done ? journal->done(word, file, kept, result)
                                                  : journal->undone();
}

// The line of a skipped file, and on standard error why, where its reason says too little.
void reportSkipped(const std::string& reason, const GroupFile& file, const GroupFile& kept,
                   const os2::DuplicateResult& result, const Options& options, std::FILE* out) {
  writeLine(out, ("skipped " + reason).c_str(), file.native, options.escapeNames);
  // The file a failed check was about: the kept one or the copy.
  const bool aboutKept = reason.rfind("kept-", 0) == 0;
  // The message has to name the file that failed the check, though the output line above names the
  // copy that was skipped.
  const GroupFile& about = aboutKept ? kept : file;
  const std::string shown =
      options.escapeNames ? findoutput::terminalText(about.native) : about.native;
  if (result.outcome == DuplicateOutcome::failed && result.error != 0) {
    // A system error text takes precedence; the fixed sentences serve only refusals that come
    // without one.
    std::fprintf(stderr, "zorvak-dedupe: %s: %s\n", shown.c_str(), std::strerror(result.error));
  } else if (const char* sentence = explanation(aboutKept ? reason.substr(5) : reason)) {
    std::fprintf(stderr, "zorvak-dedupe: %s: %s\n", shown.c_str(), sentence);
  }
}

}  // namespace

bool dedupeGroup(const Group& group, const Options& options, std::FILE* out, Journal* journal,
                 Progress& progress, Totals& totals) {
  const char* word = actionWord(options.action);
  const std::size_t keptIndex = chooseKept(group, options.keep);
  const GroupFile& kept = group[keptIndex];
  // An empty recorder stands for no journal. Otherwise actOnDuplicate gets a callback that writes
  // the intent through this journal, which must outlive the call.
  const os2::IntentRecorder recorder =
      journal == nullptr ? os2::IntentRecorder() : [journal](const os2::DuplicateIntent& intent) {
        return journal->intend(intent);
      };
  progress.clear();
  writeLine(out, "kept", kept.native, options.escapeNames);
  progress.advance();
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (i == keptIndex) continue;
    const GroupFile& file = group[i];
    std::string reason;
    os2::DuplicateResult result;
    // An unusable kept file blocks the whole group: each other file is skipped with a "kept-"
    // reason and none is touched.
    if (const char* bad = unusable(kept)) {
      reason = std::string("kept-") + bad;
    } else if (const char* bad = unusable(file)) {
      reason = bad;
    } else {
      // Cleared so that a value found after a failed journal write was set during this action and
      // is not left over from an earlier call.
      errno = 0;
      result =
          os2::actOnDuplicate(options.action, seenOf(file), seenOf(kept), options.dryRun, recorder);
      reason = skipReason(result);
    }
    if (result.notJournaled || !closeIntent(journal, word, file, kept, result)) {
      // Nothing is done that the journal could not tell of first.
      totals.journalError = result.notJournaled && result.error != 0 ? result.error
                            : errno != 0                             ? errno
                                                                     : EIO;
      progress.clear();
      // The file being handled gets no output line, but the lines already written are pushed out
      // before the run stops.
      std::fflush(out);
      return false;
    }
    progress.clear();
    if (reason.empty()) {
      writeLine(out, word, file.native, options.escapeNames);
      ++totals.acted;
      // The Trash total counts the file's recorded size, the other actions what the result
      // reports. The identity is present here, since an empty reason means that unusable passed
      // the file.
      totals.bytes +=
          options.action == os2::DuplicateAction::trash ? file.identity->size : result.bytesFreed;
    } else {
      reportSkipped(reason, file, kept, result, options, out);
      ++totals.skipped;
    }
    // Flushed before the bar is drawn again, so that on a shared terminal the line appears above
    // the bar and not after it.
    std::fflush(out);
    progress.advance();
  }
  return true;
}

Totals dedupeGroups(const std::vector<Group>& groups, const Options& options, std::FILE* out,
                    Journal* journal, Progress& progress) {
  Totals totals;
  // Groups after a journal failure are left untouched, and the totals cover what was finished
  // before it.
  for (const Group& group : groups)
    if (!dedupeGroup(group, options, out, journal, progress, totals)) break;
  return totals;
}

}  // namespace dedupe
