/*
 * Walks two sorted lists once, side by side: the smaller current item exists on its own side only
 * and goes to that side's output, equal items are dropped, and a changed desktop entry goes to
 * both. mergedpass holds that walk, and a Kind supplies how an item is read, written, skipped and
 * ordered. Both inputs must be sorted by that same order, or shared items come out as differences.
 * diffconfig needs no order, because it searches the other file for each non-blank line.
 */
#include "snapshot/snapdiffs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "os2/crt/crt.h"
#include "scan/filefacts.h"
#include "scan/packrec.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "snapshot/snapfiles.h"

namespace {

crt::Stream openwork(PCSZ name, const char* mode) { return openworkfile(name, mode); }

// Leaves the file at its start, ready for reading. A missing file or a failed seek counts as 0
// bytes, so PackKind and DeskKind read nothing from it.
LONGLONG lengthof(std::FILE* file) {
  if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file);
  std::rewind(file);
  return end < 0 ? 0 : end;
}

// mergedpass switches on exactly -1, 0 and 1, while strcmp and string compare may return other
// magnitudes; an unreduced -5 would fall into the changed case and write both items.
int signof(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// A path field read from a record of unknown origin: never past its 260 bytes.
std::string pathof(const PackRec& record) {
  return std::string(record.fpath, strnlen(record.fpath, sizeof record.fpath));
}

// One side of a merged pass: its input, its output and its current item.
template <typename Item>
struct Side {
  crt::Stream input;
  crt::Stream output;
  LONGLONG remaining = 0;  // bytes of the input not read yet
  Item item{};
  bool has = false;
};

// A text line of at most kDiffLineSize - 1 bytes (a longer line comes in pieces).
struct LineKind {
  using Item = std::string;
  static bool read(Side<Item>& side) {
    char buffer[kDiffLineSize];
    if (!side.input || std::fgets(buffer, sizeof buffer, side.input.get()) == nullptr) return false;
    side.item.assign(buffer);
    return true;
  }
  static void write(Side<Item>& side) {
    if (side.output) std::fputs(side.item.c_str(), side.output.get());
  }
  static void pass(Side<Item>&) {}
  static int compare(const Item& a, const Item& b) { return compdiffs(a.c_str(), b.c_str()); }
};

struct PackKind {
  using Item = PackRec;
  static bool read(Side<Item>& side) {
    if (!side.input || side.remaining < kPackRecSize) return false;
    if (std::fread(&side.item, kPackRecSize, 1, side.input.get()) != 1) return false;
    side.remaining -= kPackRecSize;
    return true;
  }
  static void write(Side<Item>& side) {
    if (side.output) std::fwrite(&side.item, kPackRecSize, 1, side.output.get());
  }
  static void pass(Side<Item>&) {}
  // The path alone decides: records of one path with different sizes count as equal here.
  static int compare(const Item& a, const Item& b) { return signof(pathof(a).compare(pathof(b))); }
};

// A desktop record followed by fsize bytes of contents and easize bytes of attributes.
struct DeskKind {
  using Item = PackRec;
  static LONGLONG datalength(const Item& item) {
    // Widened before adding: two sizes of 3,000,000,000 make 6,000,000,000, more than 32 bits
    // hold.
    return static_cast<LONGLONG>(item.fsize) + static_cast<LONGLONG>(item.easize);
  }
  static bool read(Side<Item>& side) {
    if (!PackKind::read(side)) return false;
    if (datalength(side.item) > side.remaining) return false;  // the data is not all there
    side.remaining -= datalength(side.item);
    return true;
  }
  // Copies (or drops) the entry's data in pieces of at most kDeskDataPiece bytes.
  static void movedata(Side<Item>& side, bool copy) {
    static BYTE buffer[10000];
    // read leaves the input at the data, so this must run exactly once before the next record is
    // read. 25,000 bytes move as 9,999, 9,999 and 5,002; an input that ends early breaks off
    // instead of looping for ever.
    for (ULONG length : {side.item.fsize, side.item.easize}) {
      for (ULONGLONG left = length; left > 0;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<ULONGLONG>(left, kDeskDataPiece));
        const std::size_t got = std::fread(buffer, 1, want, side.input.get());
        if (got == 0) break;
        if (copy && side.output) std::fwrite(buffer, 1, got, side.output.get());
        left -= got;
      }
    }
  }
  static void write(Side<Item>& side) {
    PackKind::write(side);
    movedata(side, true);
  }
  static void pass(Side<Item>& side) { movedata(side, false); }
  static int compare(const Item& a, const Item& b) {
    if (const int c = PackKind::compare(a, b); c != 0) return c;
    const bool same = a.easize == b.easize && a.fsize == b.fsize && a.dirflag == b.dirflag &&
                      a.crc == b.crc && a.chksum == b.chksum && a.eacrc == b.eacrc &&
                      a.eachksum == b.eachksum;
    // 2 means the same path with other contents, which mergedpass answers by writing both entries.
    return same ? 0 : 2;
  }
};

struct HandleKind {
  using Item = LONG;
  static bool read(Side<Item>& side) {
    return side.input && std::fread(&side.item, sizeof side.item, 1, side.input.get()) == 1;
  }
  static void write(Side<Item>& side) {
    if (side.output) std::fwrite(&side.item, sizeof side.item, 1, side.output.get());
  }
  static void pass(Side<Item>&) {}
  static int compare(Item a, Item b) { return a < b ? -1 : a > b ? 1 : 0; }
};

template <typename Kind>
LONG mergedpass(PCSZ in1, PCSZ in2, PCSZ out1, PCSZ out2) {
  Side<typename Kind::Item> earlier, later;
  earlier.input = openwork(in1, "rb");
  later.input = openwork(in2, "rb");
  earlier.remaining = lengthof(earlier.input.get());
  later.remaining = lengthof(later.input.get());
  earlier.output = openworkforwriting(out1, "wb");
  later.output = openworkforwriting(out2, "wb");
  earlier.has = Kind::read(earlier);
  later.has = Kind::read(later);
  auto emit = [](Side<typename Kind::Item>& side) {
    // Write before read: the next read overwrites the item, and DeskKind::write still takes the
    // entry's data from the input.
    Kind::write(side);
    side.has = Kind::read(side);
  };
  while (earlier.has || later.has) {
    if (!earlier.has) {
      emit(later);
    } else if (!later.has) {
      emit(earlier);
    } else {
      // Earlier A, C and later B, C: A is smaller and goes out, then B, then the two C are
      // dropped. Repeated items pair off one for one, so A, A against A leaves one A for the
      // earlier side.
      switch (Kind::compare(earlier.item, later.item)) {
        case 0:
          Kind::pass(earlier);
          Kind::pass(later);
          earlier.has = Kind::read(earlier);
          later.has = Kind::read(later);
          break;
        case -1: emit(earlier); break;
        case 1: emit(later); break;
        default:
          emit(earlier);
          emit(later);
          break;
      }
    }
  }
  closewrittenwork(earlier.output, out1);
  closewrittenwork(later.output, out2);
  return 0;
}

// Spaces, CR and LF alone make a line blank; a tab makes it count.
bool blank(const char* line) { return line[std::strspn(line, " \r\n")] == '\0'; }

// Appends to `out` each non-blank line of `from` that `other` holds nowhere.
void linesmissing(std::FILE* from, std::FILE* other, std::FILE* out) {
  static char line[kCfgLineSize];
  static char candidate[kCfgLineSize];
  // diffconfig calls this twice with the roles swapped, so the file may stand anywhere when the
  // second call begins.
  std::rewind(from);
  while (std::fgets(line, sizeof line, from) != nullptr) {
    if (blank(line)) continue;
    bool found = false;
    // The match is exact, line ending included, and the other file is read again from its start
    // for each line, so the time grows with the product of the two lengths.
    std::rewind(other);
    while (!found && std::fgets(candidate, sizeof candidate, other) != nullptr)
      found = !blank(candidate) && std::strcmp(line, candidate) == 0;
    if (!found && out != nullptr) std::fputs(line, out);
  }
}

}  // namespace

LONG compdiffs(PCSZ earlier, PCSZ later) {
  return signof(std::strcmp(earlier, later));  // strcmp compares as unsigned char
}

LONG diffdirs() { return mergedpass<LineKind>(kWfSortds1, kWfSortds2, kWfDiffds1, kWfDiffds2); }
LONG difffiles() { return mergedpass<LineKind>(kWfSortfs1, kWfSortfs2, kWfDifffs1, kWfDifffs2); }
LONG diffclass() { return mergedpass<LineKind>(kWfClass1, kWfClass2, kWfDiffcls1, kWfDiffcls2); }
LONG diffpacks() { return mergedpass<PackKind>(kWfPacked1, kWfPacked2, kWfDiffpk1, kWfDiffpk2); }
LONG diffpackdsk() {
  return mergedpass<DeskKind>(kWfPckdesk1, kWfPckdesk2, kWfDpckdsk1, kWfDpckdsk2);
}
LONG diffhanddsk() {
  return mergedpass<HandleKind>(kWfDskhand1, kWfDskhand2, kWfDdskhnd1, kWfDdskhnd2);
}

LONG diffconfig() {
  WorkPath path1, path2;
  if (getworkpath(path1, kWfConfig1) != 0 || getworkpath(path2, kWfConfig2) != 0) return 0;
  // Without two non-empty files neither output is created, unlike the merged passes, which open
  // both outputs in any case.
  if (retfilesize(path1) <= 0 || retfilesize(path2) <= 0) return 0;
  crt::Stream config1 = crt::open(path1, "rb");
  crt::Stream config2 = crt::open(path2, "rb");
  if (!config1 || !config2) return 0;
  {
    crt::Stream out = openworkforwriting(kWfDiffcfg1, "wb");
    linesmissing(config1.get(), config2.get(), out.get());
    closewrittenwork(out, kWfDiffcfg1);
  }
  crt::Stream out = openworkforwriting(kWfDiffcfg2, "wb");
  linesmissing(config2.get(), config1.get(), out.get());
  closewrittenwork(out, kWfDiffcfg2);
  return 0;
}
