// The drive table's parser on any text, as the drives file (one entry a line, '#' comments)
// and as ZORVAK_DRIVES (entries separated by ';'): it never takes a letter outside C: to Y:
// or a letter twice, every directory it takes is absolute, and it names every entry it
// leaves out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os2/dos/drives.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

void check(std::string_view text, char separator) {
  const os2::DriveTableParse parsed = os2::parseDriveTable(text, separator);
  bool seen[26] = {};
  for (const os2::DriveEntry& entry : parsed.drives) {
    if (entry.letter < 'C' || entry.letter > 'Y') fuzzsupport::broken("letters are C to Y");
    if (seen[entry.letter - 'A']) fuzzsupport::broken("a letter is taken once");
    seen[entry.letter - 'A'] = true;
    if (entry.directory.empty() || entry.directory[0] != '/')
      fuzzsupport::broken("a drive's directory is absolute");
    if (entry.directory.size() > 1 && entry.directory.back() == '/')
      fuzzsupport::broken("a drive's directory has no trailing slash");
  }
  for (const std::string& error : parsed.errors)
    if (error.empty()) fuzzsupport::broken("an error names what was left out");
  std::size_t entries = 1;
  for (char c : text) entries += c == separator;
  if (parsed.drives.size() + parsed.errors.size() > entries)
    fuzzsupport::broken("at most one outcome per entry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string scratch = fuzzsupport::scratchdirectory("drivefile");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, '\n');
  check(text, ';');
  return 0;
}
