// The readers of snapshot and difference archives on any bytes: the header check and the three
// unpackers. Whatever the archive says, each part that it holds whole, in order, is unpacked
// byte for byte, and nothing is written for a part of size 0 or less, nor for the first part it
// does not hold whole and those after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "snapshot/snaparchive.h"
#include "tests/fuzz/snapworld.h"

namespace {

// Checks the unpacked files of one side against the input.
void checkunpacked(const snapfuzz::World& world, const char* const (&names)[kSnapParts],
                   const std::uint8_t* data, std::size_t size) {
  const bool hasheader = size >= kSnapHeaderSize;
  std::size_t at = kSnapHeaderSize;
  bool ended = !hasheader;
  for (int part = 0; part < kSnapParts; ++part) {
    LONG partsize = 0;
    if (hasheader) std::memcpy(&partsize, data + 4 * part, sizeof partsize);
    const std::string unpacked = fuzzsupport::readfile(world.work + "/" + names[part]);
    std::FILE* probe = std::fopen((world.work + "/" + names[part]).c_str(), "rb");
    const bool exists = probe != nullptr;
    if (probe != nullptr) std::fclose(probe);
    if (!ended && partsize > 0 && static_cast<std::size_t>(partsize) > size - at) ended = true;
    if (ended || partsize <= 0) {
      if (exists) fuzzsupport::broken("a part the archive does not hold was unpacked");
      continue;
    }
    if (unpacked !=
        std::string(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(partsize)))
      fuzzsupport::broken("an unpacked part differs from the archive's bytes");
    at += static_cast<std::size_t>(partsize);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const snapfuzz::World world("snaparchive");
  for (const char* name : kSnapUnpack2Names) std::remove((world.work + "/" + name).c_str());
  for (const char* name : kSnapDiffNames) std::remove((world.work + "/" + name).c_str());
  world.write("IN.SNP", data, size);
  std::snprintf(selsnap1, sizeof selsnap1, "W:\\IN.SNP");
  std::snprintf(selsnap2, sizeof selsnap2, "W:\\IN.SNP");
  std::snprintf(selfilename, sizeof selfilename, "W:\\IN.SNP");
  checksnapheader(selsnap1);
  unpacktemp1();
  unpacktemp2();
  checkunpacked(world, kSnapUnpack2Names, data, size);
  unpackall();
  checkunpacked(world, kSnapDiffNames, data, size);
  return 0;
}
