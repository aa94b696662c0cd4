/*
 * Turns the directory and file lists into packed records, building each one in the shared record
 * packhdr and appending it to packout. A stage opens its output, points packout at it, runs the
 * directory loop and then the file loop, and gives packout back to the caller's stream. Checksums
 * gather in the globals gcrc and gchk, so each result is copied into the record before the next
 * sum starts. Attribute blocks wait in easbuffer until they are summed or written. This state has
 * no lock, so packings must not overlap.
 */
#include "snapshot/snappack.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "os2/dos/dos.h"
#include "os2/dos/eas.h"
#include "pipeline/sort/linefiles.h"
#include "log/stripcr.h"
#include "scan/filefacts.h"
#include "scan/packrec.h"
#include "scan/work/workfiles.h"
#include "settings/settings.h"
#include "log/log.h"
#include "snapshot/snapfiles.h"

namespace {

std::FILE* packout = nullptr;  // the output the entry writers append to
// The stream last given to setpackoutput; when it is null, the entry writers refuse entries again
// once a stage ends.
std::FILE* calleroutput = nullptr;
std::atomic<std::FILE*> noticestream{nullptr};
bool easwritten = false;  // teas.eas has been written in this run
void (*deskcopyhook)(PCSZ path) = nullptr;
AttributesNotRecorded notrecorded;

BYTE easbuffer[kEasBufferSize];
BYTE deskcopybuffer[kDeskCopyBufferSize];

struct PackStage {
  PCSZ beginline;
  PCSZ output;
  PCSZ endline;
  bool desktop;
};

// Fills packhdr for a path: everything zero but the path (false when it does not fit).
bool startrecord(PCSZ line, std::string& path) {
  path.assign(line == nullptr ? "" : line);
  if (path.size() >= kPackLineSize) path.resize(kPackLineSize - 1);
  // stripcr edits a terminated buffer in place, hence the copy; reading it back as a C string also
  // ends the path at its first null byte.
  std::vector<char> text(path.begin(), path.end());
  text.push_back('\0');
  stripcr(text.data());
  path.assign(text.data());
  // Clears what the previous entry left, so a field that a writer does not set stays zero.
  std::memset(&packhdr, 0, sizeof packhdr);
  // The terminator needs a byte too, so a path exactly as long as fpath is refused.
  if (path.size() >= sizeof packhdr.fpath) return false;
  std::memcpy(packhdr.fpath, path.c_str(), path.size() + 1);
  packhdr.fmark = kPackFmark;
  return true;
}

// The attribute block of `path` into easbuffer; its length (0 when none).
ULONG loadeas(PCSZ path) {
  // The block leaves out what it cannot hold; that much is said, not hidden.
  if (const ULONG leftout = os2::attributesLeftOut(path); leftout > 0) {
    // The count goes on after the path list is full: 25 objects with 2 such attributes each give a
    // count of 50 but 20 paths.
    notrecorded.count += leftout;
    if (notrecorded.paths.size() < kNotRecordedPathLimit) notrecorded.paths.emplace_back(path);
  }
  std::unique_ptr<BYTE[]> block;
  ULONG length = 0;
  // A return of 0 leaves the previous object's block in easbuffer, so callers must go by the
  // length and not by the buffer.
  if (GetEAs(path, block, length) != 0 || length > kEasBufferSize) return 0;
  std::memcpy(easbuffer, block.get(), length);
  return length;
}

void setblocksums(ULONG length) {
  // Without a block, eacrc and eachksum keep the zeros from startrecord.
  if (length == 0) return;
  gcrc = 0;
  gchk = 0;
  chksumachunk(easbuffer, static_cast<LONG>(length));
  packhdr.eacrc = gcrc;
  packhdr.eachksum = gchk;
}

bool checksumsdue() { return readsetting(cfg.crcsnap) == 1; }

void writerecord() { std::fwrite(&packhdr, kPackRecSize, 1, packout); }

void skipnotice() {
  std::FILE* notice = noticestream.load();
  if (notice == nullptr) notice = stdout;
  std::fputs("Skipping EA DATA. SF or WP ROOT. SF; NOT AN ERROR\n", notice);
  std::fflush(notice);
  // No pause after the notice, as in the searches' packing: a tree may hold any number of
  // such names, and a second each would stall the capture for as long as the tree likes.
}

// Calls `each` with every line of a list work file, line end included.
template <typename Each>
LONG eachline(PCSZ name, Each each) {
  crt::Stream list = openworkfile(name, "rb");
  if (!list) return 1;
  LineReader reader(list.get(), 1 << 16);
  std::string_view line;
  std::string text;
  while (reader.next(line)) {
    // The entry writers need a terminated string; a line is cut to 699 bytes, which leaves room
    // for the terminator within kPackLineSize.
    text.assign(line.substr(0, std::min<std::size_t>(line.size(), kPackLineSize - 1)));
    each(text.c_str());
  }
  return 0;
}

LONG runstage(const PackStage& stage) {
  plotnott(stage.beginline);
  crt::Stream output = openworkfile(stage.output, "wb");
  if (!output) return 1;
  packout = output.get();
  if (stage.desktop) {
    packdeskdirs();
    packdeskfiles();
  } else {
    packdirs();
    packfiles();
  }
  // This must come before the output is closed, or a later entry writer would append to a closed
  // stream.
  packout = calleroutput;
  output.reset();
  plotnott(stage.endline);
  return 0;
}

// Copies at most `limit` bytes of the open file behind the record, checksumming what it
// copies; the number of bytes copied.
ULONG copycontents(std::FILE* file, ULONGLONG limit) {
  gcrc = 0;
  gchk = 0;
  ULONGLONG copied = 0;
  // The limit is the size already recorded, so a file that has grown is cut there, and one that
  // has shrunk ends the loop at an empty read. A limit of 250000 is read as 100000, 100000 and
  // 50000 bytes.
  while (copied < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<ULONGLONG>(kDeskCopyBufferSize, limit - copied));
    const std::size_t got = std::fread(deskcopybuffer, 1, want, file);
    if (got == 0) break;
    chksumachunk(deskcopybuffer, static_cast<LONG>(got));
    std::fwrite(deskcopybuffer, 1, got, packout);
    copied += got;
  }
  return static_cast<ULONG>(copied);
}

}  // namespace

void setsnapnoticestream(std::FILE* stream) { noticestream.store(stream); }

const AttributesNotRecorded& attributesNotRecorded() { return notrecorded; }
void resetAttributesNotRecorded() { notrecorded = {}; }

void setdeskcopyhook(void (*hook)(PCSZ path)) { deskcopyhook = hook; }

void setpackoutput(std::FILE* stream) {
  // Both are set: packout for entries written directly, calleroutput so that a stage run in
  // between hands the stream back.
  calleroutput = stream;
  packout = stream;
}

LONG packsnap() {
  return runstage({"Begin Packing File List\n", kWfPacked, "End Packing File List\n", false});
}
LONG packsnapwin() {
  return runstage({"Begin Packing WIN INIs\n", kWfPackwin, "End Packing WIN INIs\n", false});
}
LONG packsnapdesk() {
  return runstage({"Begin Packing Desktop\n", kWfPackdesk, "End Packing Desktop\n", true});
}
LONG packsnapconfig() {
  return runstage({"Begin Packing\n", kWfConfig, "End Packing CONFIG.SYS\n", false});
}

LONG packdirs() {
  return eachline(kWfAlldirs, [](PCSZ line) { packdirinfo(line); });
}
LONG packdeskdirs() {
  return eachline(kWfAlldirs, [](PCSZ line) { packdeskdirinfo(line); });
}

LONG packfiles() {
  return eachline(kWfAllfiles, [](PCSZ line) {
    // Despite its name, isgoodfile answers 1 for the names to be left out.
    if (isgoodfile(line) == 1)
      skipnotice();
    else
      packfileinfo(line);
  });
}

LONG packdeskfiles() {
  return eachline(kWfAllfiles, [](PCSZ line) {
    if (isgoodfile(line) == 1)
      skipnotice();
    else
      packdeskfileinfo(line);
  });
}

LONG packdirinfo(PCSZ line) {
  std::string path;
  if (packout == nullptr || !startrecord(line, path)) return 1;
  const ULONG length = loadeas(path.c_str());
  packhdr.easize = length;
  if (checksumsdue()) setblocksums(length);
  // The added flag tells this record from a desktop one: easize gives the block's length, but no
  // block follows.
  packhdr.dirflag = kPackDirFlagDir + kPackDirFlagNoData;
  writerecord();
  return 0;
}

LONG packfileinfo(PCSZ line) {
  std::string path;
  if (packout == nullptr || !startrecord(line, path)) return 1;
  packhdr.fsize = packfsize(retfilesize(path.c_str()));
  dogetdateattr(path.c_str());
  // No attribute block is loaded for a plain file, so easize and the block's sums stay zero
  // whatever the setting.
  if (checksumsdue()) {
    chksumafile(path.c_str());
    packhdr.crc = gcrc;
    packhdr.chksum = gchk;
  }
  packhdr.dirflag = kPackDirFlagPlainFile;
  writerecord();
  return 0;
}

LONG packdeskdirinfo(PCSZ line) {
  std::string path;
  if (packout == nullptr || !startrecord(line, path)) return 1;
  const ULONG length = loadeas(path.c_str());
  packhdr.easize = length;
  setblocksums(length);
  packhdr.dirflag = kPackDirFlagDir;
  writerecord();
  std::fwrite(easbuffer, 1, length, packout);
  // An empty block must not use up the one write that undispeas makes in a run.
  if (length > 0) undispeas(easbuffer, length);
  return 0;
}

LONG packdeskfileinfo(PCSZ line) {
  std::string path;
  if (packout == nullptr || !startrecord(line, path)) return 1;
  const LONGLONG size = retfilesize(path.c_str());
  packhdr.fsize = packfsize(size);
  dogetdateattr(path.c_str());
  const ULONG length = loadeas(path.c_str());
  packhdr.easize = length;
  // The block's sums must be in the record before chksumafile runs, since both leave their results
  // in gcrc and gchk.
  setblocksums(length);
  chksumafile(path.c_str());
  packhdr.crc = gcrc;
  packhdr.chksum = gchk;
  packhdr.dirflag = kPackDirFlagFile;

  // Should the file change, vanish or refuse to open once its size was read, the record is
  // written again after the copy, so that its fsize and checksums are those of the bytes
  // that follow it.
  const long recordat = std::ftell(packout);
  writerecord();
  if (deskcopyhook != nullptr) deskcopyhook(path.c_str());
  ULONG copied = 0;
  // If the file does not open, these zeros are the sums of the no bytes copied, and the comparison
  // below sets the record to match.
  gcrc = 0;
  gchk = 0;
  if (crt::Stream file = crt::open(path.c_str(), "rb"))
    copied = copycontents(file.get(), packhdr.fsize);
  // With 5000 bytes recorded and 3000 copied, fsize becomes 3000. A change that keeps the size is
  // caught by the sums.
  if (copied != packhdr.fsize || packhdr.crc != gcrc || packhdr.chksum != gchk) {
    packhdr.fsize = copied;
    packhdr.crc = gcrc;
    packhdr.chksum = gchk;
    const long endat = std::ftell(packout);
    if (recordat >= 0 && endat >= 0 && std::fseek(packout, recordat, SEEK_SET) == 0) {
      writerecord();
      // Back to the end of the contents; otherwise the attribute block would overwrite what
      // follows the record.
      std::fseek(packout, endat, SEEK_SET);
    }
  }
  std::fwrite(easbuffer, 1, length, packout);
  return 0;
}

LONG undispeas(const BYTE* block, ULONG length) {
  if (easwritten) return 0;
  // Set before the attempt, so a run tries once only and later calls return 0 at once.
  easwritten = true;
  WorkPath path;
  if (formworkpath(path, locwpath, kWfTeaseas) != 0) return 1;
  crt::Stream file = crt::open(path, "wb");
  if (!file) return 1;
  std::fwrite(block, 1, length, file.get());
  return 0;
}

// Asks for the size of the attributes, lists their names, builds a request naming each one, and
// fetches the values into a buffer of the size first reported. The length is set only at the end,
// so every failure leaves it 0 with no block.
LONG GetEAs(PCSZ path, std::unique_ptr<BYTE[]>& block, ULONG& length) {
  length = 0;
  block.reset();
  std::string object = path == nullptr ? "" : path;
  if (!object.empty() && object.back() == '/') object.pop_back();

  FILESTATUS4 status{};
  if (DosQueryPathInfo(object.c_str(), FIL_QUERYEASIZE, &status, sizeof status) != NO_ERROR)
    return 1;
  if (status.cbList <= 8) return 1;

  std::vector<BYTE> names(status.cbList);
  ULONG count = 0xFFFFFFFF;
  if (DosEnumAttribute(ENUMEA_REFTYPE_PATH, object.data(), 1, names.data(), status.cbList, &count,
                       ENUMEA_LEVEL_NO_VALUE) != NO_ERROR ||
      count == 0)
    return 1;

  // One GEA2 per listed name, each padded to a multiple of 4 bytes.
  std::vector<BYTE> asked(sizeof(ULONG));
  std::size_t at = 0;
  std::size_t lastentry = 0;
  // The 8 bytes are the fixed part before a name: offset to the next entry, flags, name length and
  // value length. An entry that would run past the buffer ends the walk.
  for (ULONG i = 0; i < count && at + 8 <= names.size(); ++i) {
    ULONG next = 0;
    std::memcpy(&next, &names[at], sizeof next);
    const BYTE namelength = names[at + 5];
    if (at + 8 + namelength > names.size()) break;
    lastentry = asked.size();
    // Offset, length byte, name and terminator, rounded up: a 5-character name takes 11 bytes and
    // so 12.
    const std::size_t size = (5 + namelength + 1 + EAENTRYALIGN - 1) / EAENTRYALIGN * EAENTRYALIGN;
    // The zero fill supplies the name's terminator and the padding. Growing may move the buffer,
    // so entries are kept as indexes and not pointers.
    asked.resize(asked.size() + size, 0);
    const ULONG offset = static_cast<ULONG>(size);
    std::memcpy(&asked[lastentry], &offset, sizeof offset);
    asked[lastentry + 4] = namelength;
    std::memcpy(&asked[lastentry + 5], &names[at + 8], namelength);
    if (next == 0) break;
    at += next;
  }
  if (asked.size() == sizeof(ULONG)) return 1;
  const ULONG none = 0;
  // The last entry's offset must be 0 to end the list; the loop gave it its own size like the
  // others.
  std::memcpy(&asked[lastentry], &none, sizeof none);
  const ULONG askedsize = static_cast<ULONG>(asked.size());
  std::memcpy(asked.data(), &askedsize, sizeof askedsize);

  std::vector<BYTE> found(status.cbList);
  // The call reads the buffer's capacity from this first field and puts the length of the result
  // there.
  std::memcpy(found.data(), &status.cbList, sizeof status.cbList);
  EAOP2 eaop{reinterpret_cast<GEA2LIST*>(asked.data()), reinterpret_cast<FEA2LIST*>(found.data()),
             0};
  if (DosQueryPathInfo(object.c_str(), FIL_QUERYEASFROMLIST, &eaop, sizeof eaop) != NO_ERROR)
    return 1;

  ULONG total = 0;
  std::memcpy(&total, found.data(), sizeof total);
  // The returned length is checked against the buffer before it governs the copy.
  if (total < sizeof(ULONG) || total > found.size()) return 1;
  block.reset(new (std::nothrow) BYTE[total]);
  if (!block) return 1;
  std::memcpy(block.get(), found.data(), total);
  length = total;
  return 0;
}

LONG dopackcrc(PCSZ path) {
  crt::Stream file = crt::open(path, "rb");
  if (!file) return 1;
  // Reading in pieces keeps memory use fixed for a file of any size. A caller that wants this
  // file's sums alone must zero gcrc and gchk first.
  std::vector<BYTE> piece(100000);
  for (std::size_t got; (got = std::fread(piece.data(), 1, piece.size(), file.get())) > 0;)
    chksumachunk(piece.data(), static_cast<LONG>(got));
  return 0;
}
