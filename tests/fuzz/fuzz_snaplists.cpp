// The readers of packed lists, handle lists, text lists and settings on any bytes: the input
// is cut in two (its first byte says where) into an earlier and a later side of every kind,
// and every comparison and the report run over them. Links zorvak_snapshot and what it needs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "snapshot/diffs.h"
#include "snapshot/options.h"
#include "snapshot/snapreport.h"
#include "tests/fuzz/fuzzdirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::enterfuzzdirectory();
  if (size == 0) return 0;
  const std::size_t cut = 1 + (size - 1) * data[0] / 255;
  const std::uint8_t* earlier = data + 1;
  const std::size_t earliersize = cut - 1;
  const std::uint8_t* later = data + cut;
  const std::size_t latersize = size - cut;
  for (const char* stem : {"PACKED", "PCKDESK", "DSKHAND", "SORTDS", "SORTFS", "CLASS", "CONFIG", "SNAPCFG"}) {
    fuzzing::writeinput((std::string(stem) + "1.LST").c_str(), earlier, earliersize);
    fuzzing::writeinput((std::string(stem) + "2.LST").c_str(), later, latersize);
  }
  diffdirs();
  difffiles();
  diffclass();
  diffpacks();
  diffpackdsk();
  diffhanddsk();
  diffconfig();
  get2cfgs();
  snapreport::Taken taken;
  taken.desktop = taken.config = taken.crc = true;
  const std::vector<snapreport::Item> items = snapreport::collect(taken);
  std::FILE* sink = std::fopen((fuzzing::fuzzroot() / "REPORT.TXT").c_str(), "wb");
  if (sink != nullptr) {
    snapreport::printjson(sink, items, taken);
    snapreport::printtext(sink, items);
    std::fclose(sink);
  }
  return 0;
}
