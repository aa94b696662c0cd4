// Checksumming a whole open stream: the one read loop behind chksumafile and digestafile.
#pragma once

#include <cstddef>
#include <cstdio>

#include "os2/os2def.h"

struct XXH3_state_s;

namespace crc16 {

struct StreamTotals {
  USHORT crc = 0;
  USHORT sum = 0;
  ULONGLONG bytes = 0;  // bytes read
};

// Largest block read at once. The result does not depend on the block size.
constexpr std::size_t kStreamBlock = 256 * 1024;

// Reads the stream from where it stands to its end, or to a read error (the totals then cover
// the bytes read before it), feeding every block to the CRC, the byte sum and, when given, the
// XXH3 state. sizehint (the expected size, 0 when unknown) only sizes the read buffer. The
// stream is switched to unbuffered so blocks land straight in the buffer.
StreamTotals checksumstream(std::FILE* stream, XXH3_state_s* xxh, ULONGLONG sizehint);

}  // namespace crc16
