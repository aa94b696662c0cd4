#include "scan/scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "scan/filefacts.h"
#include "scan/workfiles.h"
#include "settings/settings.h"
#include "shell/log.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openwork(PCSZ name, const char* mode) {
  workpath path;
  if (getworkpath(path, name) != 0) return nullptr;
  return File(crt::fopen(path, mode));
}

void deletework(PCSZ name) {
  workpath path;
  // A missing file is the normal case; nothing else can be done about another failure.
  if (getworkpath(path, name) == 0) DosDelete(path);
}

// Where waiting directories go once the table itself is full of them.
constexpr char wftwaitdir[] = "TWAITDIR.LST";

// The directory table: NUL-terminated paths back to back; entries before dcur are taken,
// those from dcur to dend wait; fdbuf[dend] is always the empty end marker.
char fdbuf[dirtablesize];
ULONG dcur = 0;
ULONG dend = 0;

// The scanner's two stream slots: the list being written and the list being read.
File outstream;
File instream;

// The waiting spill: paths that did not fit into the table, in queue order. While it holds
// any, every newly found directory goes behind them, so the queue order stays breadth first.
struct WaitingSpill {
  File append;           // open for appending while the spill is in use
  long readoffset = 0;   // where the next waiting path starts
  ULONG waiting = 0;     // paths written and not yet taken back
} spill;

void resetspill() {
  spill.append.reset();
  spill.readoffset = 0;
  spill.waiting = 0;
  deletework(wftwaitdir);
}

void spillpath(PCSZ path) {
  if (!spill.append) {
    spill.append = openwork(wftwaitdir, "ab");
    if (!spill.append) return;  // no room anywhere: the directory is dropped
  }
  std::fputs(path, spill.append.get());
  std::fputc('\n', spill.append.get());
  ++spill.waiting;
}

// Queues a path at the end of the table, or behind the spilled ones when the table cannot
// take it without passing its size.
void queuepath(PCSZ path) {
  const std::size_t len = std::strlen(path);
  if (spill.waiting > 0 || dend + len + 1 >= dirtablesize) {
    spillpath(path);
    return;
  }
  std::memcpy(fdbuf + dend, path, len + 1);
  dend += static_cast<ULONG>(len + 1);
  fdbuf[dend] = '\0';
}

void queuepath(PCSZ dirpath, PCSZ name) {
  char path[CCHMAXPATH + CCHMAXPATHCOMP + 2];
  std::snprintf(path, sizeof path, "%s\\%s", dirpath, name);
  queuepath(path);
}

// Moves spilled paths back into the table once every entry in it has been taken.
void refillfromspill() {
  if (spill.waiting == 0) return;
  storepartdirs();  // frees the taken entries; if it cannot, the table may still have room
  std::fflush(spill.append.get());
  File in = openwork(wftwaitdir, "rb");
  if (!in || std::fseek(in.get(), spill.readoffset, SEEK_SET) != 0) {
    resetspill();  // the waiting paths cannot be read back: they are dropped
    return;
  }
  char line[CCHMAXPATH + 40];
  while (spill.waiting > 0) {
    const long start = std::ftell(in.get());
    if (std::fgets(line, sizeof line, in.get()) == nullptr) {
      spill.waiting = 0;
      break;
    }
    stripcr(line);
    const std::size_t len = std::strlen(line);
    if (dend + len + 1 >= dirtablesize) {
      spill.readoffset = start;
      break;
    }
    std::memcpy(fdbuf + dend, line, len + 1);
    dend += static_cast<ULONG>(len + 1);
    fdbuf[dend] = '\0';
    --spill.waiting;
  }
  if (spill.waiting == 0) {
    in.reset();
    resetspill();
  }
}

void writeentries(std::FILE* out, ULONG from, ULONG to) {
  for (ULONG at = from; at < to && fdbuf[at] != '\0';) {
    const std::size_t len = std::strlen(fdbuf + at);
    std::fwrite(fdbuf + at, 1, len, out);
    std::fputc('\n', out);
    at += static_cast<ULONG>(len + 1);
  }
}

// Lists one directory with the given search attributes, one entry per call, handing each
// name to `each` with a flag telling whether it is the first.
template <typename Each>
void listdirectory(PCSZ dirpath, ULONG attributes, Each each) {
  char pattern[CCHMAXPATH + 8];
  std::snprintf(pattern, sizeof pattern, "%s\\*.*", dirpath);
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  if (DosFindFirst(pattern, &handle, attributes, &found, sizeof found, &count, FIL_STANDARD) !=
      NO_ERROR) {
    return;  // this directory adds nothing
  }
  each(found.achName, true);
  for (;;) {
    count = 1;
    const APIRET rc = DosFindNext(handle, &found, sizeof found, &count);
    if (rc == ERROR_NO_MORE_FILES || count == 0 || rc != NO_ERROR) break;
    each(found.achName, false);
  }
  DosFindClose(handle);
}

}  // namespace

LONG snapalldirs() {
  deletework(wftsnpdirs);
  deletework(wftsnpfile);
  deletework(wfalldirs);
  deletework(wfallfiles);

  workpath tsnpdirs, tsnpfile, alldirs, allfiles;
  getworkpath(tsnpdirs, wftsnpdirs);
  getworkpath(tsnpfile, wftsnpfile);
  getworkpath(alldirs, wfalldirs);
  getworkpath(allfiles, wfallfiles);

  for (ULONG n = 0; n < 26; ++n) {
    // Read as the walk reaches the entry: a selection changed meanwhile counts for the
    // drives not reached yet.
    if (readsetting(cfg.incdrives[n]) == 0) continue;
    const char drivetext[3] = {static_cast<char>(64 + n), ':', '\0'};
    char line[200];
    std::snprintf(line, sizeof line, "Begin complete Snapshot of %s\n", drivetext);
    plotnott(line);
    os2::resetOmittedEntryCount();
    parsemdirs(drivetext);
    catafile(tsnpdirs, alldirs);
    catafile(tsnpfile, allfiles);
    std::snprintf(line, sizeof line, "End complete Snapshot of %s\n", drivetext);
    plotnott(line);
    if (const ULONG omitted = os2::omittedEntryCount(); omitted != 0) {
      std::snprintf(line, sizeof line,
                    "%lu entries of %s left out (links, special files, other file systems, "
                    "unusable names, paths over 259 characters)\n",
                    static_cast<unsigned long>(omitted), drivetext);
      plotnott(line);
    }
  }

  copyafile(alldirs, tsnpdirs);
  copyafile(allfiles, tsnpfile);
  return 0;
}

LONG parsemdirs(PCSZ drivetext) {
  parsealldir(drivetext);
  putallpdirs();
  return parsesomefiles();
}

LONG parsealldir(PCSZ startpath) {
  preparse();
  resetspill();
  const int len = std::snprintf(fdbuf, CCHMAXPATH, "%s", startpath);
  dcur = dend = static_cast<ULONG>(std::min(len, static_cast<int>(CCHMAXPATH) - 1) + 1);
  fdbuf[dend] = '\0';
  parseadir(startpath);
  for (;;) {
    if (dcur == dend) {
      refillfromspill();
      if (dcur == dend) break;
    }
    char path[CCHMAXPATH];
    std::snprintf(path, sizeof path, "%s", fdbuf + dcur);
    dcur += static_cast<ULONG>(std::strlen(path) + 1);
    parseadir(path);  // the table may move under it, so it gets its own copy
  }
  resetspill();
  return 0;
}

LONG preparse() {
  deletework(wftalldirs);
  return 0;
}

LONG parseadir(PCSZ dirpath) {
  listdirectory(dirpath, MUST_HAVE_DIRECTORY | FILE_DIRECTORY, [&](PCSZ name, bool first) {
    if (valdir(name) != 0) return;
    // Only "." and ".." are kept out for the first entry; after it, every name beginning
    // with a full stop is.
    if (!first && name[0] == '.') return;
    queuepath(dirpath, name);
  });
  return 0;
}

LONG valdir(PCSZ name) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 1;
  if (dend > dirflushthreshold) return storepartdirs();
  return 0;
}

LONG storepartdirs() {
  File out = openwork(wftalldirs, "ab");
  if (!out) return 1;
  writeentries(out.get(), 0, dcur);
  out.reset();
  std::memmove(fdbuf, fdbuf + dcur, dend - dcur);
  dend -= dcur;
  dcur = 0;
  fdbuf[dend] = '\0';
  return 0;
}

LONG putallpdirs() {
  outstream = openwork(wfalldirs, "wb");
  if (!outstream) return 1;
  if (File spilled = openwork(wftalldirs, "rb")) {
    static char block[79000];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, spilled.get())) > 0) {
      std::fwrite(block, 1, got, outstream.get());
      if (got < sizeof block) break;
    }
  }
  writeentries(outstream.get(), 0, dirtablesize);
  outstream.reset();
  return 0;
}

LONG parsesomefiles() {
  outstream = openwork(wfallfiles, "wb");
  if (!outstream) return 1;
  instream = openwork(wfalldirs, "rb");
  if (!instream) {
    outstream.reset();
    return 1;
  }
  char line[300];
  while (std::fgets(line, sizeof line, instream.get()) != nullptr) {
    stripcr(line);
    parsefewfiles(line);
  }
  instream.reset();
  outstream.reset();
  return 0;
}

LONG parsefewfiles(PCSZ dirpath) {
  std::FILE* out = outstream.get();
  if (out == nullptr) return 1;
  listdirectory(dirpath, FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY,
                [&](PCSZ name, bool) {
                  std::fputs(dirpath, out);
                  std::fputc('\\', out);
                  std::fputs(name, out);
                  std::fputc('\n', out);
                });
  return 0;
}
