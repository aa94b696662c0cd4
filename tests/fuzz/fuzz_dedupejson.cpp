// zorvak-dedupe's reader of zorvak-find's JSON on any bytes: it never fails but by saying
// so, hands on only groups of two files or more whose paths hold no NUL, counts what it
// handed on, takes only absolute directories as searched, and the stream and the whole-text
// forms agree.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/dedupe/groups.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream input(text);
  long long groups = 0, files = 0;
  const dedupe::InputSummary summary = dedupe::readGroups(input, [&](dedupe::Group&& group) {
    if (group.size() < 2) fuzzsupport::broken("a group has two files or more");
    for (const dedupe::GroupFile& file : group) {
      if (file.native.find('\0') != std::string::npos) fuzzsupport::broken("no NUL in a path");
      if (file.identity && file.identity->size < 0) fuzzsupport::broken("sizes are not negative");
    }
    ++groups;
    files += static_cast<long long>(group.size());
  });
  if (summary.groups != groups || summary.files != files)
    fuzzsupport::broken("the summary counts what was handed on");
  if (summary.error.empty()) {
    for (const std::string& directory : summary.searched)
      if (directory.empty() || directory[0] != '/')
        fuzzsupport::broken("a searched directory is absolute");
  }
  const dedupe::GroupsRead whole = dedupe::readGroups(std::string_view(text));
  if (whole.error != summary.error) fuzzsupport::broken("both forms find the same fault");
  if (whole.error.empty() && static_cast<long long>(whole.groups.size()) != groups)
    fuzzsupport::broken("both forms read the same groups");
  if (!whole.error.empty() && !whole.groups.empty())
    fuzzsupport::broken("input with a fault gives no groups");
  return 0;
}
