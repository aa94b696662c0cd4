/*
 * Writes the journal's lines and reads them back to settle what a stopped run left open. Journal
 * keeps at most one intent open in memory: intend writes it, and done or undone closes it.
 * recoverJournal works from the file's text alone: openIntents finds the intents without a closing
 * line, os2::recoverDuplicate settles each, and a closing line goes in by id. Writer and reader
 * share member names and action words, so a change on one side must be made on the other, or lines
 * already on disk stop matching.
 */
#include "cli/dedupe/journal.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/find/findoutput.h"

namespace dedupe {

namespace {

using nlohmann::json;

// A path as a JSON member: the string, with its exact bytes in base64 beside it when they
// are not UTF-8, as zorvak-find writes them.
std::string jsonPath(const char* key, const std::string& path) {
  // For the key path, bytes that are not UTF-8 give path, readable but lossy, and path_base64,
  // which pathOf prefers when reading.
  std::string out = std::string("\"") + key + "\":";
  if (findoutput::isvalidutf8(path)) return out + findoutput::jsonstring(path);
  return out + findoutput::jsonstring(findoutput::replaceinvalidutf8(path)) + ",\"" + key +
         "_base64\":\"" + findoutput::base64(path) + "\"";
}

std::string jsonText(const std::string& text) {
  return findoutput::jsonstring(findoutput::replaceinvalidutf8(text));
}

// The comma comes first, so this must follow another member; jsonPath writes no leading comma and
// leaves that to its caller.
std::string number(const char* key, std::uint64_t value) {
  return std::string(",\"") + key + "\":" + std::to_string(value);
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}

std::string lineStart() { return "{\"time\":\"" + utcNow() + "\""; }

std::string closingLine(const char* state, const std::string& id, os2::DuplicateAction action,
                        const std::string& path, const std::string& note) {
  std::string line = lineStart();
  line.append(",\"state\":\"").append(state).append("\",\"id\":").append(jsonText(id));
  line.append(",\"action\":\"").append(actionWord(action)).append("\",");
  line.append(jsonPath("path", path));
  if (!note.empty()) line.append(",\"note\":").append(jsonText(note));
  return line + "}";
}

// The inverse of actionWord: remove is spelled delete in both. An unknown word gives nullopt, and
// intentOf then rejects the line.
std::optional<os2::DuplicateAction> actionOfWord(std::string_view word) {
  if (word == "trash") return os2::DuplicateAction::trash;
  if (word == "link") return os2::DuplicateAction::link;
  if (word == "reflink") return os2::DuplicateAction::reflink;
  if (word == "delete") return os2::DuplicateAction::remove;
  return std::nullopt;
}

// A path member of a journal line, its exact bytes when they are given.
std::optional<std::string> pathOf(const json& line, const std::string& key) {
  // When the base64 member is there but does not decode, the answer is nullopt, not the lossy text
  // beside it, which could name another file.
  if (const auto exact = line.find(key + "_base64"); exact != line.end() && exact->is_string())
    return decodeBase64(exact->get<std::string>());
  const auto text = line.find(key);
  if (text == line.end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

// A negative or fractional number counts as missing, so it makes intentOf reject the whole intent
// rather than act on a wrong device or inode.
std::optional<std::uint64_t> numberOf(const json& line, const char* key) {
  const auto it = line.find(key);
  if (it == line.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string stringOf(const json& line, const char* key) {
  const auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<os2::DuplicateIntent> intentOf(const json& line) {
  os2::DuplicateIntent intent;
  const auto action = actionOfWord(stringOf(line, "action"));
  const auto path = pathOf(line, "path"), kept = pathOf(line, "kept"),
             temporary = pathOf(line, "temporary");
  const auto directoryDevice = numberOf(line, "directory_device"),
             directoryInode = numberOf(line, "directory_inode"), device = numberOf(line, "device"),
             inode = numberOf(line, "inode"), keptInode = numberOf(line, "kept_inode");
  if (!action || !path || !kept || !temporary || !directoryDevice || !directoryInode || !device ||
      !inode || !keptInode)
    return std::nullopt;
  intent.action = *action;
  intent.path = *path;
  intent.kept = *kept;
  intent.temporary = *temporary;
  // The one member that may be missing: intend leaves trash_info out when it is empty, and empty
  // is what comes back here.
  intent.trashInfo = pathOf(line, "trash_info").value_or(std::string());
  intent.directoryDevice = *directoryDevice;
  intent.directoryInode = *directoryInode;
  intent.device = *device;
  intent.inode = *inode;
  intent.keptInode = *keptInode;
  return intent;
}

struct OpenIntent {
  std::string id;
  os2::DuplicateIntent intent;
};

// The intents that no line closes, in the journal's order. A done line closes the intent on
// the line just before it (one run holds the journal, so its intent and done lines stand
// together); a closing line names its intent's id. Lines that are not JSON objects (a torn
// last line) are passed over.
std::vector<OpenIntent> openIntents(const std::string& text) {
  std::vector<OpenIntent> open;
  const auto close = [&](const std::string& id) {
    for (auto it = open.begin(); it != open.end(); ++it)
      if (it->id == id) {
        open.erase(it);
        return;
      }
  };
  std::string previousIntent;  // the id of an intent on the line just before
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const json line = json::parse(text.begin() + static_cast<std::ptrdiff_t>(start),
                                  text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    start = end + 1;
    std::string justBefore;
    // The remembered id lasts for one line only: it is taken out here whatever the line holds, so
    // even a torn line between an intent and a done line keeps the two from pairing.
    std::swap(justBefore, previousIntent);
    if (!line.is_object()) continue;
    const std::string state = stringOf(line, "state");
    const std::string id = stringOf(line, "id");
    if (state == "intent") {
      if (const auto intent = intentOf(line); intent && !id.empty()) {
        open.push_back({id, *intent});
        previousIntent = id;
      }
    } else if (!state.empty()) {
      // An empty id closes nothing, since an intent without an id is never put in open.
      close(id);
    } else if (!justBefore.empty()) {
      // A line without a state is a done line and has no id, so its path and action must also
      // equal the intent's. The loop stops right after close, because the erase invalidates
      // candidate.
      for (const OpenIntent& candidate : open)
        if (candidate.id == justBefore && pathOf(line, "path") == candidate.intent.path &&
            actionOfWord(stringOf(line, "action")) == candidate.intent.action) {
          close(justBefore);
          break;
        }
    }
  }
  return open;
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

// Start time and process id set this run's ids apart from those of other runs in the same file:
// process 4321 gives ids that end in -4321-0, then -4321-1.
Journal::Journal(os2::JournalFile& file)
    : file_(file),
      run_(std::to_string(static_cast<long long>(std::time(nullptr))) + "-" +
           std::to_string(::getpid())) {}

bool Journal::intend(const os2::DuplicateIntent& intent) {
  if (open_ && !undone()) return false;
  const std::string id = run_ + "-" + std::to_string(next_++);
  std::string line = lineStart();
  line.append(",\"state\":\"intent\",\"id\":").append(jsonText(id));
  line.append(",\"action\":\"").append(actionWord(intent.action)).append("\",");
  line.append(jsonPath("path", intent.path)).append(",").append(jsonPath("kept", intent.kept));
  line.append(",").append(jsonPath("temporary", intent.temporary));
  if (!intent.trashInfo.empty()) line.append(",").append(jsonPath("trash_info", intent.trashInfo));
  line.append(number("directory_device", intent.directoryDevice));
  line.append(number("directory_inode", intent.directoryInode));
  line.append(number("device", intent.device)).append(number("inode", intent.inode));
  line.append(number("kept_inode", intent.keptInode)).append("}");
  // The open_ state changes only after the append succeeds, so a failed write leaves no intent for
  // undone to close.
  if (!file_.append(line)) return false;
  open_ = true;
  openId_ = id;
  openAction_ = intent.action;
  openPath_ = intent.path;
  return true;
}

bool Journal::done(const char* action, const GroupFile& file, const GroupFile& kept,
                   const os2::DuplicateResult& result) {
  std::string line = lineStart();
  line.append(",\"action\":\"").append(action).append("\",");
  line.append(jsonPath("path", file.native)).append(",").append(jsonPath("kept", kept.native));
  if (!result.trashedAs.empty()) line.append(",").append(jsonPath("trashed_as", result.trashedAs));
  line.append("}");
  // Cleared before the append, so that a failed write does not make a later intend record a
  // finished action as undone; the intent then stays open in the file for recovery to settle.
  open_ = false;
  return file_.append(line);
}

bool Journal::undone() {
  open_ = false;
  return file_.append(closingLine("undone", openId_, openAction_, openPath_, ""));
}

RecoveryTotals recoverJournal(os2::JournalFile& file, std::FILE* report, bool escapeNames) {
  RecoveryTotals totals;
  std::string text;
  if (!file.readAll(text)) {
    totals.journalError = errno;
    return totals;
  }
  // The open intents are collected from text before the first append, so the closing lines written
  // in this loop do not affect it.
  for (const OpenIntent& open : openIntents(text)) {
    const os2::Recovery recovery = os2::recoverDuplicate(open.intent);
    const char* state = recovery.outcome == os2::RecoveryOutcome::done     ? "done"
                        : recovery.outcome == os2::RecoveryOutcome::undone ? "undone"
                                                                           : "unresolved";
    const std::string shown =
        escapeNames ? findoutput::terminalText(open.intent.path) : open.intent.path;
    if (report != nullptr)
      std::fprintf(report, "%s %s %s: %s\n", state, actionWord(open.intent.action), shown.c_str(),
                   recovery.what.c_str());
    if (recovery.outcome == os2::RecoveryOutcome::unresolved) {
      ++totals.unresolved;
      // No closing line is written, so the next recovery takes up this intent again.
      continue;
    }
    ++(recovery.outcome == os2::RecoveryOutcome::done ? totals.done : totals.undone);
    if (!file.append(
            closingLine(state, open.id, open.intent.action, open.intent.path, recovery.what))) {
      totals.journalError = errno;
      return totals;
    }
  }
  return totals;
}

}  // namespace dedupe
