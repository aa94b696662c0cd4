// The pieces of the file-list sort that the stage, its merge and its tests share: how a line
// is read and held, how each key is derived and compared, and the order the Shell sort gives.
// Not for the other stages; they use pipeline/sort.h.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/os2def.h"
#include "pipeline/searchkind.h"
#include "scan/filefacts.h"

namespace sortcore {

// ---- Lines --------------------------------------------------------------------------------
// Reads whole lines (any length, line feed included) from a stream. A last line without a line
// feed is handed out with one, so that it cannot run into the next line once it moves.
class LineReader {
 public:
  explicit LineReader(std::FILE* file, std::size_t bufferSize = 1 << 20);
  // Reads the file at `path`, opening it only while a block is read, so that many readers can
  // be at work at once without holding a stream each. false from opened() when it cannot be.
  LineReader(const char* path, std::size_t bufferSize);
  bool opened() const { return !failed_; }
  // The next line, valid until the next call; false at the end of the file or on a read error.
  bool next(std::string_view& line);

 private:
  bool refill();
  std::size_t readblock(char* into, std::size_t room);
  std::FILE* file_;
  std::string path_;     // set when the reader opens the file per block
  long offset_ = 0;      // where the next block starts, for a reader that opens per block
  bool failed_ = false;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// Closes a stream on scope exit (read streams have nothing to lose at close; writers check
// through LineWriter::close).
using FileHandle = crt::Stream;
FileHandle openfile(const char* path, const char* mode);

// Buffered writes to a stream that remember whether every byte went out.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* file, std::size_t bufferSize = 1 << 20);
  ~LineWriter();
  void write(std::string_view bytes);
  // Flushes and closes; true when every byte was written.
  bool close();
  // The errno of the first failure (of the open too, when the stream was missing), else 0.
  int error() const { return error_; }

 private:
  void flush();
  void fail();
  FileHandle file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool good_ = true;
  int error_ = 0;
};

// Whether a line can be held in a 260-byte table entry as it is (shorter than 260 bytes with
// its line end, no NUL byte).
bool fitsentry(std::string_view line);

// ---- Keys ---------------------------------------------------------------------------------
// The text a key is derived from: the line up to a NUL byte, with its line end cut off the way
// stripcr does (the last and the second-to-last byte are each cut when a LF or CR).
std::string_view keytext(std::string_view line);
// Whether `line` can name a file: it holds no NUL byte.
bool namesafile(std::string_view line);

// By name: the bytes after the last backslash, the whole text when it has none. Compared as
// unsigned bytes (std::string_view does), a beginning orders before the longer name.
std::string_view namekeyof(std::string_view text);

// By date: year key in the high half, date value in the low half, so that one unsigned
// comparison orders by year and then by date value.
using DateKey = std::uint64_t;
DateKey datekeyof(const char* path);  // 0 when the query fails
DateKey datekeyofinfo(const FILESTATUS3& info);
inline ULONG yearof(DateKey key) { return static_cast<ULONG>(key >> 32); }
inline ULONG datevalueof(DateKey key) { return static_cast<ULONG>(key & 0xFFFFFFFFu); }
inline DateKey makedatekey(ULONG year, ULONG datevalue) {
  return (static_cast<DateKey>(year) << 32) | datevalue;
}

// By content: CRC, then real size, then XXH3-128, all unsigned. `sum` and the file's facts,
// taken with the same open, ride along for packing and are not part of the key.
struct ContentKey {
  ULONG crc = 0;
  USHORT sum = 0;
  ULONGLONG size = 0;
  std::array<BYTE, 16> xxh{};
  PathFacts facts;
};
int comparecontent(const ContentKey& a, const ContentKey& b);
ContentKey contentkeyof(const char* path);
// Content keys of many paths at once, on a pool of threads; keys[i] belongs to paths[i]. With
// a digest cache, files it knows unchanged are not read.
void contentkeysof(const std::vector<std::string>& paths, std::vector<ContentKey>& keys,
                   os2::DigestCache* cache = nullptr);

// ---- Shell sort -----------------------------------------------------------------------------
// The increments for n entries, ascending: 1, then 2a (a < 15) or a for a = 2, 6, 18, ... while
// a * a <= n.
std::vector<std::size_t> shellincrements(std::size_t n);

// The permutation the Shell sort leaves: order[p] is the original index of the entry that ends
// at position p. `less(a, b)` compares the keys of original entries a and b; `equalmovespast`
// is the content sort's rule (an equal entry moves past the taken one). Each insertion pass
// over positions 0, h, 2h, ... is a stable sort of that subsequence (equal keys reversed when
// they move past each other), so the passes are carried out as such sorts on indices.
template <class Less>
std::vector<std::uint32_t> shellorder(std::size_t n, Less less, bool equalmovespast) {
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  auto sortpass = [&](std::vector<std::uint32_t>& seq) {
    // Reversing first makes a stable sort leave equal keys in reverse order of position.
    if (equalmovespast) std::reverse(seq.begin(), seq.end());
    std::stable_sort(seq.begin(), seq.end(), less);
  };
  const std::vector<std::size_t> increments = shellincrements(n);
  std::vector<std::uint32_t> positions;
  for (auto h = increments.rbegin(); h != increments.rend(); ++h) {
    if (*h >= n) continue;
    if (*h == 1) {
      sortpass(order);
      continue;
    }
    positions.clear();
    for (std::size_t p = 0; p < n; p += *h) positions.push_back(order[p]);
    sortpass(positions);
    for (std::size_t k = 0; k < positions.size(); ++k) order[k * *h] = positions[k];
  }
  return order;
}

// ---- Digests kept for packing -----------------------------------------------------------------
// A 64-bit hash of a line's key text, to check that a kept digest belongs to the line asked for.
std::uint64_t linehash(std::string_view text);

struct SortedDigest {
  ContentKey key;
  std::uint64_t hash;
};
// The digests of the last content sort, in the order of the sorted ALLFILES.LST.
std::vector<SortedDigest>& sorteddigests();

// ---- The tables of pipeline/sort.h, for the merge's last run ----------------------------------
void cleartablelines();
void settableentry(LONG index, std::string_view line);
void settablecontentkey(LONG index, const ContentKey& key);

// ---- The stage's merge ------------------------------------------------------------------------
// The external merge of ALLFILES.LST for one key (filesortmerge*); by content with the digest
// cache when one is given.
LONG mergefiles(SearchKind kind, os2::DigestCache* cache = nullptr);
// The same merge of the work file `listname` by whole lines, line ends included, compared as
// unsigned bytes (the snapshot engine's lists).
LONG mergelines(PCSZ listname);
// Above this many runs the merge reads each run file a block at a time, opening it for the
// block, instead of holding every run file open. Tests lower it.
extern std::size_t mergeopenruns;

}  // namespace sortcore
