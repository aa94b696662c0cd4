// What a comparison of two unpacked snapshots found, item by item: the directories and files
// of the two packed lists matched by path and kind, the desktop entries matched by path, and
// the class and configuration lines that the comparison's difference files hold.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "scan/packrec.h"
#include "snapshot/snapdrives.h"

namespace snapreport {

enum class Change { added, removed, changed };
enum class Kind { directory, file, desktop, objectclass, config };

struct Item {
  Change change;
  Kind kind;
  std::string text;   // a platform path, or the line without its line end
  PackRec earlier{};  // for changed directories, files and desktop entries
  PackRec later{};
};

struct Taken {
  bool directories = true;  // directories and files
  bool desktop = false;     // desktop entries and object classes
  bool config = false;
  bool crc = false;         // both captures took checksums
  bool crcearlier = false;  // the earlier capture took them (shown in JSON)
  bool crclater = false;
};

// Where the items' paths are shown: under the drive table each capture was taken with (the
// earlier one for removed items, the later one for the others), or, for a side without one
// (an empty table) and for a letter its table lacks, under the drive table in effect.
struct Places {
  std::vector<SnapDrive> earlier;
  std::vector<SnapDrive> later;
};

// What differs between the two sides of a changed item, in a few words each ("size",
// "attributes", "time", "contents", "extended attributes", "kind"), in that order.
std::vector<const char*> whatChanged(const Item& item, const Taken& taken);

// The records of a packed list; a short record or, with desktop data, an entry whose data the
// file does not hold ends the list there.
std::vector<PackRec> readpacked(const char* workname, bool desktopdata);

// Everything the kinds in `taken` show, reading PACKED1/2.LST, PCKDESK1/2.LST,
// DIFFCLS1/2.LST and DIFFCFG1/2.LST from the work directory.
std::vector<Item> collect(const Taken& taken);

// One line an item: "<change> <kind> <path>", a changed item followed by what changed in
// parentheses ("changed file /home/ann/a.txt (size, time)").
void printtext(std::FILE* out, const std::vector<Item>& items, const Taken& taken,
               const Places& places);
void printjson(std::FILE* out, const std::vector<Item>& items, const Taken& taken,
               const Places& places);

const char* changename(Change change);
const char* kindname(Kind kind);

}  // namespace snapreport
