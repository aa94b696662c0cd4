#include "pipeline/pack.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "pipeline/sort.h"
#include "scan/filefacts.h"
#include "scan/packrec.h"
#include "scan/workfiles.h"
#include "shell/log.h"

namespace {

enum class Checksums { none, contents };

std::atomic<std::FILE*> noticestream{nullptr};  // nullptr: standard output

// PACKED.LST while a pack stage runs. Records are gathered and handed to DosWrite in blocks;
// the file's bytes are the same as with one write per record.
class PackedOutput {
 public:
  bool open() {
    workpath path;
    if (getworkpath(path, wfpacked) != 0) return false;
    ULONG action = 0;
    return DosOpen(path, &handle_, &action, 0, FILE_NORMAL,
                   OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                   OPEN_FLAGS_WRITE_THROUGH | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE,
                   nullptr) == NO_ERROR;
  }
  bool isopen() const { return handle_ != 0; }
  void append(const packrec& record) {
    std::memcpy(block_.get() + used_ * packrecsize, &record, packrecsize);
    if (++used_ == blockrecords) flush();
  }
  void close() {
    flush();
    DosClose(handle_);
    handle_ = 0;
  }

 private:
  static constexpr std::size_t blockrecords = 512;
  void flush() {
    if (used_ == 0) return;
    ULONG written = 0;
    // A failed write loses its records; packing reports nothing beyond its log lines.
    DosWrite(handle_, block_.get(), static_cast<ULONG>(used_ * packrecsize), &written);
    used_ = 0;
  }
  HFILE handle_ = 0;
  std::unique_ptr<char[]> block_ = std::make_unique<char[]>(blockrecords * packrecsize);
  std::size_t used_ = 0;
};

PackedOutput packedlst;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads one whole line of the list into `line` (line end kept). A line too long for the
// buffer is read to its end and reported as overlong, so its tail is never taken for a line
// of its own.
bool readline(std::FILE* in, char (&line)[700], bool& overlong) {
  if (std::fgets(line, sizeof line, in) == nullptr) return false;
  const std::size_t len = std::strlen(line);
  overlong = len == sizeof line - 1 && line[len - 1] != '\n';
  if (overlong) {
    for (int c = std::fgetc(in); c != EOF && c != '\n';) c = std::fgetc(in);
  }
  return true;
}

LONG packfile(PCSZ line, Checksums checksums, std::size_t listindex) {
  char path[700];
  std::snprintf(path, sizeof path, "%s", line);
  stripcr(path);
  const std::size_t len = std::strlen(path);
  // A path that a record cannot hold is not packed: shortened, it would name another file.
  if (len >= sizeof packhdr.fpath) return 1;

  std::memset(&packhdr, 0, sizeof packhdr);
  std::memcpy(packhdr.fpath, path, len + 1);
  packhdr.fsize = packfsize(retfilesize(path));
  // On failure dogetdateattr stores nothing, leaving the attributes, date and time 0.
  dogetdateattr(path);
  if (checksums == Checksums::contents) {
    ContentDigest digest{};
    if (takesorteddigest(listindex, std::string_view(path, len), &digest)) {
      gcrc = digest.crc;
      gchk = digest.sum;
    } else {
      chksumafile(path);  // both 0 when the file cannot be opened
    }
    packhdr.crc = packhdr.eacrc = gcrc;
    packhdr.chksum = packhdr.eachksum = gchk;
  }
  packhdr.easize = 0;
  packhdr.fmark = packfmark;
  packhdr.dirflag = packdirflagplainfile;
  if (packedlst.isopen()) packedlst.append(packhdr);
  return 0;
}

LONG packlist(Checksums checksums) {
  workpath path;
  if (getworkpath(path, wfallfiles) != 0) return 1;
  std::unique_ptr<std::FILE, FileCloser> list(crt::fopen(path, "rb"));
  if (!list) return 1;
  char line[700];
  bool overlong = false;
  for (std::size_t index = 0; readline(list.get(), line, overlong); ++index) {
    if (overlong) continue;
    if (isgoodfile(line) != 0) {
      std::FILE* notice = noticestream.load();
      if (notice == nullptr) notice = stdout;
      std::fputs("Skipping EA DATA. SF or WP ROOT. SF; NOT AN ERROR\n", notice);
      std::fflush(notice);
      DosSleep(1000);
      continue;
    }
    packfile(line, checksums, index);
  }
  return 0;
}

LONG packstage(Checksums checksums) {
  plotnott("Begin Packing\n");
  if (!packedlst.open()) return 1;
  packlist(checksums);
  packedlst.close();
  plotnott("End Packing\n");
  return 0;
}

}  // namespace

LONG packdupsname() { return packstage(Checksums::none); }
LONG packdated() { return packstage(Checksums::none); }
LONG packdupscont() { return packstage(Checksums::contents); }

LONG packnocrcdupsname() { return packlist(Checksums::none); }
LONG packnocrc() { return packlist(Checksums::none); }
LONG packwithcrcdupcont() { return packlist(Checksums::contents); }

LONG packfilenocrcdupsname(PCSZ line) { return packfile(line, Checksums::none, 0); }
LONG packfilenocrc(PCSZ line) { return packfile(line, Checksums::none, 0); }
LONG packfilewithcrcdupcont(PCSZ line, std::size_t listindex) {
  return packfile(line, Checksums::contents, listindex);
}

void setpacknoticestream(std::FILE* stream) { noticestream.store(stream); }
