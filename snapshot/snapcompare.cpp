/*
 * Runs one whole comparison over fixed work-file names: old results are deleted, both archives
 * unpacked, path lists derived from the packed lists, and the difference passes then read pairs of
 * lists. Control goes straight down runComparisonSteps, which asks the watch twice whether a work
 * file could not be written. selsnap1 and selsnap2 carry the archive names to the unpacking, and
 * cfg1 and cfg2 tell what each capture had switched on; this shared state means comparisons must
 * not overlap.
 */
#include "snapshot/snapcompare.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "os2/crt/crt.h"
#include "scan/packrec.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "settings/settings.h"
#include "snapshot/snaparchive.h"
#include "snapshot/snapdiffs.h"
#include "snapshot/snapfiles.h"
#include "snapshot/snapsettings.h"

namespace {

// Writes the sorted paths `dirsname` (SORTDS1/2.LST) and `filesname` (SORTFS1/2.LST) from the
// paths of the directory and file records of the packed list `packed` (PACKED1/2.LST), in
// their order.
void writesortedpaths(PCSZ packed, PCSZ dirsname, PCSZ filesname) {
  const std::vector<PackRec> records = snapreport::readpacked(packed, false);
  crt::Stream dirs = openworkforwriting(dirsname, "wb");
  crt::Stream files = openworkforwriting(filesname, "wb");
  for (const PackRec& r : records) {
    // Other flag values belong to neither list and are dropped, as are records whose output did
    // not open. The order of the packed list is kept because the merged passes need sorted input.
    std::FILE* out = r.dirflag == kPackDirFlagDir + kPackDirFlagNoData ? dirs.get()
                     : r.dirflag == kPackDirFlagPlainFile              ? files.get()
                                                                       : nullptr;
    if (out == nullptr) continue;
    std::fwrite(r.fpath, 1, strnlen(r.fpath, sizeof r.fpath), out);
    std::fputc('\n', out);
  }
  closewrittenwork(dirs, dirsname);
  closewrittenwork(files, filesname);
}

// Removed beforehand, so that a pass that writes nothing, such as diffconfig without both
// CONFIG.SYS files, leaves no old result to be taken for a new one.
constexpr const char* kComparisonOutputs[] = {
    kWfDiffds1,  kWfDiffds2,  kWfDifffs1,  kWfDifffs2,  kWfDiffcls1, kWfDiffcls2,
    kWfDiffpk1,  kWfDiffpk2,  kWfDpckdsk1, kWfDpckdsk2, kWfDdskhnd1, kWfDdskhnd2,
    kWfDiffcfg1, kWfDiffcfg2, kWfSortds1,  kWfSortds2,  kWfSortfs1,  kWfSortfs2};

// A capture took something when its switch was exactly 1.
struct TakenBy {
  bool earlier, later;
  bool both() const { return earlier && later; }
  bool one() const { return earlier != later; }
};

TakenBy takenBy(LONG CFG::*field) { return {cfg1.*field == 1, cfg2.*field == 1}; }

// Whether the watch heard of a work file that could not be written; if so, which, in `result`.
bool stoppedby(const WorkWriteWatch& watch, SnapComparison& result) {
  if (!watch.failed()) return false;
  result.failedpath = watch.failedpath();
  result.failedreason = watch.failedreason();
  return true;
}

}  // namespace

LONG getalldiffs() {
  unpacktemp1();
  unpacktemp2();
  return get2cfgs();
}

SnapComparison runComparisonSteps(PCSZ earlier, PCSZ later) {
  SnapComparison result;
  const WorkWriteWatch watch;  // what this comparison could not write, and only it
  deleteSnapWorkFiles(kSnapUnpack1Names, kSnapParts);
  deleteSnapWorkFiles(kSnapUnpack2Names, kSnapParts);
  deleteSnapWorkFiles(kComparisonOutputs, std::size(kComparisonOutputs));
  std::snprintf(selsnap1, sizeof selsnap1, "%s", earlier);
  std::snprintf(selsnap2, sizeof selsnap2, "%s", later);
  const LONG settings = getalldiffs();
  // Settings that could not be compared do not stop the passes; a failed work file does.
  if (stoppedby(watch, result)) return result;
  result.unpacked = true;
  result.settings = settings == 0;
  writesortedpaths(kWfPacked1, kWfSortds1, kWfSortfs1);
  writesortedpaths(kWfPacked2, kWfSortds2, kWfSortfs2);
  diffdirs();
  difffiles();
  diffclass();
  diffpacks();
  diffpackdsk();
  diffhanddsk();
  diffconfig();
  // Asked once after the passes, so a failure in the first still lets the others run.
  if (stoppedby(watch, result)) return result;
  result.compared = true;

  const TakenBy alldirs = takenBy(&CFG::alldirs), rootdirs = takenBy(&CFG::rootdirs),
                os2dirs = takenBy(&CFG::os2dirs);
  // The three switches count together: rootdirs in the earlier capture and alldirs in the later
  // make directories.both() true, although no single switch was on in both.
  const TakenBy directories = {alldirs.earlier || rootdirs.earlier || os2dirs.earlier,
                               alldirs.later || rootdirs.later || os2dirs.later};
  const TakenBy desktop = takenBy(&CFG::incdesktop), config = takenBy(&CFG::incconfig);
  snapreport::Taken& taken = result.taken;
  taken.directories = directories.both();
  taken.desktop = desktop.both();
  taken.config = config.both();
  taken.crcearlier = cfg1.crcsnap == 1;
  taken.crclater = cfg2.crcsnap == 1;
  taken.crc = taken.crcearlier && taken.crclater;
  result.directoriesoneside = directories.one();
  result.desktoponeside = desktop.one();
  result.configoneside = config.one();
  return result;
}
