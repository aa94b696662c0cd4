/*
 * Keeps a small text file beside an archive that records its length, its XXH3-128, whether
 * checksums were on and which directory stood behind each drive. Writing goes from measuring the
 * archive through formatSnapDrives to a temporary file that is moved into place. checkSnapDrives
 * goes the other way: it reads and parses the text, measures the archive again and compares. The
 * parser insists on the formatter's line order and spellings, so the two must change together.
 * nativeUnder uses such a drive list to turn a platform path into a native one.
 */
#include "snapshot/snapdrives.h"

#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "settings/settings.h"
#include "snapshot/snapfiles.h"

namespace {

constexpr std::string_view kMagicLine = "zorvak snapshot drives 1";
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr ULONG kHashPiece = 1 << 16;

// A raw newline would end the record's line early. Doubling the backslash keeps the text
// reversible, so a directory /a\b is stored as /a\\b here.
std::string escaped(std::string_view directory) {
  std::string text;
  for (char c : directory) {
    if (c == '\\')
      text += "\\\\";
    else if (c == '\n')
      text += "\\n";
    else
      text += c;
  }
  return text;
}

bool unescaped(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A lone backslash at the end is refused, since escaped writes them only in pairs or before an
    // n.
    if (++i == text.size()) return false;
    if (text[i] == '\\')
      out += '\\';
    else if (text[i] == 'n')
      out += '\n';
    else
      return false;
  }
  return true;
}

// The value after "key " on a line, or false when the line is not that key's.
bool valueof(std::string_view line, std::string_view key, std::string_view& value) {
  // For the key length, the line "length 5" has its blank at index 6 and yields 5. An empty value
  // passes and is left to the caller.
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
    return false;
  value = line.substr(key.size() + 1);
  return true;
}

bool decimal(std::string_view text, ULONGLONG& value) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, below 2^64, so the sum cannot
  // overflow. Refusing leading zeros leaves one spelling for each number.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<ULONGLONG>(c - '0');
  }
  return true;
}

bool hex128(std::string_view text, std::array<BYTE, 16>& value) {
  if (text.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    int byte = 0;
    for (char c : text.substr(2 * i, 2)) {
      // strchr also finds the terminator, so a NUL has to be kept out or it would count as digit
      // 16. Only lower case matches; a7 gives 10 * 16 + 7 = 167.
      const char* at = c != '\0' ? std::strchr(kHexDigits, c) : nullptr;
      if (at == nullptr) return false;
      byte = byte * 16 + static_cast<int>(at - kHexDigits);
    }
    value[i] = static_cast<BYTE>(byte);
  }
  return true;
}

// The archive's length and XXH3-128, read through the Control Program. The archive is opened
// write-through, so that closing it makes what its writer left in the cache durable before
// the file beside it says what it holds.
bool measureArchive(PCSZ archive, ULONGLONG& length, std::array<BYTE, 16>& digest) {
  HFILE handle = 0;
  ULONG action = 0;
  if (DosOpen(archive, &handle, &action, 0, FILE_NORMAL,
              OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
              OPEN_FLAGS_WRITE_THROUGH | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY,
              nullptr) != NO_ERROR)
    return false;
  XXH3_state_t* state = XXH3_createState();
  bool good = state != nullptr && XXH3_128bits_reset(state) == XXH_OK;
  std::vector<BYTE> piece(kHashPiece);
  length = 0;
  while (good) {
    ULONG got = 0;
    if (DosRead(handle, piece.data(), kHashPiece, &got) != NO_ERROR) good = false;
    if (got == 0) break;
    good = good && XXH3_128bits_update(state, piece.data(), got) == XXH_OK;
    length += got;
  }
  if (good) {
    XXH128_canonical_t canonical;
    // The canonical form has a fixed byte order, so the digest in the text does not depend on the
    // machine.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state));
    std::memcpy(digest.data(), canonical.digest, digest.size());
  }
  XXH3_freeState(state);
  // DosClose stands first so that it runs on failure too, and its own failure counts, because that
  // is where the sync happens.
  return DosClose(handle) == NO_ERROR && good;
}

// The file's bytes, at most kSnapDrivesMaxSize + 1 of them; false when it cannot be opened.
bool readSmall(PCSZ path, std::string& text) {
  crt::Stream file = crt::open(path, "rb");
  if (!file) return false;
  // One byte beyond the limit lets parseSnapDrives see that a file is too long instead of
  // accepting its beginning.
  text.resize(kSnapDrivesMaxSize + 1);
  const std::size_t got = std::fread(text.data(), 1, text.size(), file.get());
  text.resize(got);
  return std::ferror(file.get()) == 0;
}

bool writeDurably(PCSZ path, const std::string& text) {
  std::string temporary = std::string(path) + ".new";
  HFILE handle = 0;
  ULONG action = 0;
  if (DosOpen(temporary.c_str(), &handle, &action, 0, FILE_NORMAL,
              OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
              OPEN_FLAGS_WRITE_THROUGH | OPEN_SHARE_DENYNONE | OPEN_ACCESS_WRITEONLY,
              nullptr) != NO_ERROR)
    return false;
  ULONG written = 0;
  // DosWrite can succeed with fewer bytes than asked, for instance on a full disk, so the count is
  // checked as well.
  const bool wrote =
      DosWrite(handle, text.data(), static_cast<ULONG>(text.size()), &written) == NO_ERROR &&
      written == text.size();
  const bool closed = DosClose(handle) == NO_ERROR;  // the sync happens here
  if (!wrote || !closed) {
    DosDelete(temporary.c_str());
    return false;
  }
  // A file of that name left by an archive that is gone no longer describes anything.
  DosDelete(path);
  // DosMove does not replace an existing file, hence the delete before it.
  if (DosMove(temporary.c_str(), path) != NO_ERROR) {
    DosDelete(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string formatSnapDrives(const SnapDrives& drives) {
  std::string text(kMagicLine);
  text += "\nlength " + std::to_string(drives.length) + "\nxxh3-128 ";
  for (BYTE b : drives.xxh128) {
    text += kHexDigits[b >> 4];
    text += kHexDigits[b & 15];
  }
  text += drives.checksums ? "\nchecksums yes\n" : "\nchecksums no\n";
  for (const SnapDrive& drive : drives.drives)
    text += std::string("drive ") + drive.letter + " " + escaped(drive.directory) + "\n";
  return text;
}

bool parseSnapDrives(std::string_view text, SnapDrives& out) {
  out = {};
  // The closing newline is required: it rejects a text cut off inside a line and makes every find
  // in the loop below succeed.
  if (text.size() > kSnapDrivesMaxSize || text.empty() || text.back() != '\n') return false;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 4 || lines[0] != kMagicLine) return false;
  std::string_view value;
  if (!valueof(lines[1], "length", value) || !decimal(value, out.length)) return false;
  if (!valueof(lines[2], "xxh3-128", value) || !hex128(value, out.xxh128)) return false;
  if (!valueof(lines[3], "checksums", value) || (value != "yes" && value != "no")) return false;
  out.checksums = value == "yes";
  bool seen[26] = {};
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!valueof(lines[i], "drive", value) || value.size() < 3 || value[1] != ' ') return false;
    const char letter = value[0];
    // Z needs no line, as nativeUnder takes it for the root; seen refuses a second line for the
    // same letter.
    if (letter < 'C' || letter > 'Y' || seen[letter - 'A']) return false;
    seen[letter - 'A'] = true;
    SnapDrive drive{letter, {}};
    // A NUL would cut the path short once it is used as a C string.
    if (!unescaped(value.substr(2), drive.directory) || drive.directory.empty() ||
        drive.directory[0] != '/' || drive.directory.find('\0') != std::string::npos)
      return false;
    out.drives.push_back(std::move(drive));
  }
  return true;
}

LONG snapDrivesPath(CHAR (&out)[kSnapPathSize], PCSZ archive) {
  std::string path = archive == nullptr ? "" : archive;
  // SNAP0001.SNP loses its last four characters in either case of letters, since | 0x20 lowers
  // them; another name keeps its whole text before the suffix.
  const std::size_t dot = path.size() >= 4 ? path.size() - 4 : std::string::npos;
  if (dot != std::string::npos && path[dot] == '.' && (path[dot + 1] | 0x20) == 's' &&
      (path[dot + 2] | 0x20) == 'n' && (path[dot + 3] | 0x20) == 'p')
    path.resize(dot);
  path += kSnapDrivesSuffix;
  if (path.size() >= sizeof out) {
    out[0] = '\0';
    return 1;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

bool measureSnapArchive(PCSZ archive, SnapDrives& into) {
  return measureArchive(archive, into.length, into.xxh128);
}

LONG writeSnapDrives(PCSZ archive) {
  SnapDrives measured;
  if (!measureSnapArchive(archive, measured)) return 1;
  return writeSnapDrives(archive, measured);
}

LONG writeSnapDrives(PCSZ archive, const SnapDrives& measured) {
  SnapDrives drives;
  // Only length and digest come from the measurement. Checksums and drives are read from the
  // current settings and drive table, so after a capture the call has to come before either
  // changes.
  drives.length = measured.length;
  drives.xxh128 = measured.xxh128;
  drives.checksums = readsetting(cfg.crcsnap) == 1;
  for (const os2::DriveEntry& entry : os2::driveTable())
    drives.drives.push_back({entry.letter, entry.directory});
  CHAR path[kSnapPathSize];
  if (snapDrivesPath(path, archive) != 0) return 1;
  return writeDurably(path, formatSnapDrives(drives)) ? 0 : 1;
}

SnapSeal checkSnapDrives(PCSZ archive, SnapDrives& found) {
  found = {};
  CHAR path[kSnapPathSize];
  if (snapDrivesPath(path, archive) != 0) return SnapSeal::unreadable;
  FILESTATUS3L info{};
  const APIRET rc = DosQueryPathInfo(path, FIL_STANDARDL, &info, sizeof info);
  // Only a file that is not there counts as missing; other errors, a directory of that name or a
  // failed read are unreadable.
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return SnapSeal::missing;
  std::string text;
  if (rc != NO_ERROR || (info.attrFile & FILE_DIRECTORY) != 0 || !readSmall(path, text))
    return SnapSeal::unreadable;
  // Parsing comes before measuring, so a malformed text costs no reading of the archive.
  if (!parseSnapDrives(text, found)) return SnapSeal::malformed;
  ULONGLONG length = 0;
  std::array<BYTE, 16> digest{};
  // Opened write-through only to be read: closing it then syncs nothing that matters.
  if (!measureArchive(archive, length, digest)) return SnapSeal::unreadable;
  return length == found.length && digest == found.xxh128 ? SnapSeal::sound : SnapSeal::mismatch;
}

std::string nativeUnder(const std::vector<SnapDrive>& drives, std::string_view platformpath) {
  if (platformpath.size() < 2 || platformpath[1] != ':') return "";
  const char letter = static_cast<char>(platformpath[0] & ~0x20);
  std::string native;
  if (letter == 'Z') {
    native = "/";
  } else {
    for (const SnapDrive& drive : drives)
      if (drive.letter == letter) native = drive.directory;
    if (native.empty()) return "";
  }
  std::string_view rest = platformpath.substr(2);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of("\\/");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find_first_of("\\/");
    const std::string_view name = rest.substr(0, end);
    // With C at /data, c:\OS2\\x becomes /data/OS2/x, as a run of separators counts once. For Z
    // the path already ends in a slash, and Z:\etc becomes /etc.
    if (native.back() != '/') native += '/';
    native += name;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return native;
}
