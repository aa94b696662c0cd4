// The checksum kernel: CRC-16/XMODEM (polynomial 0x1021, MSB first, no reflection, no final
// xor) and the 16-bit byte sum over a block in memory. Every variant gives exactly what the
// byte-at-a-time table loop gives; update and checksumblock pick the fastest one the processor
// runs.
#pragma once

#include <cstddef>
#include <vector>

#include "os2/os2def.h"

namespace crc16 {

// The byte-at-a-time table loop: the reference every faster variant is measured against.
USHORT tableloop(USHORT crc, const BYTE* data, std::size_t len);

// Slicing-by-16: portable, sixteen table lookups per 16 bytes.
USHORT slice16(USHORT crc, const BYTE* data, std::size_t len);

// The byte sum modulo 65,536, continued from sum.
USHORT bytesum(USHORT sum, const BYTE* data, std::size_t len);
USHORT bytesumloop(USHORT sum, const BYTE* data, std::size_t len);  // reference

// One way of computing both over a block, continuing crc and sum.
struct Kernel {
  const char* name;
  void (*checksum)(USHORT& crc, USHORT& sum, const BYTE* data, std::size_t len);
};

// Every variant this processor can run, the portable one first and the fastest last.
const std::vector<Kernel>& availablekernels();

// The fastest variant: the CRC alone, and both in a single walk through memory.
USHORT update(USHORT crc, const BYTE* data, std::size_t len);
void checksumblock(USHORT& crc, USHORT& sum, const BYTE* data, std::size_t len);

}  // namespace crc16
