// Packing on any ALLFILES.LST: whatever the list holds, the stage writes one whole 308-byte
// record for some of its lines, each naming one of the lines' paths, terminated and marked,
// and never more records than lines.
//
// Input: one byte choosing the search (by name, by content, by date), then ALLFILES.LST's
// bytes. The drive C: holds a few small files for the lines to name. A line naming a path on
// Z: (the whole tree) is moved to the unknown drive Y:, so that packing never reads devices
// or files outside the scratch directory.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "os2/dos/drives.h"
#include "pipeline/pack.h"
#include "scan/packrec.h"
#include "settings/settings.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

// The notices of the skipped system files, which only a reader of standard output would see.
std::FILE* discarded() {
  static std::FILE* const stream = std::fopen("/dev/null", "w");
  return stream;
}

LONG(*const kPacks[])
() = {[] { return packdupsname(nullptr, discarded()); },
      [] { return packdupscont(nullptr, nullptr, discarded()); },
      [] { return packdated(discarded()); }};

struct World {
  std::string work;
  World() : work(fuzzsupport::scratchdirectory("packing")) {
    const std::string drive = work + "/drive";
    if (::mkdir(drive.c_str(), 0700) != 0 || ::mkdir((drive + "/dir").c_str(), 0700) != 0)
      std::abort();
    const std::uint8_t text[] = "some bytes\n";
    fuzzsupport::writefile(drive + "/a.txt", text, sizeof text - 1);
    fuzzsupport::writefile(drive + "/dir/b.bin", text, 4);
    fuzzsupport::writefile(drive + "/dir/empty", text, 0);
    if (!os2::replaceDriveTable({"W=" + work, "C=" + drive}).empty()) std::abort();
    std::snprintf(ptemp, sizeof ptemp, "W:");
  }
};

// Whether path is the text of one of the list's lines, up to its line end or a NUL (a line is
// read as a C string).
bool isaline(std::string_view list, std::string_view path) {
  for (std::size_t at = list.find(path); at != std::string_view::npos;
       at = list.find(path, at + 1)) {
    const std::size_t end = at + path.size();
    const bool starts = at == 0 || list[at - 1] == '\n';
    const bool ends =
        end == list.size() || list[end] == '\n' || list[end] == '\r' || list[end] == '\0';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size < 1) return 0;
  const auto pack = kPacks[data[0] % 3];
  std::string list(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::size_t at = 0; at < list.size();) {
    if (at + 1 < list.size() && (list[at] == 'Z' || list[at] == 'z') && list[at + 1] == ':')
      list[at] = 'Y';
    const std::size_t lineend = list.find('\n', at);
    if (lineend == std::string::npos) break;
    at = lineend + 1;
  }
  fuzzsupport::writefile(world.work + "/ALLFILES.LST",
                         reinterpret_cast<const std::uint8_t*>(list.data()), list.size());

  if (pack() != 0) fuzzsupport::broken("PACKED.LST can be created");
  const std::string packed = fuzzsupport::readfile(world.work + "/PACKED.LST");
  if (packed.size() % sizeof(PackRec) != 0) fuzzsupport::broken("whole records only");
  std::size_t lines = 0;
  for (char c : list) lines += c == '\n';
  if (!list.empty() && list.back() != '\n') ++lines;
  if (packed.size() / sizeof(PackRec) > lines) fuzzsupport::broken("at most a record a line");
  for (std::size_t at = 0; at < packed.size(); at += sizeof(PackRec)) {
    PackRec record;
    std::memcpy(&record, packed.data() + at, sizeof record);
    const void* end = std::memchr(record.fpath, '\0', sizeof record.fpath);
    if (end == nullptr) fuzzsupport::broken("a packed path is terminated");
    if (record.fmark != kPackFmark) fuzzsupport::broken("every record carries the mark");
    if (!isaline(list, std::string_view(record.fpath, std::strlen(record.fpath))))
      fuzzsupport::broken("a record names the path of one of the lines");
  }
  return 0;
}
