#include "cli/snap/snapcli.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common/arguments.h"
#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "pipeline/pack.h"
#include "scan/workfiles.h"
#include "settings/settings.h"
#include "scan/log.h"
#include "snapshot/archive.h"
#include "snapshot/capture.h"
#include "snapshot/diffs.h"
#include "snapshot/options.h"
#include "snapshot/snapfiles.h"
#include "snapshot/snappack.h"
#include "snapshot/snapreport.h"

namespace snapcli {

namespace {

constexpr char usage[] =
    "usage: zorvak-snap capture [--drive L=DIR]... [--all-dirs | --root-dirs | --os2-dirs]\n"
    "                           [--desktop] [--config] [--crc]\n"
    "       zorvak-snap list\n"
    "       zorvak-snap compare A B [--drive L=DIR]... [--format text|json]\n";

constexpr char helptext[] =
    "\n"
    "Takes snapshots of your drives and tells what changed between two of them: capture\n"
    "before you install or run something, capture again afterwards, compare the two.\n"
    "Everything happens in the current directory: its work files stay there, and the\n"
    "snapshots are kept in its subdirectory SNAPS as SNAP0000.SNP, SNAP0001.SNP, ...\n"
    "\n"
    "capture     records the selected drives and builds the next snapshot; prints its path\n"
    "  --drive L=DIR  capture directory DIR as drive L: (C to Y); repeatable. Without it the\n"
    "                 drives are those of ZORVAK_DRIVES, ~/.config/zorvak/drives or the\n"
    "                 defaults, as for Zorvak itself.\n"
    "  --all-dirs     every directory and file of the drives (the default)\n"
    "  --root-dirs    only each drive's root: its files and its subdirectories' names\n"
    "  --os2-dirs     only each drive's directory OS2 and everything below it\n"
    "                 (--root-dirs --os2-dirs together take both)\n"
    "  --desktop      also the desktop directory with its files' contents and extended\n"
    "                 attributes, and the installed desktop applications\n"
    "  --config       also Z:\\CONFIG.SYS (/CONFIG.SYS, absent on most systems)\n"
    "  --crc          also the checksum of every file's contents, so that a file rewritten\n"
    "                 with the same size and time is seen as changed\n"
    "list        the snapshots in SNAPS: number, date written, size in bytes, path\n"
    "compare A B the changes from snapshot A (the earlier) to snapshot B, by number or path:\n"
    "            one line an item: added, removed or changed, then the kind (directory,\n"
    "            file, desktop, class, config), then the item. Files compare by size,\n"
    "            attributes and last write, and by checksum when both captures took --crc.\n"
    "  --drive L=DIR  as for capture: give the drives the captures were taken with, so that\n"
    "                 their paths are shown as the directories they stand for\n"
    "  --format text|json  json gives the same items, changed ones with both sides' size,\n"
    "                      attributes, date, time and crc (null where none was taken)\n"
    "  --             ends the options: what follows is taken as it stands (an archive\n"
    "                 path that begins with '-'); --drive L=DIR takes any directory name\n"
    "  -h, --help     this text\n"
    "\n"
    "The difference files of a comparison (DIFFDS1.LST, DIFFPK2.LST, ...) stay in the\n"
    "current directory. Desktop object handles come from a persist.jnk that nothing writes.\n"
    "Progress goes to standard error. Exit codes: 0 done, 1 a snapshot could not be written\n"
    "or an archive is missing or damaged, 2 wrong arguments.\n";

int usageerror(const std::string& message) {
  std::fprintf(stderr, "zorvak-snap: %s\n%sTry 'zorvak-snap --help'.\n", message.c_str(), usage);
  return exitusage;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "zorvak-snap: %s\n", message.c_str());
  return exitfailed;
}

struct Arguments {
  std::string command;
  std::vector<std::string> drives;
  bool alldirs = false, rootdirs = false, os2dirs = false, desktop = false, config = false,
       crc = false;
  bool json = false;
  std::vector<std::string> archives;
  bool help = false;
};

int parse(int argc, char** argv, Arguments& args) {
  bool options = true;  // until "--"
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto valueof = [&](std::string_view option, std::string& out) {
      return cliargs::optionvalue(argc, argv, i, option, out);
    };
    std::string value;
    const bool capture = args.command == "capture";
    if (options && arg == "--") {
      options = false;
    } else if (!options && !args.command.empty()) {
      // After "--" an archive's path, whatever it begins with.
      if (args.command != "compare" || args.archives.size() >= 2)
        return usageerror("unexpected argument '" + std::string(arg) + "'");
      args.archives.emplace_back(arg);
    } else if (!options && (arg == "capture" || arg == "list" || arg == "compare")) {
      args.command = arg;
    } else if (!options) {
      return usageerror("unknown command '" + std::string(arg) + "' (capture, list or compare)");
    } else if (arg == "-h" || arg == "--help") {
      args.help = true;
    } else if (args.command.empty()) {
      if (arg != "capture" && arg != "list" && arg != "compare")
        return usageerror("unknown command '" + std::string(arg) + "' (capture, list or compare)");
      args.command = arg;
    } else if (const int got = args.command != "list" ? valueof("--drive", value) : 0; got != 0) {
      if (got < 0) return usageerror("--drive needs a value L=DIR");
      args.drives.push_back(value);
    } else if (capture && arg == "--all-dirs") {
      args.alldirs = true;
    } else if (capture && arg == "--root-dirs") {
      args.rootdirs = true;
    } else if (capture && arg == "--os2-dirs") {
      args.os2dirs = true;
    } else if (capture && arg == "--desktop") {
      args.desktop = true;
    } else if (capture && arg == "--config") {
      args.config = true;
    } else if (capture && arg == "--crc") {
      args.crc = true;
    } else if (const int fmt = args.command == "compare" ? valueof("--format", value) : 0;
               fmt != 0) {
      if (fmt < 0 || (value != "text" && value != "json"))
        return usageerror("--format takes text or json");
      args.json = value == "json";
    } else if (!arg.empty() && arg[0] == '-') {
      return usageerror("unknown option '" + std::string(arg) + "' for " + args.command);
    } else if (args.command == "compare" && args.archives.size() < 2) {
      args.archives.emplace_back(arg);
    } else {
      return usageerror("unexpected argument '" + std::string(arg) + "'");
    }
  }
  if (args.help) return exitok;
  if (args.command.empty()) return usageerror("which command: capture, list or compare?");
  if (args.alldirs && (args.rootdirs || args.os2dirs))
    return usageerror("--all-dirs cannot be combined with --root-dirs or --os2-dirs");
  if (args.command == "compare" && args.archives.size() != 2)
    return usageerror("compare needs two snapshots, A and B");
  return exitok;
}

// "SNAP" + four digits + ".SNP": the number, or -1.
LONG archivenumber(std::string_view name) {
  if (name.size() != 12 || name.substr(0, 4) != "SNAP" || name.substr(8) != ".SNP") return -1;
  LONG n = 0;
  for (char c : name.substr(4, 4)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

struct ArchiveEntry {
  LONG number;
  FILEFINDBUF3 found;
};

std::vector<ArchiveEntry> listarchives() {
  std::vector<ArchiveEntry> archives;
  char pattern[snappathsize];
  std::snprintf(pattern, sizeof pattern, "%s\\SNAPS\\*", ptemp);
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  if (DosFindFirst(pattern, &handle, FILE_ARCHIVED | FILE_READONLY | FILE_HIDDEN, &found,
                   sizeof found, &count, FIL_STANDARD) != NO_ERROR)
    return archives;
  do {
    if (const LONG n = archivenumber(found.achName); n >= 0) archives.push_back({n, found});
    count = 1;
  } while (DosFindNext(handle, &found, sizeof found, &count) == NO_ERROR && count == 1);
  DosFindClose(handle);
  std::sort(archives.begin(), archives.end(),
            [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.number < b.number; });
  return archives;
}

bool writeoptions() {
  crt::Stream file = openworkfile(wfuninstcfg, "wb");
  return file && std::fwrite(&cfg, sizeof cfg, 1, file.get()) == 1 &&
         std::fclose(file.release()) == 0;
}

void deleteworkfiles(const char* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    workpath path;
    if (getworkpath(path, names[i]) == 0) DosDelete(path);
  }
}

// Warns when the work directory lies inside a drive being captured.
void warnifcaptured() {
  const std::optional<std::string> work = os2::nativeOfPlatform(ptemp);
  if (!work) return;
  for (ULONG n = 3; n <= 25; ++n) {
    if (cfg.incdrives[n] == 0) continue;
    const std::optional<std::string> dir = os2::driveDirectory(n);
    if (!dir) continue;
    const bool inside = *work == *dir || *dir == "/" ||
                        (work->size() > dir->size() && work->compare(0, dir->size(), *dir) == 0 &&
                         (*work)[dir->size()] == '/');
    if (inside)
      std::fprintf(stderr,
                   "zorvak-snap: warning: the current directory lies inside drive %c:, so the "
                   "snapshot's own files are in the capture\n",
                   static_cast<char>(64 + n));
  }
}

int capture(const Arguments& args) {
  writesetting(cfg.alldirs, args.alldirs || (!args.rootdirs && !args.os2dirs) ? 1 : 0);
  writesetting(cfg.rootdirs, args.rootdirs ? 1 : 0);
  writesetting(cfg.os2dirs, args.os2dirs ? 1 : 0);
  writesetting(cfg.incdesktop, args.desktop ? 1 : 0);
  writesetting(cfg.incconfig, args.config ? 1 : 0);
  writesetting(cfg.incwinini, 0);
  writesetting(cfg.incsysini, 0);
  writesetting(cfg.crcsnap, args.crc ? 1 : 0);
  writesetting(cfg.maxsnaps, 0);

  char snaps[snappathsize];
  std::snprintf(snaps, sizeof snaps, "%s\\SNAPS", ptemp);
  const APIRET made = DosCreateDir(snaps, nullptr);
  if (made != NO_ERROR && made != ERROR_ACCESS_DENIED)
    return failure("SNAPS cannot be created here");
  LONG next = 0;
  for (const ArchiveEntry& entry : listarchives()) next = std::max(next, entry.number + 1);
  if (next > 9999) return failure("SNAPS already holds SNAP9999.SNP; no number is left");
  writesetting(cfg.cursnap, next);
  warnifcaptured();
  if (!writeoptions()) return failure("UNINST.CFG cannot be written in the current directory");
  // The archive holds only what this capture writes.
  deleteworkfiles(snappartnames, snapparts);

  CHAR archive[snappathsize];
  snaparchivepath(archive, next);
  if (runsnapshotsteps() != 0)
    return failure("the snapshot " + os2::nativeForDisplay(archive) + " could not be written");
  std::printf("%s\n", os2::nativeForDisplay(archive).c_str());
  return exitok;
}

int list() {
  for (const ArchiveEntry& entry : listarchives()) {
    CHAR path[snappathsize];
    snaparchivepath(path, entry.number);
    const FILEFINDBUF3& f = entry.found;
    std::printf("%04ld  %04u-%02u-%02u %02u:%02u:%02u  %10lu  %s\n",
                static_cast<long>(entry.number), f.fdateLastWrite.year + 1980u,
                unsigned{f.fdateLastWrite.month}, unsigned{f.fdateLastWrite.day},
                unsigned{f.ftimeLastWrite.hours}, unsigned{f.ftimeLastWrite.minutes},
                f.ftimeLastWrite.twosecs * 2u, static_cast<unsigned long>(f.cbFile),
                os2::nativeForDisplay(path).c_str());
  }
  return exitok;
}

// A snapshot given by number or by path, as a platform path.
std::optional<std::string> archiveof(const std::string& given) {
  if (!given.empty() && given.size() <= 4 &&
      given.find_first_not_of("0123456789") == std::string::npos) {
    CHAR path[snappathsize];
    if (snaparchivepath(path, std::stol(given)) != 0) return std::nullopt;
    return std::string(path);
  }
  if (!given.empty() && given[0] == '/') return os2::platformOfNative(given);
  if (given.find('\\') != std::string::npos) return std::nullopt;
  std::string relative = given;
  for (char& c : relative)
    if (c == '/') c = '\\';
  return std::string(ptemp) + (std::string_view(ptemp).back() == '\\' ? "" : "\\") + relative;
}

// Writes SORTDS<side>.LST and SORTFS<side>.LST from the paths of the directory and file records
// of PACKED<side>.LST, in their order.
void writesortedpaths(char side) {
  const std::string packed = std::string("PACKED") + side + ".LST";
  const std::vector<packrec> records = snapreport::readpacked(packed.c_str(), false);
  crt::Stream dirs = openworkfile((std::string("SORTDS") + side + ".LST").c_str(), "wb");
  crt::Stream files = openworkfile((std::string("SORTFS") + side + ".LST").c_str(), "wb");
  for (const packrec& r : records) {
    std::FILE* out = r.dirflag == packdirflagdir + packdirflagnodata ? dirs.get()
                     : r.dirflag == packdirflagplainfile             ? files.get()
                                                                     : nullptr;
    if (out == nullptr) continue;
    std::fwrite(r.fpath, 1, strnlen(r.fpath, sizeof r.fpath), out);
    std::fputc('\n', out);
  }
}

constexpr const char* comparisonoutputs[] = {
    "DIFFDS1.LST",  "DIFFDS2.LST",  "DIFFFS1.LST",  "DIFFFS2.LST",  "DIFFCLS1.LST", "DIFFCLS2.LST",
    "DIFFPK1.LST",  "DIFFPK2.LST",  "DPCKDSK1.LST", "DPCKDSK2.LST", "DDSKHND1.LST", "DDSKHND2.LST",
    "DIFFCFG1.LST", "DIFFCFG2.LST", "SORTDS1.LST",  "SORTDS2.LST",  "SORTFS1.LST",  "SORTFS2.LST"};

int compare(const Arguments& args) {
  const std::optional<std::string> earlier = archiveof(args.archives[0]);
  const std::optional<std::string> later = archiveof(args.archives[1]);
  for (const auto& [archive, given] :
       {std::pair{earlier, args.archives[0]}, std::pair{later, args.archives[1]}}) {
    if (!archive || archive->size() >= snappathsize)
      return failure("'" + given + "' cannot name a snapshot");
    if (checksnapheader(archive->c_str()) != 0)
      return failure("the snapshot " + os2::nativeForDisplay(*archive) + " is missing or damaged");
  }
  deleteworkfiles(snapunpack1names, snapparts);
  deleteworkfiles(snapunpack2names, snapparts);
  deleteworkfiles(comparisonoutputs, std::size(comparisonoutputs));
  std::snprintf(selsnap1, sizeof selsnap1, "%s", earlier->c_str());
  std::snprintf(selsnap2, sizeof selsnap2, "%s", later->c_str());
  if (getalldiffs() != 0)
    std::fputs("zorvak-snap: a snapshot holds no settings; its options are not compared\n", stderr);
  writesortedpaths('1');
  writesortedpaths('2');
  diffdirs();
  difffiles();
  diffclass();
  diffpacks();
  diffpackdsk();
  diffhanddsk();
  diffconfig();

  snapreport::Taken taken;
  taken.directories = (cfg1.alldirs == 1 || cfg1.rootdirs == 1 || cfg1.os2dirs == 1) &&
                      (cfg2.alldirs == 1 || cfg2.rootdirs == 1 || cfg2.os2dirs == 1);
  taken.desktop = cfg1.incdesktop == 1 && cfg2.incdesktop == 1;
  taken.config = cfg1.incconfig == 1 && cfg2.incconfig == 1;
  taken.crcearlier = cfg1.crcsnap == 1;
  taken.crclater = cfg2.crcsnap == 1;
  taken.crc = taken.crcearlier && taken.crclater;
  if (!taken.directories)
    std::fputs("zorvak-snap: directories and files were not taken by both captures\n", stderr);
  if (!taken.desktop)
    std::fputs("zorvak-snap: the desktop and classes were not taken by both captures\n", stderr);
  if (!taken.config) std::fputs("zorvak-snap: CONFIG.SYS was not taken by both captures\n", stderr);
  if (taken.directories && !taken.crc)
    std::fputs("zorvak-snap: file contents are not compared (both captures need --crc)\n", stderr);

  const std::vector<snapreport::Item> items = snapreport::collect(taken);
  if (args.json)
    snapreport::printjson(stdout, items, taken);
  else
    snapreport::printtext(stdout, items);
  return exitok;
}

}  // namespace

int run(int argc, char** argv) {
  Arguments args;
  if (const int rc = parse(argc, argv, args); rc != exitok) return rc;
  if (args.help) {
    std::fputs(usage, stdout);
    std::fputs(helptext, stdout);
    return exitok;
  }
  if (!args.drives.empty() && !cliargs::usedrives(args.drives, "zorvak-snap")) return exitusage;
  setlogsink(cliargs::logtostderr);
  setpacknoticestream(stderr);
  setsnapnoticestream(stderr);
  getconfig();
  if (ptemp[0] == '\0')
    return failure("the current directory cannot be used as the work directory");
  if (args.command == "capture") return capture(args);
  if (args.command == "list") return list();
  return compare(args);
}

}  // namespace snapcli
