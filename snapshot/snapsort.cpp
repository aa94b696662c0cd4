/*
 * Sorts the directory and file lists of a snapshot and the desktop object handles, each read from
 * a work file and written back. Lists that fit are loaded into the shared line table, ordered by
 * doshellsort and saved; longer ones go through mergelines. The table and xsortcnt are shared, so
 * a loaded list must be sorted and written before the next one is loaded.
 */
#include "snapshot/snapsort.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/sort/sort.h"
#include "pipeline/sort/linefiles.h"
#include "pipeline/sort/shellorder.h"
#include "pipeline/sort/sortmerge.h"
#include "scan/work/workfiles.h"
#include "log/log.h"
#include "snapshot/snapfiles.h"

LONG xdircnt = 0;
LONG bigints[BIGINTSSIZE];

namespace {

// Lines of a work file, a last line without a line end counted; -1 when it cannot be opened.
LONG countlines(PCSZ name) {
  crt::Stream file = openworkfile(name, "rb");
  if (!file) return -1;
  std::vector<char> block(1 << 20);
  LONG count = 0;
  // Remembers whether the last block read ended inside a line: "a\nb" has one line end but counts
  // as two lines.
  bool open = false;
  for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), file.get())) > 0;) {
    count += static_cast<LONG>(std::count(block.data(), block.data() + got, '\n'));
    open = block[got - 1] != '\n';
  }
  return open ? count + 1 : count;
}

// Loads up to MERGESIZE lines of `path` into the table; the count in `count`.
LONG loadlines(PCSZ path, LONG& count) {
  FileHandle file = openfile(path, "rb");
  if (!file) return 1;
  // The table is cleared only once the file is open, so a failed load leaves the previous lines in
  // place.
  sortTables().clearlines();
  LineReader reader(file.get());
  std::string_view line;
  count = 0;
  while (count < MERGESIZE && reader.next(line)) sortTables().setline(count++, line);
  // doshellsort takes its length from xsortcnt, while the writers use the caller's own counter.
  // Both must be set for a load, sort and write to cover the same lines.
  xsortcnt = count;
  return 0;
}

LONG loadworklines(PCSZ name, LONG& count) {
  WorkPath path;
  if (getworkpath(path, name) != 0) return 1;
  return loadlines(path, count);
}

LONG writelines(PCSZ path, LONG count) {
  FileHandle file = openfile(path, "wb");
  if (!file) return 1;
  LineWriter writer(file.release());
  // The counters are globals that other code can set, so the count is limited to the table before
  // it is used as an index.
  count = std::clamp<LONG>(count, 0, MERGESIZE);
  for (LONG i = 0; i < count; ++i) writer.write(sortlinetext(i));
  writer.close();  // a short write leaves a short list, as any writer would
  return 0;
}

LONG writeworklines(PCSZ name, LONG count) {
  WorkPath path;
  if (getworkpath(path, name) != 0) return 1;
  return writelines(path, count);
}

}  // namespace

LONG getalldirs() { return loadworklines(kWfAlldirs, xdircnt); }
LONG putalldirs() { return writeworklines(kWfAlldirs, xdircnt); }
LONG getallfiles() { return loadworklines(kWfAllfiles, xfilecnt); }
LONG putallfiles() { return writeworklines(kWfAllfiles, xfilecnt); }
LONG getspecfiles(PCSZ path) { return loadlines(path, xfilecnt); }
LONG putspecfiles(PCSZ path) { return writelines(path, xfilecnt); }

void doshellsort() {
  const std::size_t n = static_cast<std::size_t>(std::clamp<LONG>(xsortcnt, 0, MERGESIZE));
  std::vector<std::string> lines(n);
  // The lines are copied out first, because the table is cleared and refilled below in the new
  // order.
  for (std::size_t i = 0; i < n; ++i) lines[i] = sortlinetext(static_cast<LONG>(i));
  const std::vector<std::uint32_t> order = shellorder(
      n, [&](std::uint32_t a, std::uint32_t b) { return lines[a] < lines[b]; }, false);
  sortTables().clearlines();
  // order[p] is the old index of the line that belongs at place p.
  for (std::size_t p = 0; p < n; ++p) sortTables().setline(static_cast<LONG>(p), lines[order[p]]);
}

LONG filesortmerge() { return mergelines(kWfAllfiles, sortTables()); }

LONG sortsnap() {
  // A directory list too long for the table goes through the merge, as a file list does.
  const LONG dirs = countlines(kWfAlldirs);
  // A list of exactly MERGESIZE lines is merged as well. From the table's side, loadlines stops at
  // that count and could not tell a full list from a cut one.
  if (dirs >= MERGESIZE) {
    plotnott("Sorting directories...\n");
    xfilecnt = xsortcnt = dirs;
    mergelines(kWfAlldirs, sortTables());
  } else if (dirs >= 0 && getalldirs() == 0) {
    plotnott("Sorting directories...\n");
    doshellsort();
    putalldirs();
  }

  const LONG n = countfiles();
  plotnott("Sorting files...\n");
  if (n >= MERGESIZE) {
    filesortmerge();
  } else if (getallfiles() == 0) {
    doshellsort();
    putallfiles();
  }
  plotnott("Sorting Done\n");
  return 0;
}

LONG savesorted() {
  WorkPath allfiles, alldirs, sortfs, sortds;
  // The two copies are independent: a path that cannot be formed skips its own pair and leaves the
  // other to go ahead.
  if (getworkpath(allfiles, kWfAllfiles) == 0 && getworkpath(sortfs, kWfSortfs) == 0)
    copyafile(sortfs, allfiles);
  if (getworkpath(alldirs, kWfAlldirs) == 0 && getworkpath(sortds, kWfSortds) == 0)
    copyafile(sortds, alldirs);
  return 0;
}

LONG getsortobjs() {
  crt::Stream file = openworkfile(kWfPersist, "rb");
  if (!file) return 1;
  LONG count = 0;
  // Handles past the table are left out rather than written past it.
  while (count < BIGINTSSIZE && std::fread(&bigints[count], sizeof(LONG), 1, file.get()) == 1)
    ++count;
  xfilecnt = xsortcnt = count;
  return 0;
}

void sortints() {
  const std::size_t n = static_cast<std::size_t>(std::clamp<LONG>(xsortcnt, 0, BIGINTSSIZE));
  // Works on a copy, since writing the result into bigints would otherwise overwrite values still
  // to be moved.
  std::vector<LONG> values(bigints, bigints + n);
  const std::vector<std::uint32_t> order = shellorder(
      n, [&](std::uint32_t a, std::uint32_t b) { return values[a] < values[b]; }, true);
  for (std::size_t p = 0; p < n; ++p) bigints[p] = values[order[p]];
}

LONG putallobjs() {
  crt::Stream file = openworkfile(kWfDeskhand, "wb");
  if (!file) return 1;
  const LONG count = std::clamp<LONG>(xfilecnt, 0, BIGINTSSIZE);
  LONG previous = 0;
  for (LONG i = 0; i < count; ++i) {
    // Comparing with the previous value alone removes repeats only because sortints has put equal
    // handles side by side: 5, 5, 7 is written as 5, 7. Calling this on an unsorted table would
    // leave repeats.
    if (bigints[i] != previous) std::fwrite(&bigints[i], sizeof(LONG), 1, file.get());
    previous = bigints[i];
  }
  return 0;
}

LONG sortobjs() {
  plotnott("Sorting Desktop Objects...\n");
  // If persist.jnk cannot be opened, DESKHAND.LST is left as it is, and the result is still 0.
  if (getsortobjs() == 0) {
    sortints();
    putallobjs();
  }
  plotnott("Sort Desktop Objects Done\n");
  return 0;
}
