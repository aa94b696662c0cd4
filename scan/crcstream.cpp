#include "scan/crcstream.h"

#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library's runtime dispatch to its widest vector code (same results, several times faster
// than the baseline build of XXH3_128bits_update).
#include <xxh_x86dispatch.h>
#endif

#include <memory>

#include "scan/crc16.h"
#include "scan/progress.h"

namespace crc16 {

StreamTotals checksumstream(std::FILE* stream, XXH3_state_s* xxh, ULONGLONG sizehint) {
  StreamTotals totals;
  // One byte more than the expected size lets a single read meet the end of the file.
  std::size_t bufsize = kStreamBlock;
  if (sizehint > 0 && sizehint < kStreamBlock) bufsize = static_cast<std::size_t>(sizehint) + 1;
  if (bufsize < 4096) bufsize = 4096;
  const auto buffer = std::make_unique_for_overwrite<BYTE[]>(bufsize);

  std::setvbuf(stream, nullptr, _IONBF, 0);
  for (;;) {
    const std::size_t got = std::fread(buffer.get(), 1, bufsize, stream);
    if (got > 0) {
      checksumblock(totals.crc, totals.sum, buffer.get(), got);
      if (xxh != nullptr) XXH3_128bits_update(xxh, buffer.get(), got);
      totals.bytes += got;
    }
    // A short count is the end of the file or a read error; either ends the checksum.
    if (got < bufsize) break;
  }
  countbytesread(totals.bytes);
  return totals;
}

}  // namespace crc16
