// Grouping on any PACKED.LST: whatever the file holds, the stage reads it to its end, writes
// one page per span of 1000 records (and the page during which the file ends), each page a
// run of whole records taken in order from its own span, and counts exactly those pages.
//
// Input: one byte choosing the search (by name, by content, by date), then PACKED.LST's bytes.
// A record naming a path on Z: (the whole tree) is moved to the unknown drive Y:, so that
// comparing contents never reads devices or files outside the scratch directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "os2/dos/drives.h"
#include "pipeline/group.h"
#include "scan/packrec.h"
#include "settings/settings.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

struct Search {
  LONG (*split)();
  const LONG* pagecount;
};

const Search kSearches[] = {
    {splitdupname, &fdupscnt},
    {splitdupcont, &fdupscnt},
    {splitdated, &fdatedcnt},
};

std::string pagefile(const std::string& work, std::size_t page) {
  return work + "/PACKED" + std::to_string(page) + ".LST";
}

// Whether page holds whole records that stand, in this order, among the span's records.
bool takeninorder(const std::string& page, const std::uint8_t* span, std::size_t spanrecords) {
  if (page.size() % sizeof(PackRec) != 0) return false;
  std::size_t next = 0;
  for (std::size_t at = 0; at < page.size(); at += sizeof(PackRec)) {
    while (next < spanrecords &&
           std::memcmp(page.data() + at, span + next * sizeof(PackRec), sizeof(PackRec)) != 0)
      ++next;
    if (next == spanrecords) return false;
    ++next;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string work = [] {
    std::string directory = fuzzsupport::scratchdirectory("grouping");
    if (!os2::replaceDriveTable({"W=" + directory}).empty()) std::abort();
    std::snprintf(ptemp, sizeof ptemp, "W:");
    return directory;
  }();
  if (size < 1) return 0;
  const Search& search = kSearches[data[0] % 3];
  std::string packed(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::size_t at = 0; at + 1 < packed.size(); at += sizeof(PackRec)) {
    if ((packed[at] == 'Z' || packed[at] == 'z') && packed[at + 1] == ':') packed[at] = 'Y';
  }
  fuzzsupport::writefile(work + "/PACKED.LST", reinterpret_cast<const std::uint8_t*>(packed.data()),
                         packed.size());
  for (std::size_t page = 1; std::remove(pagefile(work, page).c_str()) == 0; ++page) {
  }

  if (search.split() != 0) fuzzsupport::broken("a PACKED.LST that exists is read to its end");
  const std::size_t records = packed.size() / sizeof(PackRec);
  const std::size_t pages = records / kPageSpan + 1;
  if (*search.pagecount != static_cast<LONG>(pages))
    fuzzsupport::broken("one page per span, and one for the span where the file ends");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(packed.data());
  for (std::size_t page = 1; page <= pages; ++page) {
    const std::size_t first = (page - 1) * kPageSpan;
    const std::size_t spanrecords = std::min<std::size_t>(kPageSpan, records - first);
    const std::string written = fuzzsupport::readfile(pagefile(work, page));
    if (!takeninorder(written, bytes + first * sizeof(PackRec), spanrecords))
      fuzzsupport::broken("a page holds whole records of its own span, in order");
  }
  if (!fuzzsupport::readfile(pagefile(work, pages + 1)).empty())
    fuzzsupport::broken("no page beyond the count");
  return 0;
}
