/*
 * Defines the one packed record being built and clamps 64-bit sizes to ULONG.
 */
#include "scan/packrec.h"

#include <limits>

PackRec packhdr;

ULONG packfsize(LONGLONG size) {
  if (size < 0) return 0;
  constexpr LONGLONG most = std::numeric_limits<ULONG>::max();
  return size > most ? std::numeric_limits<ULONG>::max() : static_cast<ULONG>(size);
}
