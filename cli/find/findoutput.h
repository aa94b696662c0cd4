// How zorvak-find prints result pages: as text (one path a line, a blank line between groups)
// or as JSON. The printer is fed page by page and record by record while the grouping writes
// the pages, so nothing but the current record is held.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os2/dos/identity.h"
#include "pipeline/group.h"
#include "scan/packrec.h"

namespace findoutput {

enum class Format { text, json };

// A JSON string literal (quotes included) for bytes that are valid UTF-8: control characters
// and the two that must be escaped are escaped, everything else is copied.
std::string jsonstring(std::string_view utf8);

bool isvalidutf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, each maximal ill-formed
// subpart once (the usual replacement practice).
std::string replaceinvalidutf8(std::string_view bytes);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

// A name as a terminal may be shown it: control characters (C0, DEL and the C1 controls
// U+0080 to U+009F), the bytes of ill-formed UTF-8 and the backslash itself become escapes
// (\n, \t, \\, \033, \302\233, ...), so that no name can move the cursor, change colours or
// hide what it is; everything else stays as it is.
std::string terminalText(std::string_view bytes);

// What one file shows: its path as it is to be printed, and its facts.
struct FileFacts {
  std::string path;  // native path bytes
  long long size;    // real size in bytes
  const PackRec* record;
  std::optional<os2::FileIdentity> identity;  // when the file could be looked up
};

// One searched directory as the JSON's "searched" holds it: {"path":...}, with "path_base64"
// beside it when the name is not UTF-8.
std::string jsonDirectory(const std::string& directory);

// Writes the pages to `out` as the grouping reports them.
class PagePrinter : public GroupingObserver {
 public:
  PagePrinter(std::FILE* out, Format format, SearchKind kind);
  void pagebegun(ULONG page) override;
  void recordwritten(ULONG page, const PackRec& record, bool startsgroup) override;
  // Text on a terminal: each path as terminalText() shows it. Off by default (files, pipes).
  void escapeControls(bool on) { escape_ = on; }
  // The native directories of the drives searched, for the JSON's "searched".
  void setSearched(std::vector<std::string> directories) { searched_ = std::move(directories); }
  // Ends the output; `pagecount` is the number of pages the grouping counted.
  void finish(LONG pagecount);

 private:
  void closegroup();
  void closepage();
  std::FILE* out_;
  Format format_;
  SearchKind kind_;
  bool anygroup_ = false;  // text: a group has been printed (the next needs a blank line)
  bool inpage_ = false;    // json: a page object is open
  bool ingroup_ = false;   // json: a group object is open
  bool anypage_ = false;   // json: a page has been printed
  bool anyfile_ = false;   // json: the open group has a file
  bool anygroupinpage_ = false;
  bool escape_ = false;
  std::string native_;  // text: the native path of the record printed last
  std::vector<std::string> searched_;
};

// The one JSON object of a file, without a trailing newline.
std::string jsonfile(const FileFacts& facts, SearchKind kind);

}  // namespace findoutput
