// The drive table and the conversion between platform and native paths.
#include "os2/dos/drives.h"

#include "os2/dos/layer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace os2 {
namespace {

// The table covers C to Y, so A: and B: resolve to nothing. Z: is answered apart by
// driveDirectoryOf, and platformOfNative can use 'Z' to mean "no drive matched yet" because its
// loop stops at Y.
constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Y';

std::string trimmed(std::string_view text) {
  // A carriage return counts as a blank, so a drives file with CRLF line ends does not leave a
  // '\r' at the end of each directory name.
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Absolute, symbolic links resolved, no trailing slash: the form the longest-prefix match of
// platformOfNative compares against getcwd().
std::optional<std::string> canonicalDirectory(const std::string& path) {
  // A relative path is refused before realpath sees it, since realpath would resolve it against
  // the current directory of the process.
  if (path.empty() || path.front() != '/' || !isDirectory(path)) return std::nullopt;
  // With a null buffer realpath allocates the result with malloc, hence the deleter that calls
  // free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// A table is filled once by tableOf and from then on shared as const. A change of drives swaps in
// a new table, so a reader holding an old one needs no lock to go on reading it.
struct DriveTable {
  std::array<std::string, 26> directories;  // index 0 = A:; empty = not in the table
};

std::mutex tableMutex;
std::shared_ptr<const DriveTable> currentTable;
std::vector<std::string> currentTableErrors;  // guarded by tableMutex, as currentTable
// Changes whenever currentTable does, so that a thread can keep using the table it took last
// without the lock while it stays current: every path a call resolves asks for it.
std::atomic<std::uint64_t> tableGeneration{0};
std::atomic<ULONG> omittedEntries{0};
std::atomic<ULONG> hiddenEntries{0};
std::atomic<ULONG> unreadableFiles{0};
std::atomic<ULONG> recordedHardErrorMode{0};

// Needs upper-case letters, as the index is letter - 'A': 'D' goes to slot 3. addDriveEntry raises
// and checks the letter, and defaultDrives counts up from 'C'.
std::shared_ptr<const DriveTable> tableOf(const std::vector<DriveEntry>& drives) {
  auto table = std::make_shared<DriveTable>();
  for (const auto& drive : drives) table->directories[drive.letter - 'A'] = drive.directory;
  return table;
}

// /proc/self/mounts writes space, tab, newline and backslash as \ooo.
std::string unescapeMountField(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    // The length test must stand before the octal() calls, which index the field without a check
    // of their own. For "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      // Steps to the last digit; the loop's own ++i then moves past it.
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Decides by the type name alone, and a type that is not listed counts as real.
bool isRealFileSystem(const std::string& source, const std::string& type) {
  static const std::array<std::string_view, 22> virtualTypes = {
      "autofs",      "proc",     "sysfs",   "devtmpfs",   "devpts",  "tmpfs",
      "ramfs",       "cgroup",   "cgroup2", "securityfs", "debugfs", "tracefs",
      "configfs",    "fusectl",  "mqueue",  "hugetlbfs",  "pstore",  "bpf",
      "binfmt_misc", "efivarfs", "overlay", "squashfs"};
  if (std::find(virtualTypes.begin(), virtualTypes.end(), type) != virtualTypes.end()) return false;
  // FUSE types are judged one by one: "fuse.sshfs" passes as a real file system, while the two
  // desktop helper mounts named here do not.
  if (type.rfind("fuse.", 0) == 0) return type != "fuse.gvfsd-fuse" && type != "fuse.portal";
  (void)source;
  return true;
}

DriveTableParse defaultDrives() {
  DriveTableParse result;
  auto& drives = result.drives;
  const std::string home = layer::homeDirectory();
  if (auto dir = home.empty() ? std::nullopt : canonicalDirectory(home)) {
    drives.push_back({kFirstLetter, *dir});
  } else {
    result.errors.push_back("drive C: left out: the home directory \"" + home +
                            "\" does not exist");
  }
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  std::vector<std::string> seen;
  // Mounts start at D: even when C: was left out, so a missing home directory does not shift their
  // letters.
  char next = kFirstLetter + 1;
  // The letter is tested before a line is read, so the scan ends once Y: is given; D: to Y: leaves
  // room for 22 mounts.
  while (next <= kLastLetter && std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string source, target, type;
    if (!(fields >> source >> target >> type)) continue;
    // Unescaping has to follow the split into fields, because an escaped space must not end the
    // field, and come before the prefix tests and canonicalDirectory, which need the real name.
    target = unescapeMountField(target);
    const bool underMountRoot = target.rfind("/media/", 0) == 0 ||
                                target.rfind("/run/media/", 0) == 0 ||
                                target.rfind("/mnt/", 0) == 0 || target == "/mnt";
    if (!underMountRoot || !isRealFileSystem(source, type)) continue;
    auto dir = canonicalDirectory(target);
    // Paths are compared in canonical form, so a directory mounted over twice, or reached by two
    // names, gets one letter: that of its first line.
    if (!dir || std::find(seen.begin(), seen.end(), *dir) != seen.end()) continue;
    seen.push_back(*dir);
    drives.push_back({next++, *dir});
  }
  return result;
}

void reportErrors(const std::vector<std::string>& errors) {
  for (const auto& error : errors) std::fprintf(stderr, "zorvak: %s\n", error.c_str());
}

// Each message names where its entry came from, so that the user knows what to mend.
DriveTableParse fromSource(DriveTableParse parsed, const std::string& source) {
  for (auto& error : parsed.errors) error = source + ": " + error;
  return parsed;
}

DriveTableParse loadDrives() {
  // An empty variable counts as unset. One with text in it wins even if each of its entries is
  // bad: the table is then empty and neither the file nor the defaults are tried.
  if (const char* env = std::getenv("ZORVAK_DRIVES"); env && *env)
    return fromSource(parseDriveTable(env, ';'), "ZORVAK_DRIVES");
  if (auto path = layer::userConfigFile("drives")) {
    std::ifstream file(*path, std::ios::binary);
    // A file that cannot be opened falls through to the defaults, but one that opens and holds no
    // entries gives an empty table, with just Z: left.
    if (file) {
      std::stringstream text;
      text << file.rdbuf();
      return fromSource(parseDriveTable(text.str(), '\n'), *path);
    }
  }
  return defaultDrives();
}

// With tableMutex held.
void setTable(std::shared_ptr<const DriveTable> fresh, std::vector<std::string> errors) {
  currentTable = std::move(fresh);
  currentTableErrors = std::move(errors);
  // The release pairs with the acquire load in currentDriveTable: a thread that sees the new
  // number goes back to table() for the new table.
  tableGeneration.fetch_add(1, std::memory_order_release);
}

// Loading happens under the lock, so threads that arrive together on first use load the table
// once. The mutex is not recursive: nothing that loadDrives reaches may call table() again. The
// returned pointer keeps its table alive after a replacement.
std::shared_ptr<const DriveTable> table() {
  std::lock_guard lock(tableMutex);
  // Null lasts until the first setTable, so a program that calls replaceDriveTable before anything
  // else never has the environment, the file or the defaults read.
  if (!currentTable) {
    auto loaded = loadDrives();
    reportErrors(loaded.errors);
    setTable(tableOf(loaded.drives), loaded.errors);
  }
  return currentTable;
}

// Each thread holds a reference of its own, so a replaced table stays in memory until the threads
// that took it ask again or end.
struct SeenTable {
  std::uint64_t generation = 0;
  std::shared_ptr<const DriveTable> table;
};
thread_local SeenTable seenTable;

// The table in effect, as table() gives it, without the lock while it has not changed.
const DriveTable& currentDriveTable() {
  // The number is read before the table is taken. If the table changes in between, a new table is
  // stored under an old number and the next call just fetches it again; the other order could keep
  // an old table under the new number. On first use the load itself raises the number from 0 to 1,
  // so the second call fetches once more.
  const std::uint64_t generation = tableGeneration.load(std::memory_order_acquire);
  if (!seenTable.table || seenTable.generation != generation) seenTable = {generation, table()};
  // The reference holds until this thread's next call, which may let go of the table it points
  // into.
  return *seenTable.table;
}

// driveDirectoryOf hands out pointers, so Z: needs a string that outlives the call.
const std::string kWholeTree = "/";

// The native directory of a drive number, or nullptr; see driveDirectory().
const std::string* driveDirectoryOf(ULONG driveNumber) {
  if (driveNumber == 26) return &kWholeTree;
  if (driveNumber < 3 || driveNumber > 25) return nullptr;
  // Drive numbers count from 1 and slots from 0: drive 3 (C:) is slot 2. The pointer returned
  // leads into the thread's current table, so use or copy it before asking for a drive again.
  const std::string& dir = currentDriveTable().directories[driveNumber - 1];
  return dir.empty() ? nullptr : &dir;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Raises ASCII letters only, whatever the locale.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

namespace {

// Adds one drive to `parse`, or the message that names what is wrong with it: a letter
// outside C..Y, a letter given twice, a directory that does not exist or that lies on a
// pseudo file system. `entry` is the entry as the user wrote it.
void addDriveEntry(DriveTableParse& parse, char given, const std::string& directory,
                   const std::string& entry) {
  const char letter = upper(given);
  if (letter < kFirstLetter || letter > kLastLetter) {
    parse.errors.push_back("drive entry \"" + entry + "\": the letter must be C to Y");
    return;
  }
  // The first good entry for a letter wins. Just accepted drives are searched, so a letter whose
  // earlier entry was refused is still free for a later one.
  if (std::any_of(parse.drives.begin(), parse.drives.end(),
                  [&](const DriveEntry& d) { return d.letter == letter; })) {
    parse.errors.push_back("drive entry \"" + entry + "\": drive " + letter + ": is given twice");
    return;
  }
  auto canonical = canonicalDirectory(directory);
  if (!canonical) {
    parse.errors.push_back("drive entry \"" + entry + "\": \"" + directory +
                           "\" is not an existing absolute directory");
    return;
  }
  // Tests the canonical path, so a symbolic link that leads into a pseudo file system is caught as
  // well.
  if (const char* pseudo = layer::pseudoFileSystemAt(*canonical)) {
    parse.errors.push_back("drive entry \"" + entry + "\": \"" + directory +
                           "\" is on a pseudo file system (" + pseudo +
                           "), whose files hold no data of their own; it cannot be searched");
    return;
  }
  parse.drives.push_back({letter, *canonical});
}

}  // namespace

DriveTableParse parseDriveTable(std::string_view text, char separator) {
  DriveTableParse result;
  std::size_t start = 0;
  // The end is tested with <= because start may equal the size after a trailing separator; that
  // last empty piece is skipped below. For "C=/a;D=/b" (9 bytes) start goes 0, 5, 10, and 10 ends
  // the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    if (separator == '\n') {
      // '#' starts a comment at the start of a line or after a blank, so that a directory
      // name may still hold one ("/mnt/disk#2").
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '#' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
          raw = raw.substr(0, i);
          break;
        }
      }
    }
    const std::string entry = trimmed(raw);
    if (entry.empty()) continue;
    // Three characters is the shortest entry that can name a directory, as in "C=/". Blanks after
    // the '=' are trimmed below, but "D =/x" is malformed since its second character is a blank.
    if (entry.size() < 3 || entry[1] != '=') {
      result.errors.push_back("drive entry \"" + entry + "\" is malformed (expected L=DIR)");
      continue;
    }
    addDriveEntry(result, entry[0], trimmed(std::string_view(entry).substr(2)), entry);
  }
  return result;
}

std::vector<std::string> replaceDriveTable(const std::vector<std::string>& entries) {
  DriveTableParse all;
  for (const auto& entry : entries) {
    // One entry is one drive: everything after "L=" is the directory's name as it stands, a
    // ';', a line feed or blanks at its ends included.
    if (entry.size() < 3 || entry[1] != '=') {
      all.errors.push_back("drive entry \"" + entry + "\" is malformed (expected L=DIR)");
      continue;
    }
    addDriveEntry(all, entry[0], entry.substr(2), entry);
  }
  // The checks on the directories and the building of the table are done before the lock is taken,
  // so other threads wait only for the swap.
  auto fresh = tableOf(all.drives);
  std::lock_guard lock(tableMutex);
  setTable(std::move(fresh), all.errors);
  return all.errors;
}

std::vector<std::string> replaceDriveTable(const std::vector<DriveEntry>& drives) {
  DriveTableParse all;
  for (const DriveEntry& drive : drives) {
    // The same checks apply as to text entries, so a lower-case letter or a path through a
    // symbolic link is accepted and normalised. The "L=DIR" text is built just for the messages.
    addDriveEntry(all, drive.letter, drive.directory,
                  std::string(1, drive.letter) + "=" + drive.directory);
  }
  auto fresh = tableOf(all.drives);
  std::lock_guard lock(tableMutex);
  setTable(std::move(fresh), all.errors);
  return all.errors;
}

std::vector<std::string> reloadDriveTable() {
  // Unlike the first load in table(), this reads the sources without the lock: other threads go on
  // with the old table meanwhile, and of two reloads at once the last to take the lock stays in
  // effect.
  auto loaded = loadDrives();
  auto fresh = tableOf(loaded.drives);
  std::lock_guard lock(tableMutex);
  setTable(std::move(fresh), loaded.errors);
  return loaded.errors;
}

std::vector<std::string> driveTableErrors() {
  // Called for its effect of loading the table, and before the lock, which table() takes itself;
  // with the lock already held the thread would block on its own mutex.
  table();
  std::lock_guard lock(tableMutex);
  return currentTableErrors;
}

void noteDriveTableErrors(const std::vector<std::string>& errors) {
  // Without this load first, the messages added here would be overwritten when setTable stores
  // those of the first load. Notes last until the next replacement or reload.
  table();
  std::lock_guard lock(tableMutex);
  currentTableErrors.insert(currentTableErrors.end(), errors.begin(), errors.end());
}

std::vector<DriveEntry> driveTable() {
  auto current = table();
  std::vector<DriveEntry> drives;
  // The result comes in letter order, whatever the order of the entries.
  for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
    const auto& dir = current->directories[letter - 'A'];
    if (!dir.empty()) drives.push_back({letter, dir});
  }
  return drives;
}

std::optional<std::string> driveDirectory(ULONG driveNumber) {
  const std::string* dir = driveDirectoryOf(driveNumber);
  if (dir == nullptr) return std::nullopt;
  // A copy, so the caller's string does not depend on the thread's table.
  return *dir;
}

std::optional<std::string> nativeOfPlatform(std::string_view platformPath) {
  std::string native;
  if (!nativeOfPlatform(platformPath, native)) return std::nullopt;
  return native;
}

bool nativeOfPlatform(std::string_view platformPath, std::string& native) {
  std::size_t lastNameAt = 0;
  return layer::resolveNative(platformPath, native, lastNameAt);
}

// Works on the text alone: the path is compared with canonical directories as it stands, so one
// that reaches a drive through a symbolic link is not matched to that drive.
std::optional<std::string> platformOfNative(std::string_view nativePath) {
  if (nativePath.empty() || nativePath.front() != '/') return std::nullopt;
  // Linux allows a backslash in a name, but in a platform path it would split the name in two.
  if (nativePath.find('\\') != std::string_view::npos) return std::nullopt;
  if (nativePath.find('\0') != std::string_view::npos) return std::nullopt;
  auto current = table();
  // 'Z' with the whole path as rest is the answer when no drive matches.
  char bestLetter = 'Z';
  std::size_t bestLength = 0;
  std::string_view rest = nativePath;
  for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
    const std::string& dir = current->directories[letter - 'A'];
    if (dir.empty()) continue;
    // A match must end at a component boundary: "/mnt/disk" covers "/mnt/disk/a" but not
    // "/mnt/disk2". "/" is taken apart because the byte after it is the start of a name, not a
    // slash.
    const bool matches =
        dir == "/" || (nativePath.rfind(dir, 0) == 0 &&
                       (nativePath.size() == dir.size() || nativePath[dir.size()] == '/'));
    // The strict comparison gives the earlier letter when two drives stand for the same directory.
    if (matches && (bestLetter == 'Z' || dir.size() > bestLength)) {
      bestLetter = letter;
      bestLength = dir.size();
      rest = dir == "/" ? nativePath : nativePath.substr(dir.size());
    }
  }
  std::string platform{bestLetter, ':'};
  // rest is "" or "/a/b" (possibly with doubled or trailing slashes): rewrite its components.
  std::size_t pos = 0;
  // With D: at "/mnt/disk", the path "/mnt/disk//a/b/" leaves "//a/b/" and becomes "D:\a\b".
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == '/') ++pos;
    std::size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    if (end > pos) {
      std::string_view name = rest.substr(pos, end - pos);
      // The way back, in resolve and resolveNative, refuses these names, so no path that holds
      // them is handed out.
      if (name == "." || name == "..") return std::nullopt;
      platform += '\\';
      platform += name;
    }
    pos = end;
  }
  if (platform.size() == 2) platform += '\\';
  return platform;
}

std::string nativeForDisplay(std::string_view platformPath) {
  auto native = nativeOfPlatform(platformPath);
  return native ? *native : std::string("(refused path)");
}

ULONG omittedEntryCount() { return omittedEntries.load(); }
ULONG hiddenEntryCount() { return hiddenEntries.load(); }
ULONG unreadableFileCount() { return unreadableFiles.load(); }
// The counts are reset one after another, not as one step, so an entry counted by another thread
// meanwhile may survive in one of them.
void resetOmittedEntryCount() {
  omittedEntries.store(0);
  hiddenEntries.store(0);
  unreadableFiles.store(0);
}
ULONG hardErrorMode() { return recordedHardErrorMode.load(); }

namespace layer {

// An empty HOME counts as unset and the user's password entry is asked next. The result can be
// empty, and callers test for that before building a path on it.
std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::optional<std::string> userConfigFile(std::string_view name) {
  // A relative value is ignored and the default under the home directory used. The path is
  // returned whether or not a file exists there; loadDrives finds that out by opening it.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    return std::string(xdg) + "/zorvak/" + std::string(name);
  const std::string home = homeDirectory();
  if (home.empty()) return std::nullopt;
  return home + "/.config/zorvak/" + std::string(name);
}

std::string userStateHome() {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') return xdg;
  const std::string home = homeDirectory();
  // Stays empty without a home, so that the caller does not get "/.local/state" at the root of the
  // tree.
  return home.empty() ? home : home + "/.local/state";
}

// Relaxed order is enough here, as no other data is published through these counts.
void countOmittedEntry() { omittedEntries.fetch_add(1, std::memory_order_relaxed); }
void countHiddenEntry() { hiddenEntries.fetch_add(1, std::memory_order_relaxed); }
void countUnreadableFile() { unreadableFiles.fetch_add(1, std::memory_order_relaxed); }
void recordHardErrorMode(ULONG mode) { recordedHardErrorMode.store(mode); }

namespace {

// The drive number of a platform path and what follows "L:"; nullopt for a path refused
// before its names are looked at: no letter and colon, a NUL, a relative form such as "C:X".
std::optional<ULONG> splitDrive(std::string_view path, std::string_view& rest) {
  if (path.size() < 2 || path[1] != ':') return std::nullopt;
  // A NUL would end the name early once it is passed to a system call as a C string.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  const char letter = upper(path[0]);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  // "C:" alone passes with an empty rest and stands for the root of the drive. A: and B: pass too,
  // as 1 and 2, and are refused by driveDirectoryOf.
  rest = path.substr(2);
  if (!rest.empty() && !isSeparator(rest.front())) return std::nullopt;  // "C:X" is relative
  return static_cast<ULONG>(letter - 'A' + 1);
}

// The next name of `rest` from `pos` on, empty components skipped; empty at the end.
std::string_view nextName(std::string_view rest, std::size_t& pos) {
  while (pos < rest.size() && isSeparator(rest[pos])) ++pos;
  std::size_t end = pos;
  while (end < rest.size() && !isSeparator(rest[end])) ++end;
  // For "\WORK\\A" successive calls give "WORK", "A" and then an empty name, which callers take as
  // the end. The view points into the caller's path, which must outlive it.
  const std::string_view name = rest.substr(pos, end - pos);
  pos = end;
  return name;
}

// Refusing ".." keeps the text of a native path beneath its drive's directory. Symbolic links are
// not looked at here.
bool leavesItsPlace(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

std::optional<ResolvedPath> resolve(std::string_view path) {
  std::string_view rest;
  const auto drive = splitDrive(path, rest);
  if (!drive) return std::nullopt;
  const std::string* dir = driveDirectoryOf(*drive);
  if (dir == nullptr) return std::nullopt;
  ResolvedPath resolved;
  resolved.drive = *drive;
  // Copied, because the pointer is good just until the thread's table is next renewed.
  resolved.driveDirectory = *dir;
  resolved.platform = std::string{static_cast<char>('A' + *drive - 1), ':'};
  resolved.native = *dir;
  std::size_t pos = 0;
  // With D: at "/mnt/disk", "d:/work\a" gives the platform form "D:\work\a" and the native form
  // "/mnt/disk/work/a". The case of names is kept. For a root the loop does not run, and platform
  // stays "D:" without a backslash.
  for (std::string_view name; !(name = nextName(rest, pos)).empty();) {
    if (leavesItsPlace(name)) return std::nullopt;
    resolved.platform += '\\';
    resolved.platform += name;
    // A drive that stands for "/" already ends in a slash; another would give "//name".
    if (resolved.native.back() != '/') resolved.native += '/';
    resolved.native += name;
    resolved.lastName = std::string(name);
    resolved.components.emplace_back(name);
  }
  return resolved;
}

bool resolveNative(std::string_view path, std::string& native, std::size_t& lastNameAt) {
  std::size_t driveLength = 0;
  return resolveNative(path, native, lastNameAt, driveLength);
}

bool resolveNative(std::string_view path, std::string& native, std::size_t& lastNameAt,
                   std::size_t& driveLength) {
  std::string_view rest;
  const auto drive = splitDrive(path, rest);
  if (!drive) return false;
  const std::string* dir = driveDirectoryOf(*drive);
  if (dir == nullptr) return false;
  // Keeps the buffer the caller passed in, which saves an allocation per path. The path must
  // therefore not be a view into native. The rules match those of resolve, so a change to one
  // belongs in both.
  native.assign(*dir);
  driveLength = native.size();
  // Stays npos when the path names the root of a drive and so has no last name.
  lastNameAt = std::string::npos;
  std::size_t pos = 0;
  for (std::string_view name; !(name = nextName(rest, pos)).empty();) {
    if (leavesItsPlace(name)) return false;
    if (native.back() != '/') native += '/';
    // Taken after the slash is added, so it is the offset of the name's first byte. With D: at
    // "/mnt/disk", "D:\WORK\A.TXT" gives driveLength 9 and lastNameAt 15.
    lastNameAt = native.size();
    native += name;
  }
  return true;
}

// To be called after a failure only: 0, like any code not listed, comes out as
// ERROR_ACCESS_DENIED.
APIRET errorOfErrno(int error) {
  switch (error) {
    // ENOENT does not tell a missing file from a missing directory on the way to it; both come out
    // as file not found.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EEXIST:
    case ENOTEMPTY: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case EIO: return ERROR_NOT_READY;
    default: return ERROR_ACCESS_DENIED;
  }
}

}  // namespace layer
}  // namespace os2
