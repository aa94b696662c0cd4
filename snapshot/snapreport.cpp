/*
 * Turns the work files of a snapshot comparison into a list of items and prints that list as text
 * or JSON. collect loads the packed lists through readpacked, pairs their records by key in
 * matchrecords, then appends the class and configuration lines, which arrive already split into
 * removed and added. printtext names the reasons for a change through whatChanged, printjson gives
 * both records instead, and both take the path to show from displayed. Pass the same Taken to
 * collect and to the printer, because its crc flag decides both which pairs count as changed and
 * which reasons are named.
 */
#include "snapshot/snapreport.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "os2/crt/crt.h"
#include "os2/dos/drives.h"
#include "scan/work/workfiles.h"
#include "snapshot/snapfiles.h"

namespace snapreport {

namespace {

// The length is bounded by the field's size, so a path that fills fpath to its last byte, with no
// terminating zero, is still read correctly.
std::string pathof(const PackRec& record) {
  return std::string(record.fpath, strnlen(record.fpath, sizeof record.fpath));
}

// Measures by seeking to the end, then rewinds so that the caller reads from the first byte. A
// failure gives 0, which readpacked treats as a file without records.
LONGLONG streamlength(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file);
  std::rewind(file);
  return end < 0 ? 0 : end;
}

// A file that cannot be opened gives the same empty list as an empty file. "a\r\nb" gives "a" and
// "b": one '\r' before the '\n' is dropped, and a last line without a line end still counts. Blank
// lines inside the file are kept as empty strings.
std::vector<std::string> readlines(const char* workname) {
  std::vector<std::string> lines;
  crt::Stream file = openworkfile(workname, "rb");
  if (!file) return lines;
  std::string line;
  for (int c; (c = std::fgetc(file.get())) != EOF;) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The checksums are compared only when crc is set, since they mean something only if both captures
// took them. whatChanged repeats these tests field by field, so a field added here needs a reason
// there too, or a changed file would be printed without one.
bool samefile(const PackRec& a, const PackRec& b, bool crc) {
  const bool facts = a.fsize == b.fsize && a.fattr == b.fattr && a.fyear == b.fyear &&
                     a.fmonth == b.fmonth && a.fday == b.fday && a.fhour == b.fhour &&
                     a.fminute == b.fminute && a.ftwosecs == b.ftwosecs;
  return facts && (!crc || (a.crc == b.crc && a.chksum == b.chksum));
}

// For a directory only the extended attributes count. A new time or attribute on it is not
// reported as a change.
bool samedirectory(const PackRec& a, const PackRec& b, bool crc) {
  return a.easize == b.easize && (!crc || (a.eacrc == b.eacrc && a.eachksum == b.eachksum));
}

// Unlike files and directories, desktop entries have their checksums compared whatever Taken::crc
// says. Time and attributes are left out, and a different dirflag makes the entry changed.
bool samedesktop(const PackRec& a, const PackRec& b) {
  return a.easize == b.easize && a.fsize == b.fsize && a.dirflag == b.dirflag && a.crc == b.crc &&
         a.chksum == b.chksum && a.eacrc == b.eacrc && a.eachksum == b.eachksum;
}

// Matches two lists of records by key; `same` tells whether a matched pair is unchanged.
template <typename Key, typename KindOf, typename Same>
void matchrecords(const std::vector<PackRec>& earlier, const std::vector<PackRec>& later, Key key,
                  KindOf kindof, Same same, std::vector<Item>& items) {
  using K = decltype(key(earlier.front()));
  // A new map entry starts with two null pointers, so a side that stays null means the key is
  // missing there. The pointers refer to elements of the two vectors, which must stay alive and
  // unmodified until the loop below has copied the records. If a key occurs twice in one list, the
  // last record wins.
  std::map<K, std::pair<const PackRec*, const PackRec*>> matched;
  for (const PackRec& r : earlier) matched[key(r)].first = &r;
  for (const PackRec& r : later) matched[key(r)].second = &r;
  // The map's order becomes the order of the items, so the key decides both the matching and the
  // sorting of the output.
  for (const auto& [k, pair] : matched) {
    const auto [a, b] = pair;
    // At least one side is set, because an entry comes into being only when one of the loops above
    // stores a pointer in it.
    const PackRec& any = a != nullptr ? *a : *b;
    if (a == nullptr)
      items.push_back({Change::added, kindof(any), pathof(any), {}, *b});
    else if (b == nullptr)
      items.push_back({Change::removed, kindof(any), pathof(any), *a, {}});
    else if (!same(*a, *b))
      items.push_back({Change::changed, kindof(any), pathof(any), *a, *b});
  }
}

// These items carry no records: both PackRec sides stay zeroed and the line itself is the text.
// They must therefore not be given Change::changed.
void addlines(const char* workname, Change change, Kind kind, std::vector<Item>& items) {
  for (const std::string& line : readlines(workname)) items.push_back({change, kind, line, {}, {}});
}

// JSON string: escapes, and every byte that is not part of well-formed UTF-8 as U+FFFD.
void jsonstring(std::FILE* out, std::string_view text) {
  std::fputc('"', out);
  for (std::size_t i = 0; i < text.size();) {
    // The byte is made unsigned first. With a signed char, bytes from 0x80 up would be negative
    // and fall into the control character branch.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      std::fprintf(out, "\\%c", c);
      ++i;
    } else if (c < 0x20) {
      std::fprintf(out, "\\u%04x", c);
      ++i;
    } else if (c < 0x80) {
      std::fputc(c, out);
      ++i;
    } else {
      const std::size_t length = c >= 0xF0 && c <= 0xF4  ? 4
                                 : c >= 0xE0             ? 3
                                 : c >= 0xC2 && c < 0xE0 ? 2
                                                         : 0;
      // The length test comes first, so a sequence cut off by the end of the text is refused
      // before the loop could read past it.
      bool good = length > 0 && i + length <= text.size();
      for (std::size_t k = 1; good && k < length; ++k)
        good = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (good && length == 3) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        // Refuses a three-byte form of a character that fits in two bytes (E0 followed by less
        // than A0) and the surrogates U+D800 to U+DFFF (ED followed by A0 or more).
        good = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
      }
      if (good && length == 4) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        // Refuses a four-byte form of a character below U+10000 (F0 followed by less than 90) and
        // values above U+10FFFF (F4 followed by 90 or more).
        good = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
      }
      if (good) {
        std::fwrite(text.data() + i, 1, length, out);
        i += length;
      } else {
        std::fputs("\xEF\xBF\xBD", out);
        // Advances by one byte only, so the bytes after a bad lead byte are judged afresh: E9
        // followed by 'A' gives U+FFFD and then a plain A.
        ++i;
      }
    }
  }
  std::fputc('"', out);
}

// Class and configuration lines are not paths and pass through unchanged. For the rest, an empty
// result from nativeUnder means that the chosen drive table gives no path, and the conversion
// under the drives in effect takes over.
std::string displayed(const Item& item, const Places& places) {
  if (item.kind == Kind::objectclass || item.kind == Kind::config) return item.text;
  const std::string native =
      nativeUnder(item.change == Change::removed ? places.earlier : places.later, item.text);
  return native.empty() ? os2::nativeForDisplay(item.text) : native;
}

bool sameTime(const PackRec& a, const PackRec& b) {
  return a.fyear == b.fyear && a.fmonth == b.fmonth && a.fday == b.fday && a.fhour == b.fhour &&
         a.fminute == b.fminute && a.ftwosecs == b.ftwosecs;
}

// The letters come in the fixed order A, R, S, H, whatever the bit order: 0x21 gives "AR". Other
// bits are ignored, and with none of the four set the string is empty.
std::string attributeletters(ULONG attributes) {
  std::string letters;
  if (attributes & 0x20) letters += 'A';
  if (attributes & 0x01) letters += 'R';
  if (attributes & 0x04) letters += 'S';
  if (attributes & 0x02) letters += 'H';
  return letters;
}

// Writes one side of a changed item. The year is stored as an offset from 1980 and the seconds in
// steps of two, so fyear 45 prints as 2025 and ftwosecs 15 as 30. A directory has null for
// attributes, date and time, and its crc is that of the extended attributes. Without checksums crc
// is null, which keeps the set of keys the same.
void jsonside(std::FILE* out, const PackRec& r, bool directory, bool crc) {
  std::fprintf(out, "{\"size\": %lu, \"attributes\": ", static_cast<unsigned long>(r.fsize));
  if (directory)
    std::fputs("null, \"date\": null, \"time\": null", out);
  else
    std::fprintf(out, "\"%s\", \"date\": \"%04u-%02u-%02u\", \"time\": \"%02u:%02u:%02u\"",
                 attributeletters(r.fattr).c_str(), r.fyear + 1980u, unsigned{r.fmonth},
                 unsigned{r.fday}, unsigned{r.fhour}, unsigned{r.fminute}, r.ftwosecs * 2u);
  if (crc)
    std::fprintf(out, ", \"crc\": %lu}", static_cast<unsigned long>(directory ? r.eacrc : r.crc));
  else
    std::fputs(", \"crc\": null}", out);
}

}  // namespace

// The strings are literals, so the pointers stay valid after the item is gone. For a changed item
// from collect the list is not empty as long as the same Taken is used, because these tests mirror
// samefile, samedirectory and samedesktop.
std::vector<const char*> whatChanged(const Item& item, const Taken& taken) {
  std::vector<const char*> what;
  const PackRec& a = item.earlier;
  const PackRec& b = item.later;
  // An added or removed item has one side zeroed, and comparing against it would name differences
  // that mean nothing.
  if (item.change != Change::changed) return what;
  switch (item.kind) {
    case Kind::file:
      if (a.fsize != b.fsize) what.push_back("size");
      if (a.fattr != b.fattr) what.push_back("attributes");
      if (!sameTime(a, b)) what.push_back("time");
      if (taken.crc && (a.crc != b.crc || a.chksum != b.chksum)) what.push_back("contents");
      break;
    case Kind::directory:
      if (a.easize != b.easize || (taken.crc && (a.eacrc != b.eacrc || a.eachksum != b.eachksum)))
        what.push_back("extended attributes");
      break;
    case Kind::desktop:
      if (a.fsize != b.fsize) what.push_back("size");
      if (a.crc != b.crc || a.chksum != b.chksum) what.push_back("contents");
      if (a.easize != b.easize || a.eacrc != b.eacrc || a.eachksum != b.eachksum)
        what.push_back("extended attributes");
      if (a.dirflag != b.dirflag) what.push_back("kind");
      break;
    // Classes and configuration lines come from collect as added or removed, never as changed, so
    // they have no reasons to name.
    default: break;
  }
  return what;
}

const char* changename(Change change) {
  switch (change) {
    case Change::added: return "added";
    case Change::removed: return "removed";
    default: return "changed";
  }
}

// These words appear in both the text and the JSON output, so changing one changes what readers of
// either have to parse.
const char* kindname(Kind kind) {
  switch (kind) {
    case Kind::directory: return "directory";
    case Kind::file: return "file";
    case Kind::desktop: return "desktop";
    case Kind::objectclass: return "class";
    default: return "config";
  }
}

std::vector<PackRec> readpacked(const char* workname, bool desktopdata) {
  std::vector<PackRec> records;
  crt::Stream file = openworkfile(workname, "rb");
  if (!file) return records;
  // Seeking past the end of a file succeeds, so fseek alone would not notice missing data. The
  // count of bytes left is what reveals a truncated entry.
  LONGLONG remaining = streamlength(file.get());
  PackRec record{};
  while (remaining >= kPackRecSize && std::fread(&record, kPackRecSize, 1, file.get()) == 1) {
    remaining -= kPackRecSize;
    if (desktopdata) {
      // The sum is formed in LONGLONG, so two large sizes cannot wrap around in a narrower type.
      const LONGLONG data = static_cast<LONGLONG>(record.fsize) + record.easize;
      // Leaving the loop here comes before push_back, so an entry whose data is incomplete is
      // dropped together with all that follows.
      if (data > remaining || std::fseek(file.get(), static_cast<long>(data), SEEK_CUR) != 0) break;
      remaining -= data;
    }
    records.push_back(record);
  }
  return records;
}

std::vector<Item> collect(const Taken& taken) {
  std::vector<Item> items;
  if (taken.directories) {
    const std::vector<PackRec> earlier = readpacked(kWfPacked1, false);
    const std::vector<PackRec> later = readpacked(kWfPacked2, false);
    // Records with another dirflag take no part in the comparison, so they show up neither as
    // added nor as removed.
    auto known = [](const PackRec& r) {
      return r.dirflag == kPackDirFlagDir + kPackDirFlagNoData ||
             r.dirflag == kPackDirFlagPlainFile;
    };
    // The key used below holds dirflag beside the path. A path that was a file and is now a
    // directory therefore gives one removed and one added item, not a changed one.
    std::vector<PackRec> e, l;
    std::copy_if(earlier.begin(), earlier.end(), std::back_inserter(e), known);
    std::copy_if(later.begin(), later.end(), std::back_inserter(l), known);
    // Directories first, then files, each in path order.
    matchrecords(
        e, l, [](const PackRec& r) { return std::make_pair(r.dirflag, pathof(r)); },
        [](const PackRec& r) {
          return r.dirflag == kPackDirFlagPlainFile ? Kind::file : Kind::directory;
        },
        [&](const PackRec& a, const PackRec& b) {
          // Testing one side is enough: both records of a pair have the same dirflag, since it is
          // part of their key.
          return a.dirflag == kPackDirFlagPlainFile ? samefile(a, b, taken.crc)
                                                    : samedirectory(a, b, taken.crc);
        },
        items);
  }
  if (taken.desktop) {
    // Here the path alone is the key, so an entry whose dirflag differs is still matched and
    // reported as changed, with the reason "kind".
    matchrecords(
        readpacked(kWfPckdesk1, true), readpacked(kWfPckdesk2, true),
        [](const PackRec& r) { return pathof(r); }, [](const PackRec&) { return Kind::desktop; },
        samedesktop, items);
    // The first difference file holds what only the earlier snapshot had, the second what only the
    // later one had. An edited line thus appears twice, once removed and once added.
    addlines(kWfDiffcls1, Change::removed, Kind::objectclass, items);
    addlines(kWfDiffcls2, Change::added, Kind::objectclass, items);
  }
  if (taken.config) {
    addlines(kWfDiffcfg1, Change::removed, Kind::config, items);
    addlines(kWfDiffcfg2, Change::added, Kind::config, items);
  }
  return items;
}

void printtext(std::FILE* out, const std::vector<Item>& items, const Taken& taken,
               const Places& places) {
  for (const Item& item : items) {
    std::string what;
    for (const char* each : whatChanged(item, taken))
      what += (what.empty() ? " (" : ", ") + std::string(each);
    if (!what.empty()) what += ')';
    std::fprintf(out, "%s %s %s%s\n", changename(item.change), kindname(item.kind),
                 displayed(item, places).c_str(), what.c_str());
  }
}

void printjson(std::FILE* out, const std::vector<Item>& items, const Taken& taken,
               const Places& places) {
  std::fputs("{\"items\": [", out);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    std::fprintf(out, "%s\n  {\"change\": \"%s\", \"kind\": \"%s\", \"item\": ", i == 0 ? "" : ",",
                 changename(item.change), kindname(item.kind));
    jsonstring(out, displayed(item, places));
    if (item.change == Change::changed) {
      // A desktop entry that is a directory is written like a directory too, with null attributes
      // and times and the checksum of its extended attributes.
      const bool directory =
          item.kind == Kind::directory ||
          (item.kind == Kind::desktop && item.earlier.dirflag == kPackDirFlagDir);
      const bool desktop = item.kind == Kind::desktop;  // desktop records always carry them
      std::fputs(", \"earlier\": ", out);
      jsonside(out, item.earlier, directory, desktop || taken.crcearlier);
      std::fputs(", \"later\": ", out);
      jsonside(out, item.later, directory, desktop || taken.crclater);
    }
    std::fputc('}', out);
  }
  // An empty list closes on the same line, as {"items": []}.
  std::fputs(items.empty() ? "]}\n" : "\n]}\n", out);
}

}  // namespace snapreport
