// The readers of packed lists, handle lists, text lists and settings on any bytes: the input
// is cut in two (its first byte says where) into an earlier and a later snapshot archive whose
// nine parts each hold that side's bytes, and the comparison zorvak-snap runs and the report
// run over them. Links zorvak_snapshot and what it needs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "snapshot/snaparchive.h"
#include "snapshot/snapcompare.h"
#include "snapshot/snapreport.h"
#include "tests/fuzz/snapworld.h"

namespace {

// An archive whose nine parts are each the `size` bytes at `data`.
std::string archiveof(const std::uint8_t* data, std::size_t size) {
  std::string archive;
  const LONG each = static_cast<LONG>(size);
  for (int part = 0; part < kSnapParts; ++part)
    archive.append(reinterpret_cast<const char*>(&each), sizeof each);
  for (int part = 0; part < kSnapParts; ++part)
    archive.append(reinterpret_cast<const char*>(data), size);
  return archive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const snapfuzz::World world("snaplists");
  if (size == 0) return 0;
  const std::size_t cut = 1 + (size - 1) * data[0] / 255;
  const std::string sides[2] = {archiveof(data + 1, cut - 1), archiveof(data + cut, size - cut)};
  const char* names[2] = {"EARLIER.SNP", "LATER.SNP"};
  for (int side = 0; side < 2; ++side)
    world.write(names[side], reinterpret_cast<const std::uint8_t*>(sides[side].data()),
                sides[side].size());
  runComparisonSteps("W:\\EARLIER.SNP", "W:\\LATER.SNP");
  // What a pass writes for one side is some of that side's items: never more bytes, and for
  // fixed-size items whole ones.
  struct Output {
    const char* output;
    const char* input;
    std::size_t item;
  };
  for (const Output& o :
       {Output{"DIFFPK1.LST", "PACKED1.LST", 308}, Output{"DIFFPK2.LST", "PACKED2.LST", 308},
        Output{"DDSKHND1.LST", "DSKHAND1.LST", 4}, Output{"DDSKHND2.LST", "DSKHAND2.LST", 4},
        Output{"DPCKDSK1.LST", "PCKDESK1.LST", 1}, Output{"DPCKDSK2.LST", "PCKDESK2.LST", 1},
        Output{"DIFFFS1.LST", "SORTFS1.LST", 1}, Output{"DIFFCLS2.LST", "CLASS2.LST", 1}}) {
    const std::size_t written = fuzzsupport::readfile(world.work + "/" + o.output).size();
    const std::size_t read = fuzzsupport::readfile(world.work + "/" + o.input).size();
    if (written > read) fuzzsupport::broken("a pass wrote more than its input holds");
    if (written % o.item != 0) fuzzsupport::broken("a pass wrote part of an item");
  }
  snapreport::Taken taken;
  taken.desktop = taken.config = taken.crc = true;
  const std::vector<snapreport::Item> items = snapreport::collect(taken);
  std::FILE* sink = std::fopen((world.work + "/REPORT.TXT").c_str(), "wb");
  if (sink != nullptr) {
    const snapreport::Places places{{{'C', "/c"}}, {{'D', "/d"}}};
    snapreport::printjson(sink, items, taken, places);
    snapreport::printtext(sink, items, taken, places);
    std::fclose(sink);
  }
  return 0;
}
