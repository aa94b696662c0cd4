// The file-list sort as plain steps; see sortreference.h.
#include "tests/pipeline/sort/sortreference.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "log/stripcr.h"
#include "scan/filefacts.h"
#include "scan/work/workfiles.h"
#include "log/log.h"

namespace sortreference {

namespace {

// Sorts a file holding one path per line by name, date or content and writes it back over itself.
// A list under 10000 lines goes through load, shellsort and put; a longer one goes to merge, which
// puts each run through those three and then folds the runs into one growing file. All steps share
// one state: its kind must be set before derive or compare runs, since both branch on it, and each
// load replaces the table and the side store, so only one run is in memory at a time.
constexpr int kTableSize = 10000;

// The key of a line. The name is held as the place of the file name in the line's own text.
struct LineKey {
  // An offset, not a pointer, so it still holds when the entry is copied to another slot.
  std::uint32_t nameoffset = 0;
  std::uint32_t namelength = 0;
  ULONG year = 0;
  ULONG date = 0;
  ULONG crc = 0;
  ULONGLONG size = 0;
  std::array<BYTE, 16> xxh{};
};

// A line-table entry: up to 259 bytes held in place, a longer line (or one with a NUL) in the
// side store, found by its number.
struct Entry {
  char text[260];
  // -1 when text holds the whole line, otherwise an index into longlines.
  int longline;
  LineKey key;
};
// The sort shifts whole entries by assignment, so they must stay flat bytes.
static_assert(std::is_trivially_copyable_v<Entry>);

struct State {
  Key kind = Key::name;
  std::vector<Entry> table = std::vector<Entry>(kTableSize);
  std::vector<std::string> longlines;
  LONG filecnt = 0;
  LONG sortcnt = 0;
};

State state;

// One whole line, line feed included; a last line without one gets one.
bool readline(std::FILE* file, std::string& line) {
  // Bytes are kept as read, NUL and carriage return included. End of file right after a line feed
  // gives false, not an extra empty line.
  line.clear();
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') return true;
  }
  if (line.empty()) return false;
  line.push_back('\n');
  return true;
}

std::string entryline(const Entry& e) {
  if (e.longline >= 0) return state.longlines[static_cast<std::size_t>(e.longline)];
  return std::string(e.text);
}

// Fills only the fields of the current kind; the rest stay zero. A date query that fails, or a
// line with a NUL under date or content, leaves an all-zero key, which sorts first.
LineKey derive(const std::string& line) {
  std::vector<char> text(line.begin(), line.end());
  text.push_back('\0');
  stripcr(text.data());
  const std::string stripped(text.data());
  const bool hasnul = line.find('\0') != std::string::npos;
  LineKey key;
  if (state.kind == Key::name) {
    // With C:\A\F.TXT the last backslash is at 4, so the offset is 5 and the length 5. Without a
    // backslash the whole text is the name.
    const std::size_t slash = stripped.rfind('\\');
    key.nameoffset = static_cast<std::uint32_t>(slash == std::string::npos ? 0 : slash + 1);
    key.namelength = static_cast<std::uint32_t>(stripped.size() - key.nameoffset);
  } else if (state.kind == Key::date) {
    FILESTATUS3 info{};
    if (!hasnul &&
        DosQueryPathInfo(stripped.c_str(), FIL_STANDARD, &info, sizeof info) == NO_ERROR) {
      key.year = info.fdateLastWrite.year;
      // Every month counts as 31 days (2678400 seconds), which keeps dates in order though not
      // evenly spaced: 28 February gives 7776000 and 1 March 8121600, before the time is added.
      // The year is compared separately.
      key.date = info.fdateLastWrite.month * 2678400u + info.fdateLastWrite.day * 86400u +
                 info.ftimeLastWrite.hours * 3600u + info.ftimeLastWrite.minutes * 60u +
                 info.ftimeLastWrite.twosecs;
    }
  } else if (!hasnul) {
    ContentDigest digest{};
    digestafile(stripped.c_str(), &digest);
    key.crc = digest.crc;
    key.size = static_cast<ULONGLONG>(digest.size);
    std::memcpy(key.xxh.data(), digest.xxh128, 16);
  }
  return key;
}

const char* textof(const Entry& e) {
  return e.longline >= 0 ? state.longlines[static_cast<std::size_t>(e.longline)].data() : e.text;
}

// -1, 0, 1 as a's key orders before, with, after b's; the texts are those of the lines.
int compare(const LineKey& a, const char* texta, const LineKey& b, const char* textb) {
  switch (state.kind) {
    case Key::name: {
      // Bytes are compared as they are, so case matters; when one name begins the other, the
      // shorter comes first.
      const int c = std::memcmp(texta + a.nameoffset, textb + b.nameoffset,
                                std::min(a.namelength, b.namelength));
      if (c != 0) return c < 0 ? -1 : 1;
      return a.namelength < b.namelength ? -1 : (a.namelength > b.namelength ? 1 : 0);
    }
    case Key::date:
      if (a.year != b.year) return a.year < b.year ? -1 : 1;
      if (a.date != b.date) return a.date < b.date ? -1 : 1;
      return 0;
    case Key::content:
      if (a.crc != b.crc) return a.crc < b.crc ? -1 : 1;
      if (a.size != b.size) return a.size < b.size ? -1 : 1;
      for (int i = 0; i < 16; ++i)
        if (a.xxh[i] != b.xxh[i]) return a.xxh[i] < b.xxh[i] ? -1 : 1;
      return 0;
  }
  return 0;
}

LONG load(PCSZ path) {
  std::FILE* file = crt::fopen(path, "rb");
  if (file == nullptr) return 1;
  state.longlines.clear();
  std::string line;
  int i = 0;
  while (i < kTableSize && readline(file, line)) {
    Entry& e = state.table[i];
    const std::size_t held = std::min<std::size_t>(line.size(), 259);
    std::memcpy(e.text, line.data(), held);
    e.text[held] = '\0';
    // 259 bytes plus the terminator fill text exactly. A NUL would cut the line short when text is
    // read back as a C string, so such a line goes to the side store whatever its length.
    if (line.size() < 260 && line.find('\0') == std::string::npos) {
      e.longline = -1;
    } else {
      e.longline = static_cast<int>(state.longlines.size());
      state.longlines.push_back(line);
    }
    e.key = derive(line);
    ++i;
  }
  std::fclose(file);
  state.filecnt = state.sortcnt = i;
  return 0;
}

LONG put(PCSZ path) {
  std::FILE* file = crt::fopen(path, "wb");
  if (file == nullptr) return 1;
  for (int i = 0; i < state.filecnt; ++i) {
    const std::string line = entryline(state.table[i]);
    std::fwrite(line.data(), 1, line.size(), file);
  }
  std::fclose(file);
  return 0;
}

void shellsort() {
  const int n = state.sortcnt;
  std::vector<int> increments{1};
  // For 9999 lines a runs 2, 6, 18, 54 and the increments are 1, 4, 12, 18, 54.
  for (int a = 2; a * a <= n; a *= 3) increments.push_back(a < 15 ? 2 * a : a);
  for (int k = static_cast<int>(increments.size()) - 1; k >= 0; --k) {
    const int h = increments[k];
    if (h >= n) continue;
    // Only the chain 0, h, 2h and so on is sorted; the other entries wait for the last pass, where
    // h is 1 and the order becomes complete.
    for (int i = h; i < n; i += h) {
      // A copy, because the shifts below overwrite slot i.
      const Entry taken = state.table[i];
      int j = i - h;
      while (j >= 0) {
        const int c = compare(state.table[j].key, textof(state.table[j]), taken.key, textof(taken));
        // Equal content keys move past each other, so in a single pass two copies A, B come out as
        // B, A. Equal names and dates stay put.
        const bool movespast = state.kind == Key::content ? c >= 0 : c > 0;
        if (!movespast) break;
        state.table[j + h] = state.table[j];
        j -= h;
      }
      state.table[j + h] = taken;
    }
  }
}

void workfile(WorkPath& path, PCSZ name) { getworkpath(path, name); }
void runfile(WorkPath& path, int run) {
  WorkName name;
  tmrgname(name, static_cast<ULONG>(run));
  getworkpath(path, name);
}

LONG countfiles() {
  WorkPath path;
  workfile(path, kWfAllfiles);
  std::FILE* file = crt::fopen(path, "rb");
  if (file == nullptr) return 0;
  std::string line;
  LONG count = 0;
  while (readline(file, line)) ++count;
  std::fclose(file);
  state.filecnt = state.sortcnt = count;
  return count;
}

LONG merge() {
  // Taken now because every load below overwrites filecnt.
  const LONG n = state.filecnt;
  LONG runsize = 10000;
  LONG runs = n / 10000 + 1;
  // Avoids a last run of one line: 10001 lines become runs of 9999 and 2. An exact multiple such
  // as 10000 still gets a second, empty run, which merges without effect.
  if (n % 10000 == 1) {
    runsize = 9999;
    runs = n / 9999 + 1;
  }
  WorkPath allfiles, mrgread, mrgwrite;
  workfile(allfiles, kWfAllfiles);
  workfile(mrgread, kWfMrgread);
  workfile(mrgwrite, kWfMrgwrite);

  std::FILE* list = crt::fopen(allfiles, "rb");
  if (list == nullptr) return 1;
  std::string line;
  for (int run = 0; run < runs; ++run) {
    WorkPath path;
    runfile(path, run);
    std::FILE* out = crt::fopen(path, "wb");
    if (out == nullptr) {
      std::fclose(list);
      return 1;
    }
    for (LONG k = 0; k < runsize && readline(list, line); ++k)
      std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
    load(path);
    shellsort();
    put(path);
    // The first sorted run is the starting point for the merge passes.
    if (run == 0) copyafile(mrgread, path);
  }
  std::fclose(list);

  for (int pass = 1; pass < runs; ++pass) {
    WorkPath runpath;
    runfile(runpath, pass);
    std::FILE* out = crt::fopen(mrgwrite, "wb");
    std::FILE* a = crt::fopen(runpath, "rb");
    std::FILE* b = crt::fopen(mrgread, "rb");
    if (out == nullptr || a == nullptr || b == nullptr) {
      for (std::FILE* f : {out, a, b})
        if (f != nullptr) std::fclose(f);
      return 1;
    }
    std::string linea, lineb;
    bool hasa = readline(a, linea);
    bool hasb = readline(b, lineb);
    LineKey keya, keyb;
    if (hasa) keya = derive(linea);
    if (hasb) keyb = derive(lineb);
    while (hasa && hasb) {
      const int c = compare(keya, linea.data(), keyb, lineb.data());
      // On a tie, date takes the line from the new run, while name and content take the one
      // already merged.
      const bool takea = state.kind == Key::date ? !(c > 0) : c < 0;
      if (takea) {
        std::fwrite(linea.data(), 1, linea.size(), out);
        hasa = readline(a, linea);
        if (hasa) keya = derive(linea);
      } else {
        std::fwrite(lineb.data(), 1, lineb.size(), out);
        hasb = readline(b, lineb);
        if (hasb) keyb = derive(lineb);
      }
    }
    for (; hasa; hasa = readline(a, linea)) std::fwrite(linea.data(), 1, linea.size(), out);
    for (; hasb; hasb = readline(b, lineb)) std::fwrite(lineb.data(), 1, lineb.size(), out);
    std::fclose(a);
    std::fclose(b);
    std::fclose(out);
    // The output becomes the next pass's input, so it has to be closed before this copy.
    copyafile(mrgread, mrgwrite);
  }
  // The last merge output is the list; with a single run it is that sorted run.
  copyafile(allfiles, runs > 1 ? mrgwrite : mrgread);
  return 0;
}

}  // namespace

void sortstage(Key key) {
  state.kind = key;
  const LONG n = countfiles();
  plotnott("Sorting files...\n");
  WorkPath allfiles;
  workfile(allfiles, kWfAllfiles);
  // Exactly 10000 lines would fit the table but still go through merge. A list that cannot be
  // opened counts as 0, then fails in load, and nothing is written.
  if (n >= 10000) {
    merge();
  } else if (load(allfiles) == 0) {
    shellsort();
    put(allfiles);
  }
  plotnott("Sorting Done\n");
}

}  // namespace sortreference
