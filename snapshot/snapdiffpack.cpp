/*
 * Turns the later side's difference lists into packed records, directories first, through one
 * output stream shared by both packers.
 */
#include "snapshot/snapdiffpack.h"

#include <cstdio>

#include "os2/crt/crt.h"
#include "scan/work/workfiles.h"
#include "snapshot/snapdiffs.h"
#include "snapshot/snapfiles.h"
#include "snapshot/snappack.h"

namespace {

// Packs each line of a list with `pack` into the open DIFFPK2.LST.
void packlist(PCSZ name, LONG (*pack)(PCSZ line)) {
  crt::Stream list = openworkfile(name, "rb");
  if (!list) return;
  char line[kDiffLineSize];
  while (std::fgets(line, sizeof line, list.get()) != nullptr) pack(line);
}

}  // namespace

LONG dodiffpack2() {
  crt::Stream output = openworkfile(kWfDiffpk2, "wb");
  if (!output) return 1;
  // packdirinfo and packfileinfo write to this stream; it is unset before it closes, so no later
  // pack call can reach it.
  setpackoutput(output.get());
  packlist(kWfDiffds2, packdirinfo);
  packlist(kWfDifffs2, packfileinfo);
  setpackoutput(nullptr);
  return 0;
}
