// The results dialogs' page fill on any page file: whatever PACKED1.LST holds, the fill shows
// at most a page of rows, each naming a terminated path of its own slot on a drive from C: to
// Y: that is not in the deleted-path list, with the attribute letters of its record, and never
// reads or writes past the page buffer.
//
// Input: one byte choosing the dialog (by name, by content, by date), one byte of which bit 0
// puts the first record's path into the deleted-path list, then the page file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/pm/pm.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "results/results.h"
#include "log/stripcr.h"
#include "scan/packrec.h"
#include "settings/settings.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

struct Search {
  ULONG dialogid;
  ULONG containerid;
  PFNWP procedure;
  LONG (*fill)(HWND);
  LONG* currentpage;
};

const Search kSearches[] = {
    {DLG_DUPNAME, IDC_DUPNAMECNR, DlgGetDupname, filldupname, &selfdup},
    {DLG_DUPCONT, IDC_DUPCONTCNR, DlgGetDupcont, filldupcont, &selfdup},
    {DLG_DATED, IDC_DATEDCNR, DlgGetDated, filldated, &selfdate},
};

// The work directory W: with the page file, the program's resources, the fuzzing thread's
// queue and one dialog per search, made once for the whole run.
struct World {
  std::string work;
  pm::QueueScope queue;
  HWND dialogs[3] = {};

  World() : work(fuzzsupport::scratchdirectory("pagefill")) {
    if (!os2::replaceDriveTable({"W=" + work}).empty()) std::abort();
    std::snprintf(ptemp, sizeof ptemp, "W:");
    registerresources();
    for (std::size_t i = 0; i < 3; ++i) {
      dialogs[i] = WinLoadDlg(HWND_DESKTOP, NULLHANDLE, kSearches[i].procedure, 0,
                              kSearches[i].dialogid, nullptr);
      if (dialogs[i] == NULLHANDLE) std::abort();
    }
  }
};

void checkrows(HWND container, std::size_t records) {
  std::size_t rows = 0;
  auto* row = static_cast<PPACKRECORD>(PVOIDFROMMR(
      WinSendMsg(container, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
  while (row != nullptr) {
    const auto slot = static_cast<std::size_t>(row->name - packlots[0].fpath) / sizeof(PackRec);
    if (row->name != packlots[slot].fpath || slot != rows)
      fuzzsupport::broken("row i shows slot i's path");
    if (std::memchr(row->name, '\0', sizeof packlots[slot].fpath) == nullptr)
      fuzzsupport::broken("a shown path is terminated within its record");
    const char letter = static_cast<char>(row->name[0] & ~0x20);
    if (letter < 'C' || letter > 'Y' || row->name[1] != ':')
      fuzzsupport::broken("only paths on the drives C: to Y: are shown");
    char tested[kDeletedPathSize];  // the deleted-path test takes the path without a line end
    std::memcpy(tested, row->name, sizeof tested);
    stripcr(tested);
    if (isnotdeleted(tested) == 0) fuzzsupport::broken("a deleted path stays hidden");
    const ULONG attributes = packlots[slot].fattr;
    const char expected[6] = {' ',
                              attributes & FILE_ARCHIVED ? 'A' : ' ',
                              attributes & FILE_READONLY ? 'R' : ' ',
                              attributes & FILE_SYSTEM ? 'S' : ' ',
                              attributes & FILE_HIDDEN ? 'H' : ' ',
                              '\0'};
    if (std::strcmp(row->flags, expected) != 0)
      fuzzsupport::broken("the flags text shows the record's attribute letters");
    ++rows;
    row = static_cast<PPACKRECORD>(PVOIDFROMMR(WinSendMsg(container, CM_QUERYRECORD, MPFROMP(row),
                                                          MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER))));
  }
  if (rows > kPageCapacity) fuzzsupport::broken("a page shows at most 1000 rows");
  if (rows > records) fuzzsupport::broken("no more rows than whole records");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never destroyed: the thread's queue must not be given back after the thread's own state
  // has gone at exit.
  static World& world = *new World;
  if (size < 2) return 0;
  const Search& search = kSearches[data[0] % 3];
  const bool deletefirst = (data[1] & 1) != 0;
  data += 2;
  size -= 2;
  fuzzsupport::writefile(world.work + "/PACKED1.LST", data, size);

  delfcnt = 0;
  if (deletefirst && size >= sizeof(PackRec)) {
    std::memcpy(delfpaths[0], data, kDeletedPathSize - 1);
    delfpaths[0][kDeletedPathSize - 1] = '\0';
    delfcnt = 1;
  }
  *search.currentpage = 1;
  const HWND dialog = world.dialogs[&search - kSearches];
  if (search.fill(dialog) != 0) fuzzsupport::broken("an existing page file is filled");
  checkrows(WinWindowFromID(dialog, search.containerid), size / sizeof(PackRec));
  return 0;
}
