// Delete: removes from disk the file of every selected row and enters its path in the
// deleted-path list so that its row stays hidden while the dialog is open. Files go through
// the platform's own removal (crt::remove): a regular file only, never through a symbolic
// link, never a read-only file, never across a mount point, never a path that would leave its
// drive, and only on the user's drives C: to Y:.
//
// Nothing that the page no longer tells truly is removed. Before a file goes, it must still be
// the file its row shows: a regular file with the row's size and the last write of its record.
// By content, while its group keeps rows that were not selected, one of those must pass the
// same check, be another file and hold the same bytes now, or this one may be the last copy of
// its bytes (a size and a last write in two-second steps do not show every change). A file
// that stays keeps its row (unselected) and the log says why.
//
// The last copy of some bytes among the page's rows never goes by one keystroke: before
// anything is removed, Delete asks once, in a message box of the dialog's own, whether the
// files that would leave no copy behind may go (by content the files of a group selected
// whole, by name a file that no unselected row of its group matches byte for byte, by date
// every file; only files that pass their own check count). No keeps those files and removes
// the rest. With the Trash setting on, nothing is asked: the Trash gives them back.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <locale>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/identity.h"
#include "os2/dos/removesetting.h"
#include "os2/dos/samebytes.h"
#include "results/results.h"
#include "log/stripcr.h"
#include "log/logtext.h"
#include "log/log.h"

namespace {

PRECORDCORE queryrecord(HWND cnr, PRECORDCORE after, USHORT which) {
  return static_cast<PRECORDCORE>(PVOIDFROMMR(
      WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(after), MPFROM2SHORT(which, CMA_ITEMORDER))));
}

// The reasons a selected file stays, as the log line gives them.
constexpr char kWhyReadOnly[] = "read-only";
constexpr char kWhyGone[] = "gone";
constexpr char kWhyNotRegular[] = "not a regular file";
constexpr char kWhyChanged[] = "changed since the search";
constexpr char kWhyNoCopy[] = "no unchanged copy left";
// Only with the platform's delete setting on "trash": no Trash can take a file of that file
// system (it is never copied across file systems).
constexpr char kWhyNoTrash[] = "no Trash on its file system";
constexpr char kWhyLastCopy[] = "last copy kept";

struct VisitedRow {
  LONG slot;
  ULONG group;    // the row's group on the page
  bool selected;  // when Delete was pressed
};

// Whether the file of a slot is still what its row shows; its identity when it is, the reason
// otherwise.
struct Check {
  std::optional<os2::FileIdentity> identity;
  const char* reason = nullptr;
};

Check checkunchanged(LONG slot) {
  const PackRec& record = packlots[slot];
  if (!isonuserdrive(record)) return {std::nullopt, kWhyNotRegular};
  os2::FileIdentity identity;
  switch (os2::DosQueryFileIdentity(record.fpath, identity)) {
    case NO_ERROR: break;
    case ERROR_NOT_REGULAR_FILE: return {std::nullopt, kWhyNotRegular};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return {std::nullopt, kWhyGone};
    default: return {std::nullopt, kWhyChanged};
  }
  FILESTATUS3L info{};
  if (DosQueryPathInfo(record.fpath, FIL_STANDARDL, &info, sizeof info) != NO_ERROR)
    return {std::nullopt, kWhyGone};
  const bool samewrite =
      info.fdateLastWrite.year == record.fyear && info.fdateLastWrite.month == record.fmonth &&
      info.fdateLastWrite.day == record.fday && info.ftimeLastWrite.hours == record.fhour &&
      info.ftimeLastWrite.minutes == record.fminute &&
      info.ftimeLastWrite.twosecs == record.ftwosecs;
  if (info.cbFile != packsizes[slot] || identity.size != packsizes[slot] || !samewrite)
    return {std::nullopt, kWhyChanged};
  // Refused by the removal anyway; told now, so that it is not asked about.
  if (info.attrFile & FILE_READONLY) return {std::nullopt, kWhyReadOnly};
  return {identity, nullptr};
}

const char* reasonofremoval(int error) {
  switch (error) {
    case ENOENT: return kWhyGone;
    case EACCES:
    case EPERM:
    case EROFS: return kWhyReadOnly;
    case EISDIR:
    case ELOOP:
    case EINVAL: return kWhyNotRegular;
    case ENOTSUP: return kWhyNoTrash;
    default: return kWhyChanged;
  }
}

void lognotdeleted(PCSZ path, const char* reason) {
  const std::string after = std::string(" (") + reason + ")\n";
  plotnott(logline("Not deleted: ", path, after).c_str());
}

// For each visited row, the index of the first row of its group.
std::vector<std::size_t> groupstarts(const std::vector<VisitedRow>& rows) {
  std::vector<std::size_t> starts(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    starts[i] = i > 0 && rows[i - 1].group == rows[i].group ? starts[i - 1] : i;
  return starts;
}

// Whether two files hold the same bytes now, read to their ends; false when either cannot be read.
bool samebytesnow(PCSZ a, PCSZ b) {
  const crt::Stream fa = crt::open(a, "rb");
  const crt::Stream fb = crt::open(b, "rb");
  if (!fa || !fb) return false;
  const auto reader = [](std::FILE* stream) {
    return [stream](std::span<char> into) {
      const std::size_t got = std::fread(into.data(), 1, into.size(), stream);
      return std::ferror(stream) ? -1L : static_cast<long>(got);
    };
  };
  std::vector<char> bufa(os2::kCompareBlock), bufb(os2::kCompareBlock);
  return os2::compareReads(reader(fa.get()), reader(fb.get()), bufa, bufb) == os2::ByteMatch::same;
}

struct KeptCopy {
  LONG slot;
  os2::FileIdentity identity;
};

// The rows of each group that were not selected and are still unchanged: the copies that
// stay. Checked once per group, before anything is removed.
class KeptCopies {
 public:
  KeptCopies(const std::vector<VisitedRow>& rows, const std::vector<std::size_t>& starts)
      : rows_(rows), starts_(starts), checked_(rows.size()), copies_(rows.size()) {}

  // Whether the group of row i keeps no unselected row at all.
  bool selectedwhole(std::size_t i) const {
    for (std::size_t j = starts_[i]; j < rows_.size() && starts_[j] == starts_[i]; ++j)
      if (!rows_[j].selected) return false;
    return true;
  }
  // Whether the group of row i keeps an unchanged copy that is another file than `file` and
  // holds the same bytes as the file of `slot`.
  bool keepsanotherfile(std::size_t i, LONG slot, const os2::FileIdentity& file) {
    const std::size_t start = starts_[i];
    if (!checked_[start]) {
      for (std::size_t j = start; j < rows_.size() && starts_[j] == start; ++j)
        if (!rows_[j].selected)
          if (Check check = checkunchanged(rows_[j].slot); check.identity)
            copies_[start].push_back({rows_[j].slot, *check.identity});
      checked_[start] = true;
    }
    for (const KeptCopy& copy : copies_[start])
      if (!copy.identity.sameFileAs(file) &&
          samebytesnow(packlots[slot].fpath, packlots[copy.slot].fpath))
        return true;
    return false;
  }

 private:
  const std::vector<VisitedRow>& rows_;
  const std::vector<std::size_t>& starts_;
  std::vector<bool> checked_;
  std::vector<std::vector<KeptCopy>> copies_;  // by the index of a group's first row
};

// Whether the file of selected row i, which passed its own check as `identity`, is the last
// copy of its bytes among the page's rows, should the selected rows go.
bool isLastCopy(RowGroups groups, std::size_t i, const std::vector<VisitedRow>& rows,
                const os2::FileIdentity& identity, KeptCopies& kept) {
  switch (groups) {
    case RowGroups::bycontent: return kept.selectedwhole(i);
    case RowGroups::byname: return !kept.keepsanotherfile(i, rows[i].slot, identity);
    case RowGroups::none: break;
  }
  return true;
}

struct LastCopies {
  std::vector<char> rows;  // by visited row: 1 for a last copy
  ULONG count = 0;
  ULONGLONG bytes = 0;
};

LastCopies findLastCopies(RowGroups groups, const std::vector<VisitedRow>& rows, KeptCopies& kept) {
  LastCopies last;
  last.rows.assign(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].selected) continue;
    const Check own = checkunchanged(rows[i].slot);
    if (!own.identity || !isLastCopy(groups, i, rows, *own.identity, kept)) continue;
    last.rows[i] = 1;
    ++last.count;
    last.bytes += static_cast<ULONGLONG>(packsizes[rows[i].slot]);
  }
  return last;
}

// The user's locale, as the display shows sizes in it; the classic one when it cannot be had.
std::locale userLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

// "Delete N files that have no other copy? (X bytes)": Yes lets them go.
bool confirmLastCopies(HWND dialog, ULONG count, ULONGLONG bytes) {
  const std::string question =
      "Delete " + std::to_string(count) +
      (count == 1 ? " file that has no other copy? (" : " files that have no other copy? (") +
      groupedDigits(bytes, userLocale()) + (bytes == 1 ? " byte)" : " bytes)");
  // No is the default: Enter alone keeps the files.
  return WinMessageBox(HWND_DESKTOP, dialog, question.c_str(), "Zorvak Message", 0,
                       MB_YESNO | MB_QUERY | MB_DEFBUTTON2 | MB_MOVEABLE) == MBID_YES;
}

// Removes the file of one selected row if it may go; nullptr when it went, else the reason.
const char* removeifsafe(std::size_t i, const std::vector<VisitedRow>& rows, bool bycontent,
                         KeptCopies& kept) {
  const Check own = checkunchanged(rows[i].slot);
  if (!own.identity) return own.reason;
  if (bycontent && !kept.selectedwhole(i) && !kept.keepsanotherfile(i, rows[i].slot, *own.identity))
    return kWhyNoCopy;
  if (crt::remove(packlots[rows[i].slot].fpath) != 0) return reasonofremoval(errno);
  return nullptr;
}

// The row the page keeps in view: the first row after the last selected one that stays, else
// the last row before it that stays.
std::string rowInView(const std::vector<VisitedRow>& rows, const std::vector<char>& removed) {
  std::size_t lastselected = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].selected) lastselected = i;
  if (lastselected == rows.size()) return {};
  for (std::size_t i = lastselected + 1; i < rows.size(); ++i)
    if (!removed[i]) return packlots[rows[i].slot].fpath;
  for (std::size_t i = lastselected + 1; i-- > 0;)
    if (!removed[i]) return packlots[rows[i].slot].fpath;
  return {};
}

// First the walk: every visited row as it stood when Delete was pressed, selections taken
// away. No row is removed from the container during it, so the chain of next rows holds.
std::vector<VisitedRow> walkrows(HWND cnr, PRECORDCORE record) {
  std::vector<VisitedRow> rows;
  for (ULONG visited = 0; record != nullptr && visited < kDeleteWalkLimit; ++visited) {
    const bool selected = (record->flRecordAttr & CRA_SELECTED) != 0;
    if (selected)
      WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(record), MPFROM2SHORT(FALSE, CRA_SELECTED));
    const auto& row = *reinterpret_cast<const PACKRECORD*>(record);
    rows.push_back({slotofrow(row), row.group, selected});
    record = queryrecord(cnr, record, CMA_NEXT);
  }
  return rows;
}

// A deleted file's path into the list of this window's deleted files (a slot is free).
void notedeleted(const char* fpath) {
  std::strncpy(delfpaths[delfcnt], fpath, kDeletedPathSize - 1);
  delfpaths[delfcnt][kDeletedPathSize - 1] = '\0';
  stripcr(delfpaths[delfcnt]);  // in the form the page fill looks paths up in
  ++delfcnt;
}

}  // namespace

std::string groupedDigits(ULONGLONG value, const std::locale& locale) {
  const auto& punct = std::use_facet<std::numpunct<char>>(locale);
  const std::string grouping = punct.grouping();
  std::string digits = std::to_string(value);
  if (grouping.empty()) return digits;
  std::string out;
  std::size_t group = 0;    // the grouping's entry in use; its last one repeats
  std::size_t ingroup = 0;  // digits of the current group so far
  for (std::size_t n = digits.size(); n-- > 0;) {
    const auto size = static_cast<unsigned char>(grouping[group]);
    if (size > 0 && size != CHAR_MAX && ingroup == size) {
      out.push_back(punct.thousands_sep());
      ingroup = 0;
      if (group + 1 < grouping.size()) ++group;
    }
    out.push_back(digits[n]);
    ++ingroup;
  }
  return {out.rbegin(), out.rend()};
}

LONG deleteselected(const ResultsDialog& dlg, HWND hwnd, std::string* inview) {
  const HWND cnr = WinWindowFromID(hwnd, dlg.containerid);
  PRECORDCORE record = queryrecord(cnr, nullptr, CMA_FIRST);
  if (record == nullptr) return 1;
  const std::vector<VisitedRow> rows = walkrows(cnr, record);
  const bool bycontent = dlg.groups == RowGroups::bycontent;
  const std::vector<std::size_t> starts = groupstarts(rows);
  KeptCopies kept(rows, starts);
  const bool totrash = os2::removeMovesToTrash();
  LastCopies last;
  if (!totrash) {
    last = findLastCopies(dlg.groups, rows, kept);
    // Yes: they go with the rest. No, or no box to ask with: they stay.
    if (last.count > 0 && confirmLastCopies(hwnd, last.count, last.bytes))
      last.rows.assign(rows.size(), 0);
  }
  bool listwasfull = false;
  ULONG trashed = 0;
  std::vector<char> removed(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].selected) continue;
    const PackRec& shown = packlots[rows[i].slot];
    if (delfcnt >= static_cast<LONG>(kDeletedCapacity)) {
      // With no slot left its row could not be kept hidden: the file stays on disk and
      // its row on the page, so what the page shows stays true.
      listwasfull = true;
      continue;
    }
    if (!last.rows.empty() && last.rows[i]) {
      lognotdeleted(shown.fpath, kWhyLastCopy);
      continue;
    }
    if (const char* reason = removeifsafe(i, rows, bycontent, kept)) {
      lognotdeleted(shown.fpath, reason);
      continue;
    }
    removed[i] = 1;
    if (totrash) ++trashed;
    notedeleted(shown.fpath);
  }
  if (listwasfull)
    plotnott("Delete: 10000 files deleted in this window already; close it and search again\n");
  if (totrash) {
    const std::string line = "Delete: " + std::to_string(trashed) +
                             (trashed == 1 ? " file" : " files") + " moved to the Trash\n";
    plotnott(line.c_str());
  }
  if (inview != nullptr) *inview = rowInView(rows, removed);
  WinSendMsg(cnr, CM_REMOVERECORD, MPVOID, MPFROM2SHORT(0, CMA_FREE));
  WinSendMsg(cnr, CM_INVALIDATERECORD, MPVOID, MPFROM2SHORT(0, 0));
  return 0;
}

LONG deldupname(HWND hwnd) { return deleteselected(kResultsByName, hwnd); }
LONG deldupcont(HWND hwnd) { return deleteselected(kResultsByContent, hwnd); }
LONG deldated(HWND hwnd) { return deleteselected(kResultsByDate, hwnd); }
