#include "pipeline/pack.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "pipeline/sort.h"
#include "scan/crcstream.h"
#include "scan/filefacts.h"
#include "scan/packrec.h"
#include "scan/workfiles.h"
#include "scan/workwrites.h"
#include "scan/log.h"

namespace {

enum class Checksums { none, contents };

std::atomic<std::FILE*> noticestream{nullptr};  // nullptr: standard output

// PACKED.LST while a pack stage runs. Records are gathered and handed to DosWrite in blocks;
// the file's bytes are the same as with one write per record.
class PackedOutput {
 public:
  bool open() {
    if (getworkpath(path_, wfpacked) != 0) {
      noteworkfilefailure(wfpacked, 0);
      return false;
    }
    ULONG action = 0;
    const APIRET rc = DosOpen(path_, &handle_, &action, 0, FILE_NORMAL,
                              OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                              OPEN_FLAGS_WRITE_THROUGH | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE,
                              nullptr);
    if (rc != NO_ERROR) {
      handle_ = 0;
      noteworkwritefailure(path_, rc);
    }
    return rc == NO_ERROR;
  }
  bool isopen() const { return handle_ != 0; }
  void append(const packrec& record) {
    std::memcpy(block_.get() + used_ * packrecsize, &record, packrecsize);
    if (++used_ == blockrecords) flush();
  }
  void close() {
    flush();
    if (const APIRET rc = DosClose(handle_); rc != NO_ERROR) noteworkwritefailure(path_, rc);
    handle_ = 0;
  }

 private:
  static constexpr std::size_t blockrecords = 512;
  void flush() {
    if (used_ == 0) return;
    ULONG written = 0;
    const ULONG size = static_cast<ULONG>(used_ * packrecsize);
    // A lost record would hide a copy, or leave one alone in its group: the search stops.
    if (const APIRET rc = DosWrite(handle_, block_.get(), size, &written); rc != NO_ERROR || written != size)
      noteworkwritefailure(path_, rc != NO_ERROR ? rc : ERROR_DISK_FULL);
    used_ = 0;
  }
  workpath path_{};
  HFILE handle_ = 0;
  std::unique_ptr<char[]> block_ = std::make_unique<char[]>(blockrecords * packrecsize);
  std::size_t used_ = 0;
};

PackedOutput packedlst;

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

// The line without its line end, in `path`; false when a record cannot hold it (shortened,
// it would name another file).
bool pathofline(PCSZ line, char (&path)[700]) {
  std::snprintf(path, sizeof path, "%s", line);
  stripcr(path);
  return std::strlen(path) < sizeof packhdr.fpath;
}

void setconstantfields(packrec& record) {
  record.easize = 0;
  record.fmark = packfmark;
  record.dirflag = packdirflagplainfile;
}

// One file by the plain steps: packhdr filled through retfilesize, dogetdateattr and, by
// content, the sort's digest or chksumafile.
LONG packfile(PCSZ line, Checksums checksums, std::size_t listindex, bool usedigests) {
  char path[700];
  if (!pathofline(line, path)) return 1;
  std::memset(&packhdr, 0, sizeof packhdr);
  std::memcpy(packhdr.fpath, path, std::strlen(path) + 1);
  packhdr.fsize = packfsize(retfilesize(path));
  // On failure dogetdateattr stores nothing, leaving the attributes, date and time 0.
  dogetdateattr(path);
  if (checksums == Checksums::contents) {
    ContentDigest digest{};
    if (usedigests && takesorteddigest(listindex, path, &digest)) {
      gcrc = digest.crc;
      gchk = digest.sum;
    } else {
      chksumafile(path);  // both 0 when the file cannot be opened
    }
    packhdr.crc = packhdr.eacrc = gcrc;
    packhdr.chksum = packhdr.eachksum = gchk;
  }
  setconstantfields(packhdr);
  if (packedlst.isopen()) packedlst.append(packhdr);
  return 0;
}

// The same record into `out`, touching no shared state, so that many files can be packed at
// once: the size, the attributes and the last write come from the sort's facts while the file
// is as the sort saw it, else from one path query; the checksums from the sort's digest or a
// read of the file's own.
bool buildrecord(PCSZ line, Checksums checksums, std::size_t listindex, packrec& out) {
  char path[700];
  if (!pathofline(line, path)) return false;
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.fpath, path, std::strlen(path) + 1);
  // By content the sort's open of the file gave its facts along with the digest; they stand
  // while the file's mark is unchanged, else (and for a line the sort kept nothing for) the
  // path is asked.
  ContentDigest digest{};
  PathFacts facts;
  const bool kept = checksums == Checksums::contents && takesorteddigest(listindex, path, &digest, &facts);
  os2::FileMark now;
  if (!kept || !facts.marked || os2::DosQueryPathMark(path, now) != NO_ERROR || !(now == facts.mark())) {
    facts = PathFacts{};
    FILESTATUS3L info{};
    if (DosQueryPathInfo(path, FIL_STANDARDL, &info, sizeof info) == NO_ERROR) {
      facts.known = true;
      facts.size = info.cbFile;
      facts.attributes = static_cast<BYTE>(info.attrFile);
      facts.writeDate = info.fdateLastWrite;
      facts.writeTime = info.ftimeLastWrite;
    }
  }
  if (facts.known) {
    out.fsize = packfsize(facts.size);
    out.fattr = facts.attributes;
    out.fyear = facts.writeDate.year;
    out.fmonth = facts.writeDate.month;
    out.fday = facts.writeDate.day;
    out.fhour = facts.writeTime.hours;
    out.fminute = facts.writeTime.minutes;
    out.ftwosecs = facts.writeTime.twosecs;
  }
  if (checksums == Checksums::contents) {
    USHORT crc = 0, sum = 0;
    if (kept) {
      crc = digest.crc;
      sum = digest.sum;
    } else if (crt::Stream file = crt::open(path, "rb"); file) {
      const crc16::StreamTotals totals = crc16::checksumstream(file.get(), nullptr, 0);
      crc = totals.crc;
      sum = totals.sum;
    }
    out.crc = out.eacrc = crc;
    out.chksum = out.eachksum = sum;
  }
  setconstantfields(out);
  return true;
}

void skipnotice() {
  std::FILE* notice = noticestream.load();
  if (notice == nullptr) notice = stdout;
  std::fputs("Skipping EA DATA. SF or WP ROOT. SF; NOT AN ERROR\n", notice);
  std::fflush(notice);
  // No pause after the notice: a tree may hold any number of such names, and a second each
  // would stall the search for as long as the tree likes.
}

crt::Stream openlist() { return openworkfile(wfallfiles, "rb"); }

// The list loop by the plain steps, one line after the other.
LONG packlistplain(Checksums checksums) {
  auto list = openlist();
  if (!list) return 1;
  char line[700];
  bool overlong = false;
  for (std::size_t index = 0; readline(list.get(), line, overlong); ++index) {
    if (overlong) continue;
    if (isgoodfile(line) != 0) {
      skipnotice();
      continue;
    }
    packfile(line, checksums, index, false);
  }
  return 0;
}

// The list loop as the stages run it: a batch of lines is packed on several threads, then its
// records are written, and its notices given, in list order.
LONG packlist(Checksums checksums) {
  auto list = openlist();
  if (!list) return 1;
  constexpr std::size_t batchlines = 16384;
  struct Line {
    std::string text;
    bool skipped;  // a root system data file: a notice, no record
    bool packed;
    packrec record;
  };
  std::vector<Line> batch;
  batch.reserve(batchlines);
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  char line[700];
  bool overlong = false;
  std::size_t index = 0;
  for (bool more = true; more && !workwritefailed();) {
    batch.clear();
    const std::size_t first = index;
    while (batch.size() < batchlines && (more = readline(list.get(), line, overlong))) {
      ++index;
      if (overlong) {
        batch.push_back({std::string(), false, false, {}});
        continue;
      }
      batch.push_back({line, isgoodfile(line) != 0, false, {}});
    }
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < batch.size();) {
        Line& l = batch[i];
        if (!l.skipped && !l.text.empty()) {
          l.packed = buildrecord(l.text.c_str(), checksums, first + i, l.record);
        }
      }
    };
    {
      std::vector<std::jthread> pool;
      for (std::size_t t = 1; t < std::min(threads, batch.size() / 64 + 1); ++t) pool.emplace_back(worker);
      worker();
    }
    for (const Line& l : batch) {
      if (l.skipped) skipnotice();
      if (l.packed && packedlst.isopen()) packedlst.append(l.record);
    }
  }
  return 0;
}

LONG packstage(Checksums checksums, bool plain) {
  plotnott("Begin Packing\n");
  if (!packedlst.open()) return 1;
  if (plain) {
    packlistplain(checksums);
  } else {
    packlist(checksums);
  }
  packedlst.close();
  plotnott("End Packing\n");
  return 0;
}

}  // namespace

LONG packdupsname() { return packstage(Checksums::none, false); }
LONG packdated() { return packstage(Checksums::none, false); }
LONG packdupscont() { return packstage(Checksums::contents, false); }

LONG packnocrcdupsname() { return packlist(Checksums::none); }
LONG packnocrc() { return packlist(Checksums::none); }
LONG packwithcrcdupcont() { return packlist(Checksums::contents); }

LONG packfilenocrcdupsname(PCSZ line) { return packfile(line, Checksums::none, 0, false); }
LONG packfilenocrc(PCSZ line) { return packfile(line, Checksums::none, 0, false); }
LONG packfilewithcrcdupcont(PCSZ line, std::size_t listindex) {
  return packfile(line, Checksums::contents, listindex, true);
}

LONG packplainly(SearchKind kind) {
  return packstage(kind == SearchKind::content ? Checksums::contents : Checksums::none, true);
}

void setpacknoticestream(std::FILE* stream) { noticestream.store(stream); }
