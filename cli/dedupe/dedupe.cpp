/*
 * Carries a chosen action through groups of equal files and reports on each file. In every group
 * one file is kept; each other file is first checked for the facts needed to act on it, then
 * handed to os2::actOnDuplicate with the kept one, and the result becomes either an action line or
 * a skip reason. Actions that were really done also go to the journal, and a journal that cannot
 * be written ends the run. The progress bar is taken off the line before output and drawn again
 * after each file.
 */
#include "cli/dedupe/dedupe.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "cli/find/findoutput.h"

namespace dedupe {

namespace {

using os2::DuplicateOutcome;

void writeLine(std::FILE* out, const char* word, const std::string& path) {
  std::fputs(word, out);
  std::fputc(' ', out);
  std::fwrite(path.data(), 1, path.size(), out);
  std::fputc('\n', out);
}

// A path as a JSON member: the string, with its exact bytes in base64 beside it when they
// are not UTF-8, as zorvak-find writes them.
std::string jsonPath(const char* key, const std::string& path) {
  // For a path that is not UTF-8 this gives two members, "path" with the invalid bytes replaced
  // for reading and "path_base64" with the exact bytes. The caller adds the commas and braces
  // around them.
  std::string out = std::string("\"") + key + "\":";
  if (findoutput::isvalidutf8(path)) return out + findoutput::jsonstring(path);
  return out + findoutput::jsonstring(findoutput::replaceinvalidutf8(path)) + ",\"" + key +
         "_base64\":\"" + findoutput::base64(path) + "\"";
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}

// False (errno set) when the line did not reach the file.
bool journalLine(std::FILE* journal, const char* action, const GroupFile& file,
                 const GroupFile& kept, const os2::DuplicateResult& result) {
  std::string line = "{\"time\":\"";
  line.append(utcNow()).append("\",\"action\":\"").append(action).append("\",");
  line.append(jsonPath("path", file.native)).append(",").append(jsonPath("kept", kept.native));
  if (!result.trashedAs.empty()) line.append(",").append(jsonPath("trashed_as", result.trashedAs));
  line.append("}\n");
  // Cleared so that an older error is not reported for this line. EIO stands in when the stream
  // sets none, because a journalError of 0 means that nothing went wrong.
  errno = 0;
  const bool written = std::fputs(line.c_str(), journal) >= 0 && std::fflush(journal) == 0;
  if (!written && errno == 0) errno = EIO;
  return written;  // each line is on disk before the next action
}

// Reads identity without a test, so unusable must have returned nullptr for the file first.
os2::SeenFile seenOf(const GroupFile& file) { return {file.platform, *file.identity}; }

// Checks that need no file system: a file without a platform path or without the facts the
// search recorded cannot be checked, so it is never acted on.
const char* unusable(const GroupFile& file) {
  if (file.platform.empty()) return "unreachable-path";
  if (!file.identity) return "not-found-by-search";
  return nullptr;
}

}  // namespace

const char* actionWord(os2::DuplicateAction action) {
  switch (action) {
    case os2::DuplicateAction::trash: return "trash";
    case os2::DuplicateAction::link: return "link";
    case os2::DuplicateAction::reflink: return "reflink";
    case os2::DuplicateAction::remove: return "delete";
  }
  return "?";
}

// An empty string means that the action was done; dedupeGroups decides between acting and skipping
// by that alone.
std::string skipReason(const os2::DuplicateResult& result) {
  std::string reason;
  switch (result.outcome) {
    case DuplicateOutcome::done: return "";
    case DuplicateOutcome::gone: reason = "gone"; break;
    case DuplicateOutcome::link: reason = "link"; break;
    case DuplicateOutcome::notRegular: reason = "not-regular"; break;
    case DuplicateOutcome::changed: reason = "changed"; break;
    case DuplicateOutcome::notIdentical: reason = "not-identical"; break;
    case DuplicateOutcome::sameFile: reason = "same-file"; break;
    case DuplicateOutcome::readOnly: reason = "read-only"; break;
    case DuplicateOutcome::otherFileSystem: reason = "other-file-system"; break;
    case DuplicateOutcome::noReflink: reason = "no-reflink"; break;
    case DuplicateOutcome::noTrash: reason = "no-trash"; break;
    case DuplicateOutcome::failed: reason = "failed"; break;
  }
  // The prefix tells which of the two files was at fault: "changed" is the duplicate,
  // "kept-changed" the file it was compared with.
  return result.aboutKept ? "kept-" + reason : reason;
}

std::string summaryLine(const Options& options, const Totals& totals) {
  const char* done = "";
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
  // Gives, for example, "3 files moved to the Trash, 4096 bytes in the Trash, 1 skipped".
  std::snprintf(text, sizeof text, "%s%lld %s %s, %lld %s, %lld skipped",
                options.dryRun ? "dry run, nothing changed: " : "", totals.acted,
                totals.acted == 1 ? "file" : "files", done, totals.bytes, bytes, totals.skipped);
  return text;
}

// The total must count the kept files too, since dedupeGroups advances once for each file of a
// group; otherwise the bar would not end exactly full.
Progress::Progress(std::FILE* terminal, long long total) : terminal_(terminal), total_(total) {
  draw();
}

Progress::~Progress() { clear(); }

void Progress::clear() {
  if (terminal_ != nullptr && drawnWidth_ >= 0) {
    // Goes to the line's start, covers the bar with blanks and returns, so the next text starts in
    // the first column. A width of -1 means that no bar is drawn.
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
  if (terminal_ == nullptr || total_ <= 0) return;
  constexpr int kBar = 30;
  // Multiplied before dividing, or the whole-number division would give 0 until the end. One file
  // of 4 gives 30 / 4 = 7 marks and 23 blanks.
  const int filled = static_cast<int>(done_ * kBar / total_);
  char text[128];
  const int width =
      std::snprintf(text, sizeof text, "\r[%.*s%*s] %lld/%lld files", filled,
                    "##############################", kBar - filled, "", done_, total_);
  std::fputs(text, terminal_);
  std::fflush(terminal_);
  // The leading carriage return takes no column. For 1 of 4 files the text has 43 characters and
  // covers 42 columns.
  drawnWidth_ = width - 1;
}

Totals dedupeGroups(const std::vector<Group>& groups, const Options& options, std::FILE* out,
                    std::FILE* journal, Progress& progress) {
  Totals totals;
  const char* word = actionWord(options.action);
  for (const Group& group : groups) {
    // An index and not a copy, so that the loop below can pass over the kept file. The group must
    // not be empty.
    const std::size_t keptIndex = chooseKept(group, options.keep);
    const GroupFile& kept = group[keptIndex];
    progress.clear();
    writeLine(out, "kept", kept.native);
    progress.advance();
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i == keptIndex) continue;
      const GroupFile& file = group[i];
      std::string reason;
      os2::DuplicateResult result;
      // The kept file is the same for the whole group, so when it is unusable each other file is
      // skipped with a "kept-" reason and none is touched.
      if (const char* bad = unusable(kept)) {
        reason = std::string("kept-") + bad;
      } else if (const char* bad = unusable(file)) {
        reason = bad;
      } else {
        result = os2::actOnDuplicate(options.action, seenOf(file), seenOf(kept), options.dryRun);
        reason = skipReason(result);
      }
      progress.clear();
      if (reason.empty()) {
        writeLine(out, word, file.native);
        ++totals.acted;
        // A trashed file still takes up its space, so its recorded size is counted; the other
        // actions report what they freed or shared.
        totals.bytes +=
            options.action == os2::DuplicateAction::trash ? file.identity->size : result.bytesFreed;
        // Written after the action, and only for one that took place: skipped files and dry runs
        // leave no line. When the write fails, this file is already counted in the totals.
        if (journal != nullptr && !options.dryRun &&
            !journalLine(journal, word, file, kept, result)) {
          // Nothing more is done that the journal could not tell of.
          totals.journalError = errno;
          std::fflush(out);
          return totals;
        }
      } else {
        writeLine(out, ("skipped " + reason).c_str(), file.native);
        // Only "failed" has a system error worth adding; the other reasons say enough in their one
        // word.
        if (result.outcome == DuplicateOutcome::failed && result.error != 0) {
          std::fprintf(stderr, "zorvak-dedupe: %s: %s\n", file.native.c_str(),
                       std::strerror(result.error));
        }
        ++totals.skipped;
      }
      // Sends this file's line, and a "kept" line still in the buffer, before the bar is drawn
      // again.
      std::fflush(out);
      progress.advance();
    }
  }
  return totals;
}

}  // namespace dedupe
