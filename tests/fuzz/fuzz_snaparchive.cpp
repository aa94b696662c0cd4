// The readers of snapshot and difference archives on any bytes: the header check and the three
// unpackers. Links zorvak_snapshot and what it needs.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "snapshot/archive.h"
#include "tests/fuzz/fuzzdirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::enterfuzzdirectory();
  fuzzing::writeinput("IN.SNP", data, size);
  std::snprintf(selsnap1, sizeof selsnap1, "W:\\IN.SNP");
  std::snprintf(selsnap2, sizeof selsnap2, "W:\\IN.SNP");
  std::snprintf(selfilename, sizeof selfilename, "W:\\IN.SNP");
  checksnapheader(selsnap1);
  unpacktemp1();
  unpacktemp2();
  unpackall();
  return 0;
}
