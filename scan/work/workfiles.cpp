/*
 * Builds full paths under ptemp from bare work file names, and deletes, opens, copies and appends
 * files. The copies and the append take finished paths, whereas opening and clean-up form their
 * own and treat one that does not fit as a failure. Copying and appending return 0 in every case:
 * a missing source is passed over quietly, and a destination that fails is handed to
 * noteworkwritefailure, so the return value tells a caller nothing.
 */
#include "scan/work/workfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "scan/work/workwrites.h"
#include "settings/settings.h"

// The last place matters: delprev returns the result for CONFIG.LST, so a name added after it
// changes what callers get.
const char* const kDelprevNames[kDelprevCount] = {
    "ALLDIRS.LST",  "ALLFILES.LST", "CDIRS1.LST",   "CDIRS2.LST",   "DESKDIR.LST",  "DESKFILE.LST",
    "LOCREM.LST",   "PACKED.LST",   "SORTDS.LST",   "SORTFS.LST",   "TEMPDIRS.LST", "TEMPLOC.LST",
    "TEMPREM.LST",  "TMPDIRS.LST",  "TSNPDIRS.LST", "TSNPFILE.LST", "TOS2.INI",     "TSYS.INI",
    "TOS2DIF2.INI", "TSYSDIF2.INI", "TMRG0",        "TMRG1",        "TMRG2",        "TMRG3",
    "TMRG4",        "MRGREAD.LST",  "MRGWRITE.LST", "DIFF1DIR.LST", "DIFF1FIL.LST", "DIFF2DIR.LST",
    "DIFF2FIL.LST", "DIFFDS1.LST",  "DIFFDS2.LST",  "DIFFFS1.LST",  "DIFFFS2.LST",  "PACKED1.LST",
    "PACKED2.LST",  "SORTDS1.LST",  "SORTDS2.LST",  "SORTFS1.LST",  "SORTFS2.LST",  "TSNAP.INI",
    "TSNAP1.INI",   "TSNAP2.INI",   "PACKDESK.LST", "CONFIG.LST",
};

namespace {

constexpr std::size_t kCopyBlock = 79000;
constexpr std::size_t kAppendBlock = 81000;

// unique_ptr skips this for null. The result of fclose is lost here, which suits streams that are
// only read; catafile closes its written stream by hand.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Closes a Control Program file handle when it goes out of scope.
class DosFile {
 public:
  explicit DosFile(HFILE handle) : handle_(handle) {}
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  ~DosFile() { DosClose(handle_); }
  HFILE get() const { return handle_; }

 private:
  HFILE handle_;
};

}  // namespace

LONG formworkpath(WorkPath& out, PCSZ workdir, PCSZ name) {
  const std::size_t dirlen = std::strlen(workdir);
  const std::size_t namelen = std::strlen(name);
  // The backslash and the terminator take a byte each: a 10-character directory with TMRG0 makes
  // 16 characters and needs 17 bytes. A path that does not fit becomes empty rather than cut,
  // since a cut one could name another file.
  if (dirlen + 1 + namelen >= kWorkPathSize) {
    out[0] = '\0';
    return 1;
  }
  std::memcpy(out, workdir, dirlen);
  out[dirlen] = '\\';
  std::memcpy(out + dirlen + 1, name, namelen + 1);
  return 0;
}

LONG getworkpath(WorkPath& out, PCSZ name) { return formworkpath(out, ptemp, name); }

// 3 gives TMRG3. delprev knows TMRG0 to TMRG4 only, so a higher number needs its own entry in
// kDelprevNames to be deleted there.
void tmrgname(WorkName& out, ULONG n) {
  std::snprintf(out, kWorkNameSize, "TMRG%lu", static_cast<unsigned long>(n));
}

void packedname(WorkName& out, ULONG n) {
  std::snprintf(out, kWorkNameSize, "PACKED%lu.LST", static_cast<unsigned long>(n));
}

void groupStartsName(WorkName& out, ULONG n) {
  std::snprintf(out, kWorkNameSize, "GROUPS%lu.LST", static_cast<unsigned long>(n));
}

APIRET delprev() {
  APIRET last = NO_ERROR;
  for (PCSZ name : kDelprevNames) {
    WorkPath path;
    // Every failure is ignored, a missing file being the normal case; only the last counts.
    last = getworkpath(path, name) == 0 ? DosDelete(path) : ERROR_FILENAME_EXCED_RANGE;
  }
  return last;
}

namespace {

// The copy of copyafile and copyOverFile: `inplace` writes over the destination and cuts it to
// the copy's length, after a failure too (it then holds what was copied, as a replaced file
// would).
void copyfile(PCSZ dest, PCSZ src, bool inplace) {
  // Opened before the destination, so that a missing source leaves the destination neither created
  // nor emptied.
  const FileHandle source(crt::fopen(src, "rb"));
  if (!source) return;
  HFILE handle = 0;
  ULONG action = 0;
  const ULONG ifexists = inplace ? OPEN_ACTION_OPEN_IF_EXISTS : OPEN_ACTION_REPLACE_IF_EXISTS;
  if (const APIRET rc =
          DosOpen(dest, &handle, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | ifexists,
                  OPEN_FLAGS_WRITE_THROUGH | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, nullptr);
      rc != NO_ERROR) {
    noteworkwritefailure(dest, rc);
    return;
  }
  // The copy answers 0 whatever happens; a destination that cannot take the bytes is noted,
  // so that the search it serves stops instead of going on with less.
  const auto buffer = std::make_unique_for_overwrite<BYTE[]>(kCopyBlock);
  APIRET failure = NO_ERROR;
  LONGLONG total = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer.get(), 1, kCopyBlock, source.get());
    ULONG written = 0;
    const APIRET rc = DosWrite(handle, buffer.get(), static_cast<ULONG>(got), &written);
    total += written;
    // A full disk can show as NO_ERROR with a short count, so both are checked.
    if (rc != NO_ERROR || written != got) {
      failure = rc != NO_ERROR ? rc : ERROR_DISK_FULL;
      break;
    }
    if (got < kCopyBlock) break;
  }
  // The cut runs even after a failure, but its own error counts only if none came before. Without
  // it, 100 bytes copied over a 300-byte file would leave 200 old ones behind.
  if (inplace)
    if (const APIRET rc = DosSetFileSizeL(handle, total); failure == NO_ERROR) failure = rc;
  if (failure != NO_ERROR) {
    DosClose(handle);
    noteworkwritefailure(dest, failure);
    return;
  }
  closeWorkHandle(handle, dest);
}

}  // namespace

LONG copyafile(PCSZ dest, PCSZ src) {
  copyfile(dest, src, false);
  return 0;
}

LONG copyOverFile(PCSZ dest, PCSZ src) {
  copyfile(dest, src, true);
  return 0;
}

LONG catafile(PCSZ dest, PCSZ src) {
  const FileHandle source(crt::fopen(src, "rb"));
  if (!source) return 0;
  FileHandle destination(crt::fopen(dest, "a+b"));
  if (!destination) {
    noteworkwritefailure(dest, errno);
    return 0;
  }
  std::fseek(destination.get(), 0, SEEK_END);
  const auto buffer = std::make_unique_for_overwrite<BYTE[]>(kAppendBlock);
  bool good = true;
  for (;;) {
    const std::size_t got = std::fread(buffer.get(), 1, kAppendBlock, source.get());
    if (got > 0 && std::fwrite(buffer.get(), 1, got, destination.get()) != got) {
      good = false;
      break;
    }
    if (got < kAppendBlock) break;
  }
  // Saved before fclose can change errno.
  int error = good ? 0 : errno;
  // Buffered bytes may reach the disk only now, so a full disk can first show here. release()
  // keeps the handle from closing the stream a second time.
  if (std::fclose(destination.release()) != 0 && good) {
    good = false;
    error = errno;
  }
  if (!good) noteworkwritefailure(dest, error);
  return 0;
}

crt::Stream openworkfile(PCSZ name, const char* mode) {
  WorkPath path;
  if (getworkpath(path, name) != 0) return nullptr;
  return crt::open(path, mode);
}
