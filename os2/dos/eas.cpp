// Extended attributes: the user. attributes of Linux, seen without their prefix and laid out
// in the Control Program's FEA2LIST form. DosQueryPathInfo's two attribute levels,
// DosEnumAttribute, the attributes that DosOpen applies from an EAOP2, and a count of those a
// list cannot hold (os2/dos/eas.h).
#include "os2/dos/eas.h"

#include "os2/dos/layer.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace os2::layer {

namespace {

constexpr std::string_view kUserPrefix = "user.";
constexpr std::size_t kFea2Header = 8;  // oNextEntryOffset, fEA, cbName, cbValue
// Bounded by the entry layout: cbName is one byte and cbValue a USHORT, so a longer name or value
// could not state its own length. Code that fills an entry casts to those widths and relies on
// these limits having been checked.
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxValueLength = 65535;

// Rounds up to the next multiple of EAENTRYALIGN: a multiple stays as it is, and EAENTRYALIGN + 1
// becomes 2 * EAENTRYALIGN.
std::size_t padded(std::size_t n) { return (n + EAENTRYALIGN - 1) / EAENTRYALIGN * EAENTRYALIGN; }

// The + 1 is the NUL after the name, which cbName does not count. A 5-byte name with a 10-byte
// value takes 8 + 5 + 1 + 10 = 24 bytes before rounding. Walks over a list advance by this size,
// so it must agree with what storeEntry writes.
std::size_t entrySize(std::size_t nameLength, std::size_t valueLength) {
  return padded(kFea2Header + nameLength + 1 + valueLength);
}

struct Attribute {
  std::string name;  // without the prefix
  std::string value;
};

// The native path of an object the program can see (a regular file or a directory, not a
// link); false with the error otherwise.
bool visibleObject(PCSZ platformPath, std::string& native, APIRET& error) {
  std::size_t lastNameAt = 0;
  if (platformPath == nullptr || !resolveNative(platformPath, native, lastNameAt)) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  struct stat st {};
  // lstat looks at the last name itself, so a symbolic link there is seen as a link and refused
  // below instead of being followed.
  if (::lstat(native.c_str(), &st) != 0) {
    error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : errorOfErrno(errno);
    return false;
  }
  // Links, FIFOs, devices and the like get the same error as a name that does not exist.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  return true;
}

// The value of one user attribute; false when it is missing or cannot be read.
bool readValue(const std::string& native, const std::string& name, std::string& value) {
  const std::string full = std::string(kUserPrefix) + name;
  // Asks for the size, then reads. The value can grow between the two calls, so up to four rounds
  // are tried before it counts as unreadable.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::lgetxattr(native.c_str(), full.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::lgetxattr(native.c_str(), full.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile, ask again
  }
  return false;
}

// The user attributes that one FEA2LIST holds, in listing order: those whose name and value
// fit their fields, while the list stays within MAXEALISTSIZE bytes. With `leftOut`, the
// number of the object's user attributes that the list cannot hold goes there.
bool listedAttributes(const std::string& native, std::vector<Attribute>& out, APIRET& error,
                      ULONG* leftOut = nullptr) {
  out.clear();
  ULONG omitted = 0;
  std::string names;
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = ::llistxattr(native.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return true;  // a file system without attributes: none
      error = errorOfErrno(errno);
      return false;
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::llistxattr(native.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE || attempt == 3) {
      error = errorOfErrno(errno);
      return false;
    }
  }
  std::size_t total = sizeof(ULONG);
  bool full = false;  // once one would take the list past its limit, the rest are left out
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string_view fullName(names.data() + at,
                                    (end == std::string::npos ? names.size() : end) - at);
    at = end == std::string::npos ? names.size() : end + 1;
    if (fullName.substr(0, kUserPrefix.size()) != kUserPrefix) continue;
    if (full) {
      ++omitted;
      continue;
    }
    Attribute attribute{std::string(fullName.substr(kUserPrefix.size())), {}};
    if (attribute.name.empty() || attribute.name.size() > kMaxNameLength) {
      ++omitted;
      continue;
    }
    if (!readValue(native, attribute.name, attribute.value)) continue;  // removed meanwhile
    if (attribute.value.size() > kMaxValueLength) {
      ++omitted;
      continue;
    }
    const std::size_t size = entrySize(attribute.name.size(), attribute.value.size());
    if (total + size > MAXEALISTSIZE) {
      full = true;
      ++omitted;
      continue;
    }
    total += size;
    out.push_back(std::move(attribute));
  }
  if (leftOut != nullptr) *leftOut = omitted;
  return true;
}

// Writes one FEA2 (or, without the value, one DENA2) at `at`; the caller has checked the room.
void storeEntry(BYTE* at, const Attribute& attribute, bool withValue, bool last) {
  const std::size_t stored = withValue ? attribute.value.size() : 0;
  const std::size_t size = padded(kFea2Header + attribute.name.size() + 1 + stored);
  // Clearing the whole entry also supplies the NUL after the name and the padding up to the next
  // entry.
  std::memset(at, 0, size);
  // The offset counts from the start of this entry, not of the list, and 0 marks the last one.
  const ULONG next = last ? 0 : static_cast<ULONG>(size);
  // The real length of the value is stored even when the value is left out, so an enumeration
  // still tells how large each value is.
  const USHORT valueLength = static_cast<USHORT>(attribute.value.size());
  std::memcpy(at, &next, sizeof next);
  at[4] = 0;  // fEA
  at[5] = static_cast<BYTE>(attribute.name.size());
  std::memcpy(at + 6, &valueLength, sizeof valueLength);
  std::memcpy(at + kFea2Header, attribute.name.data(), attribute.name.size());
  if (withValue)
    std::memcpy(at + kFea2Header + attribute.name.size() + 1, attribute.value.data(), stored);
}

std::size_t listLength(const std::vector<Attribute>& attributes) {
  std::size_t total = sizeof(ULONG);
  for (const Attribute& a : attributes) total += entrySize(a.name.size(), a.value.size());
  return total;
}

// The names a GEA2LIST asks for, read within its own cbList; false when it is malformed.
bool namesAsked(const GEA2LIST* list, std::vector<std::string>& names) {
  // Each entry is a 4-byte offset to the next, a length byte and the name with its NUL, hence at
  // least 6 bytes. A list holding only its cbList asks for no names and is well formed.
  names.clear();
  ULONG cbList = 0;
  std::memcpy(&cbList, list, sizeof cbList);
  if (cbList < sizeof(ULONG) || cbList > MAXEALISTSIZE) return false;
  const auto* bytes = reinterpret_cast<const BYTE*>(list);
  std::size_t at = sizeof(ULONG);
  while (at < cbList) {
    if (cbList - at < 6) return false;
    ULONG next = 0;
    std::memcpy(&next, bytes + at, sizeof next);
    const std::size_t length = bytes[at + 4];
    if (at + 5 + length > cbList) return false;
    names.emplace_back(reinterpret_cast<const char*>(bytes + at + 5), length);
    if (next == 0) break;
    // An offset that lands exactly on cbList is accepted and ends the walk. As 0 has already left
    // the loop, each step moves forward.
    if (next > cbList - at) return false;
    at += next;
  }
  return true;
}

// Builds the whole answer in memory first, in the order the names were asked for, and writes to
// the caller's list only once it is known to fit.
APIRET queryEAsFromList(const std::string& native, EAOP2* eaop) {
  if (eaop->fpGEA2List == nullptr || eaop->fpFEA2List == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> names;
  if (!namesAsked(eaop->fpGEA2List, names)) return ERROR_EA_LIST_INCONSISTENT;
  // On entry cbList of the output list holds the room the caller provides; on success it is
  // overwritten with the length used.
  ULONG room = 0;
  std::memcpy(&room, eaop->fpFEA2List, sizeof room);
  std::vector<Attribute> found;
  std::size_t total = sizeof(ULONG);
  for (const std::string& name : names) {
    Attribute attribute{name, {}};
    // One that is missing comes back with an empty value, as the platform gives it.
    if (!readValue(native, name, attribute.value)) attribute.value.clear();
    if (name.empty() || attribute.value.size() > kMaxValueLength) continue;
    const std::size_t size = entrySize(name.size(), attribute.value.size());
    if (total + size > MAXEALISTSIZE) break;
    total += size;
    found.push_back(std::move(attribute));
  }
  if (total > room) return ERROR_BUFFER_OVERFLOW;
  auto* bytes = reinterpret_cast<BYTE*>(eaop->fpFEA2List);
  const ULONG cbList = static_cast<ULONG>(total);
  std::memcpy(bytes, &cbList, sizeof cbList);
  std::size_t at = sizeof(ULONG);
  for (std::size_t i = 0; i < found.size(); ++i) {
    storeEntry(bytes + at, found[i], true, i + 1 == found.size());
    at += entrySize(found[i].name.size(), found[i].value.size());
  }
  return NO_ERROR;
}

}  // namespace

// FIL_QUERYEASIZE returns the standard information plus the size of a full list; other levels are
// handled as an EAOP2 query, with the buffer holding the EAOP2 for input and output.
APIRET queryPathEAs(PCSZ platformPath, ULONG level, PVOID buffer, ULONG size) {
  std::string native;
  APIRET error = NO_ERROR;
  if (level == FIL_QUERYEASIZE) {
    if (buffer == nullptr || size < sizeof(FILESTATUS4)) return ERROR_BUFFER_OVERFLOW;
    FILESTATUS3 standard{};
    if (const APIRET rc = DosQueryPathInfo(platformPath, FIL_STANDARD, &standard, sizeof standard);
        rc != NO_ERROR)
      return rc;
    if (!visibleObject(platformPath, native, error)) return error;
    std::vector<Attribute> attributes;
    if (!listedAttributes(native, attributes, error)) return error;
    FILESTATUS4 status{};
    // Relies on FILESTATUS4 beginning with the same fields as FILESTATUS3, with cbList beyond
    // them.
    std::memcpy(&status, &standard, sizeof standard);
    // For an object without attributes this is sizeof(ULONG), the bare cbList field, not 0.
    status.cbList = static_cast<ULONG>(listLength(attributes));
    std::memcpy(buffer, &status, sizeof status);
    return NO_ERROR;
  }
  if (buffer == nullptr || size < sizeof(EAOP2)) return ERROR_BUFFER_OVERFLOW;
  if (!visibleObject(platformPath, native, error)) return error;
  return queryEAsFromList(native, static_cast<EAOP2*>(buffer));
}

// Entries are applied one by one as they are read, so those before a malformed or failing entry
// have already taken effect when an error is returned. A missing EAOP2 or list means there is
// nothing to apply.
APIRET applyEAs(int fd, const EAOP2* eaop) {
  if (eaop == nullptr || eaop->fpFEA2List == nullptr) return NO_ERROR;
  const auto* bytes = reinterpret_cast<const BYTE*>(eaop->fpFEA2List);
  ULONG cbList = 0;
  std::memcpy(&cbList, bytes, sizeof cbList);
  if (cbList < sizeof(ULONG) || cbList > MAXEALISTSIZE) return ERROR_EA_LIST_INCONSISTENT;
  std::size_t at = sizeof(ULONG);
  while (at < cbList) {
    if (cbList - at < kFea2Header + 1) return ERROR_EA_LIST_INCONSISTENT;
    ULONG next = 0;
    USHORT valueLength = 0;
    std::memcpy(&next, bytes + at, sizeof next);
    const std::size_t nameLength = bytes[at + 5];
    std::memcpy(&valueLength, bytes + at + 6, sizeof valueLength);
    // Header, name, NUL and value must all end within cbList. An entry at offset 4 with a 3-byte
    // name and a 5-byte value needs 4 + 8 + 3 + 1 + 5 = 21 bytes.
    if (at + kFea2Header + nameLength + 1 + valueLength > cbList) return ERROR_EA_LIST_INCONSISTENT;
    const std::string name =
        std::string(kUserPrefix) +
        std::string(reinterpret_cast<const char*>(bytes + at + kFea2Header), nameLength);
    const BYTE* value = bytes + at + kFea2Header + nameLength + 1;
    // An empty value removes the attribute, as on the platform.
    const int rc = valueLength == 0 ? ::fremovexattr(fd, name.c_str())
                                    : ::fsetxattr(fd, name.c_str(), value, valueLength, 0);
    // Removing an attribute that is not there counts as success, since the wanted state already
    // holds.
    if (rc != 0 && !(valueLength == 0 && errno == ENODATA)) return errorOfErrno(errno);
    if (next == 0) break;
    if (next > cbList - at) return ERROR_EA_LIST_INCONSISTENT;
    at += next;
  }
  return NO_ERROR;
}

}  // namespace os2::layer

ULONG os2::attributesLeftOut(PCSZ platformPath) {
  using namespace os2::layer;
  std::string native;
  APIRET error = NO_ERROR;
  if (!visibleObject(platformPath, native, error)) return 0;
  std::vector<Attribute> attributes;
  ULONG leftOut = 0;
  if (!listedAttributes(native, attributes, error, &leftOut)) return 0;
  return leftOut;
}

APIRET DosEnumAttribute(ULONG ulRefType, PVOID pvFile, ULONG ulEntry, PVOID pvBuf, ULONG cbBuf,
                        PULONG pulCount, ULONG ulInfoLevel) {
  using namespace os2::layer;
  if (ulRefType != ENUMEA_REFTYPE_PATH || ulInfoLevel != ENUMEA_LEVEL_NO_VALUE)
    return ERROR_INVALID_PARAMETER;
  // Entries are numbered from 1, so 0 is refused here; otherwise ulEntry - 1 below would wrap
  // around.
  if (pulCount == nullptr || (pvBuf == nullptr && cbBuf > 0) || ulEntry == 0)
    return ERROR_INVALID_PARAMETER;
  std::string native;
  APIRET error = NO_ERROR;
  if (!visibleObject(static_cast<PCSZ>(pvFile), native, error)) return error;
  std::vector<Attribute> attributes;
  if (!listedAttributes(native, attributes, error)) return error;
  // The count goes both ways: the most entries wanted on entry, the number stored on return. It is
  // read before being cleared, so a buffer overflow reports 0 entries.
  const ULONG wanted = *pulCount;
  *pulCount = 0;
  auto* bytes = static_cast<BYTE*>(pvBuf);
  std::size_t at = 0;
  ULONG stored = 0;
  // A start beyond the last attribute skips the loop and returns NO_ERROR with a count of 0, which
  // is how a caller stepping through the list finds its end.
  for (std::size_t i = ulEntry - 1; i < attributes.size() && stored < wanted; ++i) {
    const std::size_t size = entrySize(attributes[i].name.size(), 0);
    if (at + size > cbBuf) {
      // Only a buffer too small for the first entry is an error; later on, the entries already
      // stored are returned.
      if (stored == 0) return ERROR_BUFFER_OVERFLOW;
      break;
    }
    // Looks ahead, because the last entry stored must carry offset 0 whether the attributes, the
    // wanted count or the room runs out. With three left and two wanted, the second has stored + 1
    // == 2 and ends the list. The first test must stay first: it keeps attributes[i + 1] within
    // the vector.
    const bool last = i + 1 == attributes.size() || stored + 1 == wanted ||
                      at + size + entrySize(attributes[i + 1].name.size(), 0) > cbBuf;
    storeEntry(bytes + at, attributes[i], false, last);
    at += size;
    ++stored;
  }
  *pulCount = stored;
  return NO_ERROR;
}
