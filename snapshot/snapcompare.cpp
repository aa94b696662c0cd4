#include "snapshot/snapcompare.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "os2/crt/crt.h"
#include "scan/packrec.h"
#include "scan/workfiles.h"
#include "scan/workwrites.h"
#include "settings/settings.h"
#include "snapshot/snaparchive.h"
#include "snapshot/snapdiffs.h"
#include "snapshot/snapfiles.h"
#include "snapshot/snapsettings.h"

namespace {

// Writes SORTDS<side>.LST and SORTFS<side>.LST from the paths of the directory and file records
// of PACKED<side>.LST, in their order.
void writesortedpaths(char side) {
  const std::string packed = std::string("PACKED") + side + ".LST";
  const std::vector<packrec> records = snapreport::readpacked(packed.c_str(), false);
  const std::string dirsname = std::string("SORTDS") + side + ".LST";
  const std::string filesname = std::string("SORTFS") + side + ".LST";
  crt::Stream dirs = openworkforwriting(dirsname.c_str(), "wb");
  crt::Stream files = openworkforwriting(filesname.c_str(), "wb");
  for (const packrec& r : records) {
    std::FILE* out = r.dirflag == packdirflagdir + packdirflagnodata ? dirs.get()
                     : r.dirflag == packdirflagplainfile             ? files.get()
                                                                     : nullptr;
    if (out == nullptr) continue;
    std::fwrite(r.fpath, 1, strnlen(r.fpath, sizeof r.fpath), out);
    std::fputc('\n', out);
  }
  closewrittenwork(dirs, dirsname.c_str());
  closewrittenwork(files, filesname.c_str());
}

constexpr const char* comparisonoutputs[] = {
    "DIFFDS1.LST",  "DIFFDS2.LST",  "DIFFFS1.LST",  "DIFFFS2.LST",  "DIFFCLS1.LST", "DIFFCLS2.LST",
    "DIFFPK1.LST",  "DIFFPK2.LST",  "DPCKDSK1.LST", "DPCKDSK2.LST", "DDSKHND1.LST", "DDSKHND2.LST",
    "DIFFCFG1.LST", "DIFFCFG2.LST", "SORTDS1.LST",  "SORTDS2.LST",  "SORTFS1.LST",  "SORTFS2.LST"};

// A capture took something when its switch was exactly 1.
struct TakenBy {
  bool earlier, later;
  bool both() const { return earlier && later; }
  bool one() const { return earlier != later; }
};

TakenBy takenby(LONG CFG::*field) { return {cfg1.*field == 1, cfg2.*field == 1}; }

}  // namespace

LONG getalldiffs() {
  unpacktemp1();
  unpacktemp2();
  return get2cfgs();
}

SnapComparison runcomparisonsteps(PCSZ earlier, PCSZ later) {
  SnapComparison result;
  clearworkwritefailure();
  deletesnapworkfiles(snapunpack1names, snapparts);
  deletesnapworkfiles(snapunpack2names, snapparts);
  deletesnapworkfiles(comparisonoutputs, std::size(comparisonoutputs));
  std::snprintf(selsnap1, sizeof selsnap1, "%s", earlier);
  std::snprintf(selsnap2, sizeof selsnap2, "%s", later);
  const LONG settings = getalldiffs();
  if (workwritefailed()) return result;
  result.unpacked = true;
  result.settings = settings == 0;
  writesortedpaths('1');
  writesortedpaths('2');
  diffdirs();
  difffiles();
  diffclass();
  diffpacks();
  diffpackdsk();
  diffhanddsk();
  diffconfig();
  if (workwritefailed()) return result;
  result.compared = true;

  const TakenBy alldirs = takenby(&CFG::alldirs), rootdirs = takenby(&CFG::rootdirs),
                os2dirs = takenby(&CFG::os2dirs);
  const TakenBy directories = {alldirs.earlier || rootdirs.earlier || os2dirs.earlier,
                               alldirs.later || rootdirs.later || os2dirs.later};
  const TakenBy desktop = takenby(&CFG::incdesktop), config = takenby(&CFG::incconfig);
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
