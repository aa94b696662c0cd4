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
#include "scan/workerpool.h"
#include "scan/work/workwrites.h"
#include "log/log.h"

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
  void append(const packrec& record) {
    std::memcpy(block_.get() + used_ * packrecsize, &record, packrecsize);
    if (++used_ == blockrecords) flush();
  }
  // Many records lying back to back, handed to DosWrite as they lie.
  void appendmany(const packrec* records, std::size_t count) {
    flush();
    static_assert(sizeof(packrec) == packrecsize);
    const auto* bytes = reinterpret_cast<const char*>(records);
    for (std::size_t done = 0; done < count;) {
      const std::size_t now = std::min(count - done, manyrecords);
      write(bytes + done * packrecsize, now * packrecsize);
      done += now;
    }
  }
  void close() {
    flush();
    closeworkhandle(handle_, path_);
    handle_ = 0;
  }

 private:
  static constexpr std::size_t blockrecords = 512;
  static constexpr std::size_t manyrecords = 65536;  // about 20 MB a write
  void flush() {
    if (used_ == 0) return;
    write(block_.get(), used_ * packrecsize);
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

// The lines of the list exactly as readline gives them, out of large blocks: a line is what one
// fgets into 700 bytes reads (up to and with a line feed, at most 699 bytes), seen as a string
// (up to a NUL byte), and one that fills the 699 bytes without a line feed is overlong and
// its rest up to the next line feed is passed over.
class ListLines {
 public:
  explicit ListLines(std::FILE* in) : in_(in), buffer_(1 << 20) {}
  // The next line, valid until the next call; false at the end of the list.
  bool next(std::string_view& line, bool& overlong) {
    if (!fill(linelimit)) return false;
    const char* at = buffer_.data() + begin_;
    const std::size_t room = std::min(end_ - begin_, linelimit);
    const void* lf = std::memchr(at, '\n', room);
    const std::size_t taken =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - at) + 1 : room;
    const void* nul = std::memchr(at, '\0', taken);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - at) : taken;
    line = std::string_view(at, length);
    begin_ += taken;
    overlong = length == linelimit && at[linelimit - 1] != '\n';
    if (overlong) skiptolineend();
    return true;
  }

 private:
  static constexpr std::size_t linelimit = 699;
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

void setconstantfields(packrec& record) {
  record.easize = 0;
  record.fmark = packfmark;
  record.dirflag = packdirflagplainfile;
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
                 packrec& out, std::uint64_t& tag, PathFacts& facts,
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
  tag = identified ? RecordTags::tagOf(identity) : RecordTags::unknown;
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
  while (readline(list.get(), line, overlong)) {
    if (overlong) continue;
    if (isgoodfile(line) != 0) {
      skipnotice();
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
  static constexpr std::size_t lines = 8192;

  // Reads the next lines of the list; false once the list has no more after them.
  bool read(ListLines& reader, std::size_t& index) {
    text_.clear();
    lines_.clear();
    std::string_view line;
    bool overlong = false;
    bool more = true;
    while (lines_.size() < lines && (more = reader.next(line, overlong))) {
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

  // Starts building the records on `pool`, which must have no job in hand.
  void start(WorkerPool& pool, Checksums checksums, const SortDigests* digests) {
    const std::size_t n = lines_.size();
    records_.resize(n);
    tags_.resize(n);
    facts_.resize(n);
    packed_.assign(n, 0);
    for (Line& l : lines_) l.skipped = isgoodfile(text_.data() + l.at) != 0;
    checksums_ = checksums;
    digests_ = digests;
    next_ = 0;
    if (n >= 64) pool.start([this] { build(); });  // a few lines are built by the finisher
  }

  // Helps `pool` to the end of the batch's records; the pool is free again afterwards.
  void built(WorkerPool& pool) {
    build();
    pool.wait();
  }

  // Closes the built records up in list order, their last writes' dates settled here (on the
  // workers each conversion would queue on the C library's time zone lock), gives the notices
  // and writes the records together.
  void write(PackedOutput& output, RecordTags* tags) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].skipped) skipnotice();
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
  void build() {
    // This thread's directories, for this batch: a few lines after each other, mostly of one
    // directory, look up only their names in it.
    os2::DriveDirectories drives;
    constexpr std::size_t chunk = 16;
    for (std::size_t first; (first = next_.fetch_add(chunk)) < lines_.size();) {
      for (std::size_t i = first; i < std::min(first + chunk, lines_.size()); ++i) {
        const Line& l = lines_[i];
        if (!l.skipped)
          packed_[i] = buildrecord(text_.data() + l.at, checksums_, digests_, l.listindex,
                                   records_[i], tags_[i], facts_[i], drives);
        countfiledone(packed_[i] && facts_[i].known ? static_cast<ULONGLONG>(facts_[i].size) : 0);
      }
    }
  }
  std::string text_;  // the batch's lines, each with a terminating NUL
  std::vector<Line> lines_;
  std::vector<packrec> records_;
  std::vector<std::uint64_t> tags_;
  std::vector<PathFacts> facts_;
  std::vector<char> packed_;
  Checksums checksums_ = Checksums::none;
  const SortDigests* digests_ = nullptr;
  std::atomic<std::size_t> next_{0};
};

// The list loop as the stages run it: batches of lines are packed on a pool of threads kept
// for the whole stage, and each batch's records are written, and its notices given, in list
// order while the pool builds the next batch; the lines of the next batch are read while the
// pool builds the one before. By content the checksums come from `digests` where they hold
// the line's, else from a read of the file.
LONG packlist(Checksums checksums, const SortDigests* digests, RecordTags* tags) {
  auto list = openlist();
  if (!list) return 1;
  if (tags != nullptr) tags->clear();
  ListLines reader(list.get());
  std::size_t index = 0;
  auto current = std::make_unique<PackBatch>();
  auto following = std::make_unique<PackBatch>();
  // After the batches, so that it is done with a batch in hand before they go.
  WorkerPool pool(std::max(1u, std::thread::hardware_concurrency()) - 1);
  bool more = current->read(reader, index);
  current->start(pool, checksums, digests);
  for (;;) {
    const bool another = more && !workwritefailed();
    if (another) more = following->read(reader, index);
    current->built(pool);
    if (another) following->start(pool, checksums, digests);
    current->write(packedlst, tags);
    if (!another || workwritefailed()) return 0;  // the pool finishes a batch in hand as it goes
    std::swap(current, following);
  }
}

LONG packstage(Checksums checksums, bool plain, const SortDigests* digests = nullptr,
               RecordTags* tags = nullptr) {
  plotnott("Begin Packing\n");
  if (!packedlst.open()) return 1;
  const StageProgress progress;  // a long packing shows how far it has come
  if (plain) {
    packlistplain(checksums);
  } else {
    packlist(checksums, digests, tags);
  }
  packedlst.close();
  plotnott("End Packing\n");
  return 0;
}

}  // namespace

LONG packdupsname(RecordTags* tags) { return packstage(Checksums::none, false, nullptr, tags); }
LONG packdated() { return packstage(Checksums::none, false); }
LONG packdupscont(const SortDigests* digests, RecordTags* tags) {
  return packstage(Checksums::contents, false, digests, tags);
}

LONG packnocrcdupsname() { return packlist(Checksums::none, nullptr, nullptr); }
LONG packnocrc() { return packlist(Checksums::none, nullptr, nullptr); }
LONG packwithcrcdupcont() { return packlist(Checksums::contents, nullptr, nullptr); }

LONG packfilenocrcdupsname(PCSZ line) { return packfile(line, Checksums::none); }
LONG packfilenocrc(PCSZ line) { return packfile(line, Checksums::none); }
LONG packfilewithcrcdupcont(PCSZ line) { return packfile(line, Checksums::contents); }

LONG packplainly(SearchKind kind) {
  return packstage(kind == SearchKind::content ? Checksums::contents : Checksums::none, true);
}

void setpacknoticestream(std::FILE* stream) { noticestream.store(stream); }
