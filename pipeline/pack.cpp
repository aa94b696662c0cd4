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
#include "pipeline/sort/sort.h"
#include "pipeline/recordtags.h"
#include "pipeline/sort/sortdigests.h"
#include "scan/progress.h"
#include "scan/crcstream.h"
#include "log/stripcr.h"
#include "scan/filefacts.h"
#include "scan/packrec.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "log/log.h"
#include "threads/chunkedloop.h"
#include "threads/twoslots.h"
#include "threads/workerpool.h"

namespace {

enum class Checksums { none, contents };

// PACKED.LST while a pack stage runs. Records are gathered and handed to DosWrite in blocks;
// the file's bytes are the same as with one write per record.
class PackedOutput {
 public:
  bool open() {
    if (getworkpath(path_, kWfPacked) != 0) {
      noteworkfilefailure(kWfPacked, 0);
      return false;
    }
    ULONG action = 0;
    const APIRET rc =
        DosOpen(path_, &handle_, &action, 0, FILE_NORMAL,
                OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                OPEN_FLAGS_WRITE_THROUGH | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, nullptr);
    if (rc != NO_ERROR) {
      handle_ = 0;
      noteworkwritefailure(path_, rc);
    }
    return rc == NO_ERROR;
  }
  bool isopen() const { return handle_ != 0; }
  void append(const PackRec& record) {
    std::memcpy(block_.get() + used_ * kPackRecSize, &record, kPackRecSize);
    if (++used_ == kBlockRecords) flush();
  }
  // Many records lying back to back, handed to DosWrite as they lie.
  void appendmany(const PackRec* records, std::size_t count) {
    flush();
    static_assert(sizeof(PackRec) == kPackRecSize);
    const auto* bytes = reinterpret_cast<const char*>(records);
    for (std::size_t done = 0; done < count;) {
      const std::size_t now = std::min(count - done, kManyRecords);
      write(bytes + done * kPackRecSize, now * kPackRecSize);
      done += now;
    }
  }
  void close() {
    flush();
    closeWorkHandle(handle_, path_);
    handle_ = 0;
  }

 private:
  static constexpr std::size_t kBlockRecords = 512;
  static constexpr std::size_t kManyRecords = 65536;  // about 20 MB a write
  void flush() {
    if (used_ == 0) return;
    write(block_.get(), used_ * kPackRecSize);
    used_ = 0;
  }
  void write(const char* bytes, std::size_t size) {
    ULONG written = 0;
    const auto wanted = static_cast<ULONG>(size);
    // A lost record would hide a copy, or leave one alone in its group: the search stops.
    if (const APIRET rc = DosWrite(handle_, bytes, wanted, &written);
        rc != NO_ERROR || written != wanted)
      noteworkwritefailure(path_, rc != NO_ERROR ? rc : ERROR_DISK_FULL);
  }
  WorkPath path_{};
  HFILE handle_ = 0;
  std::unique_ptr<char[]> block_ = std::make_unique<char[]>(kBlockRecords * kPackRecSize);
  std::size_t used_ = 0;
};

// The open PACKED.LST of the stage that runs: process-wide, as the system lays it out, so that
// the list loops and the one-file packers (packnocrc, packfilenocrc, ...), which take no
// handle, append to the file their stage opened.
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

// The lines of the list exactly as readline gives them, out of large blocks: a line is what one
// fgets into 700 bytes reads (up to and with a line feed, at most 699 bytes), seen as a string
// (up to a NUL byte), and one that fills the 699 bytes without a line feed is overlong and
// its rest up to the next line feed is passed over.
class ListLines {
 public:
  explicit ListLines(std::FILE* in) : in_(in), buffer_(1 << 20) {}
  // The next line, valid until the next call; false at the end of the list.
  bool next(std::string_view& line, bool& overlong) {
    if (!fill(kLineLimit)) return false;
    const char* at = buffer_.data() + begin_;
    const std::size_t room = std::min(end_ - begin_, kLineLimit);
    const void* lf = std::memchr(at, '\n', room);
    const std::size_t taken =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - at) + 1 : room;
    const void* nul = std::memchr(at, '\0', taken);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - at) : taken;
    line = std::string_view(at, length);
    begin_ += taken;
    overlong = length == kLineLimit && at[kLineLimit - 1] != '\n';
    if (overlong) skiptolineend();
    return true;
  }

 private:
  static constexpr std::size_t kLineLimit = 699;
  // At least `want` bytes from begin_ on, or all that is left; false when nothing is.
  bool fill(std::size_t want) {
    if (end_ - begin_ < want && !eof_) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      while (end_ < buffer_.size() && !eof_) {
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, in_);
        end_ += got;
        if (got == 0) eof_ = true;  // the end, or a read error, which ends the list as fgets does
      }
    }
    return end_ > begin_;
  }
  void skiptolineend() {
    while (fill(1)) {
      const void* lf = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_);
      if (lf != nullptr) {
        begin_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data()) + 1;
        return;
      }
      begin_ = end_;
    }
  }
  std::FILE* in_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// The line without its line end, in `path`; false when a record cannot hold it (shortened,
// it would name another file).
bool pathofline(PCSZ line, char (&path)[700]) {
  std::snprintf(path, sizeof path, "%s", line);
  stripcr(path);
  return std::strlen(path) < sizeof packhdr.fpath;
}

void setconstantfields(PackRec& record) {
  record.easize = 0;
  record.fmark = kPackFmark;
  record.dirflag = kPackDirFlagPlainFile;
}

// One file by the plain steps: packhdr filled through retfilesize, dogetdateattr and, by
// content, chksumafile.
LONG packfile(PCSZ line, Checksums checksums) {
  char path[700];
  if (!pathofline(line, path)) return 1;
  std::memset(&packhdr, 0, sizeof packhdr);
  std::memcpy(packhdr.fpath, path, std::strlen(path) + 1);
  packhdr.fsize = packfsize(retfilesize(path));
  // On failure dogetdateattr stores nothing, leaving the attributes, date and time 0.
  dogetdateattr(path);
  if (checksums == Checksums::contents) {
    chksumafile(path);  // both 0 when the file cannot be opened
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
// read of the file's own. The last write's date and time are left 0 where `facts` has them
// pending, for the caller to settle on one thread.
bool buildrecord(PCSZ line, Checksums checksums, const SortDigests* digests, std::size_t listindex,
                 PackRec& out, std::uint64_t& tag, PathFacts& facts,
                 os2::DriveDirectories& drives) {
  char path[700];
  if (!pathofline(line, path)) return false;
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.fpath, path, std::strlen(path) + 1);
  // By content the sort's open of the file gave its facts along with the digest; they stand
  // while the file's mark is unchanged, else (and for a line the sort kept nothing for) the
  // path is asked.
  ContentDigest digest{};
  facts = PathFacts{};
  const bool kept = checksums == Checksums::contents && digests != nullptr &&
                    digests->take(listindex, path, &digest, &facts);
  // The same query tells which file the record names, for the grouping.
  os2::FileMark now;
  os2::FileIdentity identity;
  bool identified = false;
  if (kept && facts.marked && os2::DosQueryPathMark(path, drives, now, &identity) == NO_ERROR)
    identified = true;
  if (!identified || !(now == facts.mark())) {
    facts = PathFacts{};
    FILESTATUS3L info{};
    long long writeSeconds = 0;
    if (os2::DosQueryPathInfoIdentity(path, drives, info, identity, identified,
                                      os2::InfoDates::none, &writeSeconds) == NO_ERROR) {
      facts.known = true;
      facts.size = info.cbFile;
      facts.attributes = static_cast<BYTE>(info.attrFile);
      facts.writeSeconds = writeSeconds;
      facts.datesPending = true;
    }
  }
  tag = identified ? RecordTags::tagOf(identity) : RecordTags::kUnknown;
  if (facts.known) {
    out.fsize = packfsize(facts.size);
    out.fattr = facts.attributes;
    if (!facts.datesPending) setwritefields(out, facts.writeDate, facts.writeTime);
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

// Tells, on `notices` (standard output when null), that a root system data file is skipped.
void skipnotice(std::FILE* notices) {
  std::FILE* notice = notices != nullptr ? notices : stdout;
  std::fputs("Skipping EA DATA. SF or WP ROOT. SF; NOT AN ERROR\n", notice);
  std::fflush(notice);
  // No pause after the notice: a tree may hold any number of such names, and a second each
  // would stall the search for as long as the tree likes.
}

crt::Stream openlist() { return openworkfile(kWfAllfiles, "rb"); }

// The list loop by the plain steps, one line after the other.
LONG packlistplain(Checksums checksums, std::FILE* notices) {
  auto list = openlist();
  if (!list) return 1;
  char line[700];
  bool overlong = false;
  while (readline(list.get(), line, overlong)) {
    if (overlong) continue;
    if (isgoodfile(line) != 0) {
      skipnotice(notices);
      continue;
    }
    packfile(line, checksums);
  }
  return 0;
}

// One batch of list lines on its way to PACKED.LST: read by the stage's thread, built into
// records by a pool of its own, then closed up and written by the stage's thread again.
class PackBatch {
 public:
  static constexpr std::size_t kLines = 8192;

  // Reads the next lines of the list; false once the list has no more after them.
  bool read(ListLines& reader, std::size_t& index) {
    text_.clear();
    lines_.clear();
    std::string_view line;
    bool overlong = false;
    bool more = true;
    while (lines_.size() < kLines && (more = reader.next(line, overlong))) {
      if (overlong) {
        ++index;
        continue;
      }
      lines_.push_back({text_.size(), index++, false});
      text_.append(line);
      text_.push_back('\0');
    }
    return more;
  }

  // Starts building the records on `pool`, which must have no loop in hand.
  void start(WorkerPool& pool, Checksums checksums, const SortDigests* digests) {
    const std::size_t n = lines_.size();
    records_.resize(n);
    tags_.resize(n);
    facts_.resize(n);
    packed_.assign(n, 0);
    for (Line& l : lines_) l.skipped = isgoodfile(text_.data() + l.at) != 0;
    checksums_ = checksums;
    digests_ = digests;
    // A few lines are built by the finisher.
    loop_.start(
        pool, n, 16, [this](IndexChunks& kLines) { build(kLines); }, 64);
  }

  // Helps the pool to the end of the batch's records; the pool is free again afterwards.
  void built() { loop_.help(); }

  // Closes the built records up in list order, their last writes' dates settled here (on the
  // workers each conversion would queue on the C library's time zone lock), gives the notices
  // and writes the records together.
  void write(PackedOutput& output, RecordTags* tags, std::FILE* notices) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].skipped) skipnotice(notices);
      if (!packed_[i]) continue;
      if (facts_[i].datesPending) {
        settledates(facts_[i]);
        setwritefields(records_[i], facts_[i].writeDate, facts_[i].writeTime);
      }
      if (kept != i) records_[kept] = records_[i];
      if (tags != nullptr) tags->add(tags_[i]);
      ++kept;
    }
    if (output.isopen()) output.appendmany(records_.data(), kept);
  }

 private:
  struct Line {
    std::size_t at;         // in `text_`
    std::size_t listindex;  // the line's place in the list, overlong lines counted
    bool skipped;           // a root system data file: a notice, no record
  };
  void build(IndexChunks& kLines) {
    // This thread's directories, for this batch: a few lines after each other (a chunk of 16),
    // mostly of one directory, look up only their names in it.
    os2::DriveDirectories drives;
    kLines.each([&](std::size_t i) {
      const Line& l = lines_[i];
      if (!l.skipped)
        packed_[i] = buildrecord(text_.data() + l.at, checksums_, digests_, l.listindex,
                                 records_[i], tags_[i], facts_[i], drives);
      countFileDone(packed_[i] && facts_[i].known ? static_cast<ULONGLONG>(facts_[i].size) : 0);
    });
  }
  std::string text_;  // the batch's lines, each with a terminating NUL
  std::vector<Line> lines_;
  std::vector<PackRec> records_;
  std::vector<std::uint64_t> tags_;
  std::vector<PathFacts> facts_;
  std::vector<char> packed_;
  Checksums checksums_ = Checksums::none;
  const SortDigests* digests_ = nullptr;
  ChunkedLoop loop_;
};

// The list loop as the stages run it: batches of lines are packed on a pool of threads kept
// for the whole stage, and each batch's records are written, and its notices given, in list
// order while the pool builds the next batch; the lines of the next batch are read while the
// pool builds the one before. By content the checksums come from `digests` where they hold
// the line's, else from a read of the file.
LONG packlist(Checksums checksums, const SortDigests* digests, RecordTags* tags,
              std::FILE* notices) {
  auto list = openlist();
  if (!list) return 1;
  if (tags != nullptr) tags->clear();
  ListLines reader(list.get());
  std::size_t index = 0;
  // Before the batches, so that it outlives the builds they hand it.
  WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()) - 1);
  PackBatch batches[2];
  TwoSlotSteps<PackBatch> steps;
  steps.read = [&](PackBatch& batch) { return batch.read(reader, index); };
  steps.start = [&](PackBatch& batch) { batch.start(pool, checksums, digests); };
  steps.wait = [](PackBatch& batch) { batch.built(); };
  steps.write = [&](PackBatch& batch) {
    batch.write(packedlst, tags, notices);
    return !workwritefailed();  // the batch in hand is built to its end, and left unwritten
  };
  steps.goon = [] { return !workwritefailed(); };
  steps.next = NextBatch::startsafterwait;
  runtwoslots(batches, steps);
  return 0;
}

LONG packstage(Checksums checksums, bool plain, std::FILE* notices,
               const SortDigests* digests = nullptr, RecordTags* tags = nullptr) {
  plotnott("Begin Packing\n");
  if (!packedlst.open()) return 1;
  const StageProgress progress;  // a long packing shows how far it has come
  if (plain) {
    packlistplain(checksums, notices);
  } else {
    packlist(checksums, digests, tags, notices);
  }
  packedlst.close();
  plotnott("End Packing\n");
  return 0;
}

}  // namespace

LONG packdupsname(RecordTags* tags, std::FILE* notices) {
  return packstage(Checksums::none, false, notices, nullptr, tags);
}
LONG packdated(std::FILE* notices) { return packstage(Checksums::none, false, notices); }
LONG packdupscont(const SortDigests* digests, RecordTags* tags, std::FILE* notices) {
  return packstage(Checksums::contents, false, notices, digests, tags);
}

LONG packnocrcdupsname() { return packlist(Checksums::none, nullptr, nullptr, nullptr); }
LONG packnocrc() { return packlist(Checksums::none, nullptr, nullptr, nullptr); }
LONG packwithcrcdupcont() { return packlist(Checksums::contents, nullptr, nullptr, nullptr); }

LONG packfilenocrcdupsname(PCSZ line) { return packfile(line, Checksums::none); }
LONG packfilenocrc(PCSZ line) { return packfile(line, Checksums::none); }
LONG packfilewithcrcdupcont(PCSZ line) { return packfile(line, Checksums::contents); }

LONG packplainly(SearchKind kind, std::FILE* notices) {
  return packstage(kind == SearchKind::content ? Checksums::contents : Checksums::none, true,
                   notices);
}
