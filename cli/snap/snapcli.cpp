/*
 * Reads the command line and runs capture, list or compare over the snapshot engine. run() parses
 * into Arguments, settles the drives, and only then loads the settings; after that the commands
 * work through the globals cfg and ptemp, capture by writing its options into cfg before the
 * engine's steps run. list and compare judge an archive the same way, through checkArchive() and
 * damage(). Errors travel back as exit codes: usageError() and failure() print the message and
 * return the code for the caller to pass on.
 */
#include "cli/snap/snapcli.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common/arguments.h"
#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "log/log.h"
#include "scan/work/workfiles.h"
#include "scan/work/workwrites.h"
#include "settings/settings.h"
#include "snapshot/snaparchive.h"
#include "snapshot/snapcapture.h"
#include "snapshot/snapcompare.h"
#include "snapshot/snapdrives.h"
#include "snapshot/snapfiles.h"
#include "snapshot/snappack.h"
#include "snapshot/snapreport.h"

namespace snapcli {

namespace {

// Kept apart from the help text because usageError() shows it alone, while --help prints both,
// this one first.
constexpr char kUsage[] =
    "usage: zorvak-snap capture [--drive L=DIR]... [--all-dirs | --root-dirs | --os2-dirs]\n"
    "                           [--desktop] [--config] [--crc]\n"
    "       zorvak-snap list\n"
    "       zorvak-snap compare A B [--drive L=DIR]... [--format text|json]\n";

constexpr char kHelpText[] =
    "\n"
    "Takes snapshots of your drives and tells what changed between two of them: capture\n"
    "before you install or run something, capture again afterwards, compare the two.\n"
    "Everything happens in the current directory: its work files stay there, and the\n"
    "snapshots are kept in its subdirectory SNAPS as SNAP0000.SNP, SNAP0001.SNP, ...\n"
    "Beside each one, SNAPnnnn.drives keeps the drives it was taken with, whether it took\n"
    "checksums, and the archive's length and XXH3-128, so that a damaged archive is refused.\n"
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
    "            Extended attributes that a 64 KiB list cannot hold (a value of 65535 bytes\n"
    "            or more, or past the list's end) are not recorded: capture counts them and\n"
    "            names their files on standard error (\"N attributes too large to record\").\n"
    "list        the snapshots in SNAPS: number, date written, size in bytes, path, whether\n"
    "            it took checksums and its drives; DAMAGED when the archive does not match\n"
    "            its header or the file beside it (exit 1 then), and entries that are not\n"
    "            regular files\n"
    "compare A B the changes from snapshot A (the earlier) to snapshot B, by number or by any\n"
    "            path of the archive file: one line an item: added, removed or changed, then\n"
    "            the kind (directory, file, desktop, class, config), then the item; a changed\n"
    "            one ends with what changed: (size, attributes, time, contents). Files compare\n"
    "            by size, attributes and last write, and by checksum when both captures took\n"
    "            --crc. Paths are shown under the drives each capture was taken with.\n"
    "  --drive L=DIR  show the paths under these drives instead\n"
    "  --format text|json  json gives the same items, changed ones with both sides' size,\n"
    "                      attributes, date, time and crc (null where none was taken)\n"
    "  --             ends the options: what follows is taken as it stands (an archive\n"
    "                 path that begins with '-'); --drive L=DIR takes any directory name\n"
    "  -h, --help     this text\n"
    "\n"
    "The difference files of a comparison (DIFFDS1.LST, DIFFPK2.LST, ...) stay in the\n"
    "current directory. An archive without its .drives file is read as it is, with a\n"
    "warning. Desktop object handles come from a persist.jnk that nothing writes.\n"
    "Progress goes to standard error. Exit codes: 0 done, 1 a snapshot could not be written,\n"
    "an archive is missing or damaged, or a work file could not be written (it is named),\n"
    "2 wrong arguments or a drive that cannot be used (missing, or on a pseudo file\n"
    "system).\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "zorvak-snap: %s\n%sTry 'zorvak-snap --help'.\n", message.c_str(), kUsage);
  return kExitUsage;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "zorvak-snap: %s\n", message.c_str());
  return kExitFailed;
}

// What parse() has read, not yet interpreted. An empty command means none has been seen; empty
// drives mean that no --drive was given, which compare() takes as leave to use each archive's own
// table.
struct Arguments {
  std::string command;
  std::vector<std::string> drives;
  // With none of the first three set, capture() takes all directories; the default is not entered
  // here, so checkcombination() can tell an explicit --all-dirs from silence.
  bool alldirs = false, rootdirs = false, os2dirs = false, desktop = false, config = false,
       crc = false;
  bool json = false;
  std::vector<std::string> archives;
  bool help = false;
};

// A flag of capture (--all-dirs, --root-dirs, --os2-dirs, --desktop, --config, --crc) taken;
// false when arg is none of them.
bool captureflag(std::string_view arg, Arguments& args) {
  bool* flag = arg == "--all-dirs"    ? &args.alldirs
               : arg == "--root-dirs" ? &args.rootdirs
               : arg == "--os2-dirs"  ? &args.os2dirs
               : arg == "--desktop"   ? &args.desktop
               : arg == "--config"    ? &args.config
               : arg == "--crc"       ? &args.crc
                                      : nullptr;
  if (flag != nullptr) *flag = true;
  return flag != nullptr;
}

// Whether the arguments given go together: a command, one choice of directories, and two
// snapshots to compare.
int checkcombination(const Arguments& args) {
  // Runs after the whole line is read, since these rules depend on arguments that may come in any
  // order.
  if (args.command.empty()) return usageError("which command: capture, list or compare?");
  if (args.alldirs && (args.rootdirs || args.os2dirs))
    return usageError("--all-dirs cannot be combined with --root-dirs or --os2-dirs");
  if (args.command == "compare" && args.archives.size() != 2)
    return usageError("compare needs two snapshots, A and B");
  return kExitOk;
}

// Takes the arguments left to right, and the order of the branches is the grammar: "--" first,
// then everything after it, then help, the command, and last the options that depend on the
// command. The first error ends the parse with its exit code.
int parse(int argc, char** argv, Arguments& args) {
  bool options = true;  // until "--"
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto valueof = [&](std::string_view option, std::string& out) {
      return cliargs::optionvalue(argc, argv, i, option, out);
    };
    std::string value;
    // Looks at the command read so far, so capture's flags count only after the word capture.
    // "zorvak-snap --crc capture" is refused as unknown command '--crc'.
    const bool capture = args.command == "capture";
    if (options && arg == "--") {
      options = false;
    } else if (!options && !args.command.empty()) {
      // After "--" an archive's path, whatever it begins with.
      if (args.command != "compare" || args.archives.size() >= 2)
        return usageError("unexpected argument '" + std::string(arg) + "'");
      args.archives.emplace_back(arg);
    } else if (!options && (arg == "capture" || arg == "list" || arg == "compare")) {
      args.command = arg;
    } else if (!options) {
      return usageError("unknown command '" + std::string(arg) + "' (capture, list or compare)");
    } else if (arg == "-h" || arg == "--help") {
      args.help = true;
    } else if (args.command.empty()) {
      if (arg != "capture" && arg != "list" && arg != "compare")
        return usageError("unknown command '" + std::string(arg) + "' (capture, list or compare)");
      args.command = arg;
    } else if (const int got = args.command != "list" ? valueof("--drive", value) : 0; got != 0) {
      if (got < 0) return usageError("--drive needs a value L=DIR");
      args.drives.push_back(value);
    } else if (capture && captureflag(arg, args)) {
      // a flag of capture, taken
    } else if (const int fmt = args.command == "compare" ? valueof("--format", value) : 0;
               fmt != 0) {
      if (fmt < 0 || (value != "text" && value != "json"))
        return usageError("--format takes text or json");
      args.json = value == "json";
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option '" + std::string(arg) + "' for " + args.command);
    } else if (args.command == "compare" && args.archives.size() < 2) {
      args.archives.emplace_back(arg);
    } else {
      return usageError("unexpected argument '" + std::string(arg) + "'");
    }
  }
  // Skips the combination check, so --help works without a command. An error met earlier on the
  // line has already returned by then.
  if (args.help) return kExitOk;
  return checkcombination(args);
}

// "SNAP" + four digits + ".SNP": the number, or -1.
LONG archivenumber(std::string_view name) {
  // Twelve characters are 4 of prefix, 4 digits and 4 of suffix, and the substr calls below rely
  // on that length. "SNAP0042.SNP" gives 42; "SNAP42.SNP" gives -1.
  if (name.size() != 12 || name.substr(0, 4) != kSnapArchivePrefix ||
      name.substr(8) != kSnapArchiveSuffix)
    return -1;
  LONG n = 0;
  for (char c : name.substr(4, 4)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

struct ArchiveEntry {
  LONG number;
  FILEFINDBUF3 found;  // a directory of an archive's name too: it holds the number
};

// Collects the entries of SNAPS that bear an archive's name, sorted by number because a directory
// search promises no order. When the search finds nothing or cannot start, the list is empty and
// no error is reported; capture then begins at 0.
std::vector<ArchiveEntry> listarchives() {
  std::vector<ArchiveEntry> archives;
  char pattern[kSnapPathSize];
  std::snprintf(pattern, sizeof pattern, "%s\\%s\\*", ptemp, kSnapsFolder);
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found{};
  ULONG count = 1;
  // FILE_DIRECTORY lets directories through as well: one called SNAP0003.SNP blocks that number,
  // so capture has to see it.
  if (DosFindFirst(pattern, &handle, FILE_ARCHIVED | FILE_READONLY | FILE_HIDDEN | FILE_DIRECTORY,
                   &found, sizeof found, &count, FIL_STANDARD) != NO_ERROR)
    return archives;
  do {
    if (const LONG n = archivenumber(found.achName); n >= 0) archives.push_back({n, found});
    // count goes in as the number of entries wanted and comes back as the number found, so it is
    // set again before each call.
    count = 1;
  } while (DosFindNext(handle, &found, sizeof found, &count) == NO_ERROR && count == 1);
  DosFindClose(handle);
  std::sort(archives.begin(), archives.end(),
            [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.number < b.number; });
  return archives;
}

// Whether SNAPS holds something of archive n's name that its listing does not show (a link,
// a device): the number is taken all the same.
bool nameTaken(LONG n) {
  CHAR path[kSnapPathSize];
  if (snaparchivepath(path, n) != 0) return false;
  const std::optional<std::string> native = os2::nativeOfPlatform(path);
  if (!native) return false;
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as taken.
  // A status that cannot be read counts as free.
  const std::filesystem::file_type type = std::filesystem::symlink_status(*native, error).type();
  return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

// Writes cfg to the work file as it stands in memory, so each setting must be in place before the
// call.
bool writeoptions() {
  crt::Stream file = openworkfile(kWfUninstcfg, "wb");
  // The stream is released to fclose so that its result can be tested: buffered data may fail to
  // reach the disk only at the close. If the write fails first, the stream's owner closes it.
  return file && std::fwrite(&cfg, sizeof cfg, 1, file.get()) == 1 &&
         std::fclose(file.release()) == 0;
}

std::string shown(const std::string& platformpath) { return os2::nativeForDisplay(platformpath); }

// The failure that stopped the comparison, as the message of exit code 1.
int writeFailure(const SnapComparison& comparison) {
  return failure("cannot write " + comparison.failedpath + " (" + comparison.failedreason + ")");
}

// What the checks of an archive found: whether it can be read, whether its header is sound,
// and what the file beside it says (or why it says nothing).
struct ArchiveCheck {
  bool readable = false;
  bool header = false;  // its header is sound
  SnapSeal seal = SnapSeal::missing;
  SnapDrives drives;
};

// Runs all three checks whatever each one finds and leaves the verdict to damage(), which knows
// their precedence. The drives are filled from the file beside the archive and are used only when
// the seal is sound.
ArchiveCheck checkArchive(PCSZ archive) {
  ArchiveCheck check;
  check.readable = static_cast<bool>(crt::open(archive, "rb"));
  check.header = checksnapheader(archive) == 0;
  check.seal = checkSnapDrives(archive, check.drives);
  return check;
}

std::string besideName(PCSZ archive) {
  CHAR path[kSnapPathSize];
  // Falls back to a general phrase when the name cannot be built, so messages always have
  // something to show.
  return snapDrivesPath(path, archive) == 0 ? shown(path) : std::string("its .drives file");
}

// Why an archive cannot be trusted, in a few words; empty when it can be (a missing file
// beside it is only warned about).
std::string damage(const ArchiveCheck& check, PCSZ archive) {
  if (!check.readable) return "it cannot be read";
  // The seal is judged before the header, as it covers the whole archive and gives the more exact
  // reason. A sound seal and a missing one both leave the switch, so an archive with no file
  // beside it must still pass the header check.
  switch (check.seal) {
    case SnapSeal::mismatch: return "its length or XXH3-128 is not that in " + besideName(archive);
    case SnapSeal::malformed: return besideName(archive) + " is damaged";
    case SnapSeal::unreadable: return "it or " + besideName(archive) + " cannot be read";
    default: break;
  }
  if (!check.header) return "its header does not match its length";
  return "";
}

void warnUnsealed(PCSZ archive) {
  std::fprintf(stderr,
               "zorvak-snap: warning: %s has no %s beside it: it is read as it is, unchecked, and "
               "its paths are shown under the drive table in effect\n",
               shown(archive).c_str(), besideName(archive).c_str());
}

// Warns when the work directory lies inside a drive being captured.
void warnifcaptured() {
  const std::optional<std::string> work = os2::nativeOfPlatform(ptemp);
  if (!work) return;
  // Drive numbers 3 to 25 are the letters C to Y; 64 + 3 is 'C' in ASCII, which the message uses.
  for (ULONG n = 3; n <= 25; ++n) {
    if (cfg.incdrives[n] == 0) continue;
    const std::optional<std::string> dir = os2::driveDirectory(n);
    if (!dir) continue;
    // Compares by whole path components. With the drive at /home/a, the directory /home/ab shares
    // the prefix, but its character 7 is 'b' and not '/', so it lies outside. The root needs its
    // own test, because the character after it is the start of a name.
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

// Turns the options into settings, picks the next free number, then runs the engine. The settings
// and the number must be in cfg before writeoptions() stores it, and old part files must be gone
// before the steps begin.
int capture(const Arguments& args) {
  // Every setting is written, zeros too, so nothing loaded earlier by getconfig() leaks into this
  // capture. Without --root-dirs and --os2-dirs alldirs becomes 1; with either of them it is 0.
  writesetting(cfg.alldirs, args.alldirs || (!args.rootdirs && !args.os2dirs) ? 1 : 0);
  writesetting(cfg.rootdirs, args.rootdirs ? 1 : 0);
  writesetting(cfg.os2dirs, args.os2dirs ? 1 : 0);
  writesetting(cfg.incdesktop, args.desktop ? 1 : 0);
  writesetting(cfg.incconfig, args.config ? 1 : 0);
  // No option of capture asks for these, so they are fixed at 0.
  writesetting(cfg.incwinini, 0);
  writesetting(cfg.incsysini, 0);
  writesetting(cfg.crcsnap, args.crc ? 1 : 0);
  writesetting(cfg.maxsnaps, 0);

  char snaps[kSnapPathSize];
  std::snprintf(snaps, sizeof snaps, "%s\\%s", ptemp, kSnapsFolder);
  const APIRET made = DosCreateDir(snaps, nullptr);
  // DosCreateDir answers ERROR_ACCESS_DENIED for a directory that already exists, as it does on
  // later runs, so that answer is not a failure.
  if (made != NO_ERROR && made != ERROR_ACCESS_DENIED)
    return failure("SNAPS cannot be created here");
  LONG next = 0;
  // One past the highest number, not the first gap: with 0000 and 0007 present the next is 0008.
  // Numbers thus follow the order of the captures. nameTaken() then steps over entries that the
  // listing leaves out.
  for (const ArchiveEntry& entry : listarchives()) next = std::max(next, entry.number + 1);
  while (next <= 9999 && nameTaken(next)) ++next;
  // The name has room for four digits only. An existing SNAP9999.SNP therefore stops captures even
  // when lower numbers are free.
  if (next > 9999) return failure("SNAPS already holds SNAP9999.SNP; no number is left");
  writesetting(cfg.cursnap, next);
  warnifcaptured();
  if (!writeoptions()) return failure("UNINST.CFG cannot be written in the current directory");
  // The archive holds only what this capture writes.
  deleteSnapWorkFiles(kSnapPartNames, kSnapParts);

  CHAR archive[kSnapPathSize];
  snaparchivepath(archive, next);
  const LONG built = runsnapshotsteps();
  // Reported before the result is looked at, so the omissions are named even when the build
  // failed.
  if (const AttributesNotRecorded& left = attributesNotRecorded(); left.count > 0) {
    std::fprintf(stderr,
                 "zorvak-snap: %lu %s too large to record (a change inside %s is not seen):\n",
                 static_cast<unsigned long>(left.count),
                 left.count == 1 ? "attribute" : "attributes", left.count == 1 ? "it" : "them");
    for (const std::string& path : left.paths)
      std::fprintf(stderr, "zorvak-snap:   %s\n", shown(path).c_str());
    // The list of paths stops at the limit, so a full list cannot tell whether others were
    // dropped; hence "perhaps".
    if (left.paths.size() == kNotRecordedPathLimit)
      std::fputs("zorvak-snap:   (and perhaps more)\n", stderr);
  }
  if (built != 0) return failure("the snapshot " + shown(archive) + " could not be written");
  // The path is the only thing capture itself puts on standard output, so a script can take it
  // from there; warnings go to standard error.
  std::printf("%s\n", shown(archive).c_str());
  return kExitOk;
}

// The settings a capture was taken with, from part 5 of its archive; false when the archive
// does not hold them.
bool archiveSettings(PCSZ archive, CFG& settings) {
  // The archive begins with a table of part sizes, and the parts follow the header one after
  // another. Part 5 therefore starts at the header size plus the first four sizes: sizes of 10,
  // 20, 30 and 40 put it 100 bytes past the header.
  crt::Stream file = crt::open(archive, "rb");
  LONG sizes[kSnapParts] = {};
  if (!file || std::fread(sizes, sizeof(LONG), kSnapParts, file.get()) != kSnapParts) return false;
  long at = kSnapHeaderSize;
  for (int part = 0; part < 4; ++part) at += sizes[part];
  // Cleared first because the stored part may be shorter than CFG; fields it does not reach then
  // read as 0. A longer part is cut to the size of the structure.
  std::memset(&settings, 0, sizeof settings);
  return sizes[4] > 0 && std::fseek(file.get(), at, SEEK_SET) == 0 &&
         std::fread(&settings, 1, std::min<std::size_t>(sizeof settings, sizes[4]), file.get()) > 0;
}

// Gives for example "drives C=/home/x D=/data", or "no drives" for an empty table.
std::string drivesLine(const std::vector<SnapDrive>& drives) {
  std::string line = "drives";
  for (const SnapDrive& drive : drives)
    line += std::string(" ") + drive.letter + "=" + drive.directory;
  return drives.empty() ? "no drives" : line;
}

// Prints one line per entry in number order and goes on past damaged ones, remembering them for
// the exit code. Directories and left-out entries are shown or counted but do not make the command
// fail.
int list() {
  os2::resetOmittedEntryCount();
  const std::vector<ArchiveEntry> archives = listarchives();
  // Read straight after the listing and reset just before it, so the count covers this one search
  // and nothing that the later checks may look up.
  const ULONG leftout = os2::omittedEntryCount();
  bool damaged = false;
  for (const ArchiveEntry& entry : archives) {
    CHAR path[kSnapPathSize];
    snaparchivepath(path, entry.number);
    const FILEFINDBUF3& f = entry.found;
    if ((f.attrFile & FILE_DIRECTORY) != 0) {
      std::printf("%04ld  not a regular file (a directory)  %s\n", static_cast<long>(entry.number),
                  shown(path).c_str());
      continue;
    }
    // The date fields are packed: years count from 1980 and seconds are stored in pairs, so year
    // 45 with twosecs 22 prints as 2025 and 44 seconds. The line is left open here; one of the
    // three endings below completes it.
    std::printf("%04ld  %04u-%02u-%02u %02u:%02u:%02u  %10lu  %s", static_cast<long>(entry.number),
                f.fdateLastWrite.year + 1980u, unsigned{f.fdateLastWrite.month},
                unsigned{f.fdateLastWrite.day}, unsigned{f.ftimeLastWrite.hours},
                unsigned{f.ftimeLastWrite.minutes}, f.ftimeLastWrite.twosecs * 2u,
                static_cast<unsigned long>(f.cbFile), shown(path).c_str());
    const ArchiveCheck check = checkArchive(path);
    if (const std::string why = damage(check, path); !why.empty()) {
      damaged = true;
      std::printf("  DAMAGED: %s\n", why.c_str());
      continue;
    }
    if (check.seal == SnapSeal::sound) {
      std::printf("  %s  %s\n", check.drives.checksums ? "checksums" : "no checksums",
                  drivesLine(check.drives.drives).c_str());
      continue;
    }
    // The file beside the archive is absent at this point, so whether checksums were taken comes
    // from the settings stored inside the archive; the drives cannot be told.
    CFG settings{};
    const char* checksums = !archiveSettings(path, settings) ? "checksums unknown"
                            : settings.crcsnap == 1          ? "checksums"
                                                             : "no checksums";
    std::printf("  %s  drives unknown (no %s beside it)\n", checksums, besideName(path).c_str());
  }
  if (leftout > 0)
    std::fprintf(stderr,
                 "zorvak-snap: %lu %s of SNAPS left out: neither a file nor a directory (a link, a "
                 "device, ...) or a name a path cannot carry\n",
                 static_cast<unsigned long>(leftout), leftout == 1 ? "entry" : "entries");
  return damaged ? kExitFailed : kExitOk;
}

// A snapshot given by number (SNAPS\SNAPnnnn.SNP), or by any path that names a regular file,
// as a platform path; nullopt when it names none. `why` says what is wrong then.
std::optional<std::string> archiveof(const std::string& given, std::string& why) {
  // One to four digits are always a number: "7" means SNAP0007.SNP. A file whose own name is 7 has
  // to be given as ./7, and "00007" is already taken as a path. The length limit also keeps stol
  // within range.
  if (!given.empty() && given.size() <= 4 &&
      given.find_first_not_of("0123456789") == std::string::npos) {
    CHAR path[kSnapPathSize];
    if (snaparchivepath(path, std::stol(given)) != 0) {
      why = "the path of snapshot " + given + " is too long";
      return std::nullopt;
    }
    // Whether the archive exists is not tested here; checkArchive() finds that out when it tries
    // to open it.
    return std::string(path);
  }
  // Any spelling of a path is taken: relative to the current directory, through links and
  // "." or "..", as the shell gave it. The archive is then read by its real path.
  std::error_code error;
  // canonical() fails for a path that does not exist, so a mistyped name ends here with the
  // system's reason.
  const std::filesystem::path real = std::filesystem::canonical(given, error);
  if (error) {
    why = "'" + given + "' names no file (" + error.message() + ")";
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(real, error)) {
    why = "'" + given + "' is not a regular file";
    return std::nullopt;
  }
  const std::optional<std::string> platform = os2::platformOfNative(real.string());
  // A length equal to the limit is refused as well, because the fixed path buffers also need room
  // for the ending zero.
  if (!platform || platform->size() >= kSnapPathSize) {
    why = "'" + given +
          "' cannot be reached as a snapshot (its path is too long or holds a "
          "backslash)";
    return std::nullopt;
  }
  return platform;
}

// Resolves and checks both archives before the comparison writes its work files, so a bad second
// archive is reported before that work starts. Results go to standard output and remarks to
// standard error, which keeps the JSON free of them.
int compare(const Arguments& args) {
  std::string archives[2];
  snapreport::Places places;
  // Pairs each side with its drive table, so one loop serves both. A table stays empty when
  // --drive was given or the archive has no file beside it.
  std::vector<SnapDrive>* tables[2] = {&places.earlier, &places.later};
  for (int side = 0; side < 2; ++side) {
    std::string why;
    const std::optional<std::string> archive = archiveof(args.archives[side], why);
    if (!archive) return failure(why);
    archives[side] = *archive;
    const ArchiveCheck check = checkArchive(archive->c_str());
    if (const std::string problem = damage(check, archive->c_str()); !problem.empty())
      return failure("the snapshot " + shown(*archive) + " is missing or damaged: " + problem);
    if (check.seal == SnapSeal::missing) warnUnsealed(archive->c_str());
    // --drive names the drives outright; otherwise each capture's own are used.
    if (args.drives.empty() && check.seal == SnapSeal::sound) *tables[side] = check.drives.drives;
  }
  const SnapComparison comparison = runComparisonSteps(archives[0].c_str(), archives[1].c_str());
  // The stages are tested in the order they run. Absent settings bring only a remark, whereas a
  // failed unpacking or comparison ends the command with the file that could not be written.
  if (!comparison.unpacked) return writeFailure(comparison);
  if (!comparison.settings)
    std::fputs("zorvak-snap: a snapshot holds no settings; its options are not compared\n", stderr);
  if (!comparison.compared) return writeFailure(comparison);
  const snapreport::Taken& taken = comparison.taken;
  // Only what one capture took and the other did not is worth a word.
  if (comparison.directoriesoneside)
    std::fputs("zorvak-snap: directories and files were not taken by both captures\n", stderr);
  if (comparison.desktoponeside)
    std::fputs("zorvak-snap: the desktop and classes were not taken by both captures\n", stderr);
  if (comparison.configoneside)
    std::fputs("zorvak-snap: CONFIG.SYS was not taken by both captures\n", stderr);
  if (taken.directories && !taken.crc)
    std::fputs("zorvak-snap: file contents are not compared (both captures need --crc)\n", stderr);

  const std::vector<snapreport::Item> items = snapreport::collect(taken);
  if (args.json)
    snapreport::printjson(stdout, items, taken, places);
  else
    snapreport::printtext(stdout, items, taken, places);
  // Output may still sit in the buffer, so a full disk or a failed write can show only at this
  // flush; without it the command would report success.
  if (std::fflush(stdout) != 0) return failure("cannot write the comparison to standard output");
  return kExitOk;
}

}  // namespace

// The order matters: the drives from --drive are set before getconfig() probes them, and the log
// sink before it too, so that its messages reach standard error. Help returns ahead of all this
// and touches neither drives nor settings.
int run(int argc, char** argv) {
  Arguments args;
  if (const int rc = parse(argc, argv, args); rc != kExitOk) return rc;
  if (args.help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelpText, stdout);
    return kExitOk;
  }
  if (!args.drives.empty() && !cliargs::usedrives(args.drives, "zorvak-snap")) return kExitUsage;
  setlogsink(cliargs::logtostderr);
  setsnapnoticestream(stderr);
  getconfig();
  // getconfig() leaves ptemp empty when the directory will not do. Stopping here matters because
  // the commands build the path of SNAPS from it.
  if (ptemp[0] == '\0')
    return failure("the current directory cannot be used as the work directory");
  if (args.command == "capture") return capture(args);
  if (args.command == "list") return list();
  // Only compare is left: parse() lets no other word through as a command, and an empty one has
  // been refused.
  return compare(args);
}

}  // namespace snapcli
