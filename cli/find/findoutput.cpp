/*
 * Turns the records a search reports into text lines or one JSON document. PagePrinter is driven
 * by callbacks: the constructor opens the document, pagebegun and recordwritten add to it, and
 * finish closes what is still open, so finish has to come last and once. Its flags remember which
 * JSON brackets are open and whether a comma is due. Names pass through one UTF-8 scanner,
 * utf8sequence, on which validation, replacement and terminal escaping are built, so these agree
 * on what is ill-formed.
 */
#include "cli/find/findoutput.h"

#include <cstdint>

#include "os2/dos/dos.h"
#include "os2/dos/drives.h"

namespace findoutput {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is ill-formed;
// `maximal` is then the length of its maximal ill-formed subpart (at least 1).
std::size_t utf8sequence(std::string_view s, std::size_t& maximal) {
  // The caller must pass a non-empty view, because the first byte is read unconditionally. Bytes
  // go through unsigned char, as a signed char would make those from 0x80 up negative and break
  // the range tests.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  maximal = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Reached by stray continuation bytes (0x80 to 0xBF), by 0xC0 and 0xC1, which could only start
    // overlong forms, and by 0xF5 and above. maximal is still 1, so a caller steps over just this
    // byte.
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char b = byte(i);
    const bool fits = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return 0;
    // Grows only after a byte has fitted, so a failure leaves the length of the good prefix. For
    // E2 82 41, 82 fits and maximal becomes 2, then 41 fails; the caller skips two bytes and reads
    // 41 afresh as the letter A.
    maximal = i + 1;
  }
  return need;
}

// The year is stored as an offset from 1980, so fyear 44 prints as 2024. The zero padding keeps
// the fields at fixed width.
std::string datetext(const PackRec& r) {
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + r.fyear, unsigned{r.fmonth},
                unsigned{r.fday});
  return text;
}

// Seconds are stored in units of two, so ftwosecs 29 prints as 58 and an odd second cannot appear.
std::string timetext(const PackRec& r) {
  char text[40];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned{r.fhour}, unsigned{r.fminute},
                2u * r.ftwosecs);
  return text;
}

// The letters the results dialog shows, without its blanks: A, R, S, H.
std::string attributeletters(ULONG attr) {
  std::string letters;
  if (attr & FILE_ARCHIVED) letters += 'A';
  if (attr & FILE_READONLY) letters += 'R';
  if (attr & FILE_SYSTEM) letters += 'S';
  if (attr & FILE_HIDDEN) letters += 'H';
  return letters;
}

// The size starts as the record's own and is replaced by the identity's, or failing that by the
// path query's; when both lookups fail the record's size stays. The result keeps a pointer to the
// record, not a copy, so it must not outlive it.
FileFacts factsof(const PackRec& record) {
  FileFacts facts{os2::nativeForDisplay(record.fpath), record.fsize, &record, std::nullopt};
  // The page record has no room for the file's identity: it is looked up as it is printed.
  os2::FileIdentity identity;
  FILESTATUS3L info{};
  if (os2::DosQueryFileIdentity(record.fpath, identity) == NO_ERROR) {
    facts.identity = identity;
    facts.size = identity.size;
  } else if (DosQueryPathInfo(record.fpath, FIL_STANDARDL, &info, sizeof info) == NO_ERROR) {
    facts.size = info.cbFile;
  }
  return facts;
}

}  // namespace

// An empty view counts as valid. A nonzero length moves the scan to the next sequence, so each
// byte is covered once.
bool isvalidutf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t maximal;
    const std::size_t len = utf8sequence(bytes.substr(i), maximal);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string replaceinvalidutf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t maximal;
    const std::size_t len = utf8sequence(bytes.substr(i), maximal);
    if (len == 0) {
      // These three bytes are U+FFFD in UTF-8. Stepping by maximal, which is at least 1,
      // guarantees progress and keeps a good byte after a broken sequence: E2 82 41 becomes one
      // U+FFFD and then A.
      out += "\xEF\xBF\xBD";
      i += maximal;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string terminalText(std::string_view bytes) {
  std::string out;
  // Three digits are written even for small values, so a digit that follows in the name cannot be
  // read as part of the escape. 0x1B gives 0, 3, 3 and prints as \033.
  const auto octal = [&](unsigned char c) {
    const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                           static_cast<char>('0' + ((c >> 3) & 7)),
                           static_cast<char>('0' + (c & 7))};
    out.append(digits, sizeof digits);
  };
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t maximal;
    const std::size_t len = utf8sequence(bytes.substr(i), maximal);
    if (len == 0) {  // ill-formed: each byte of it as it is numbered
      for (std::size_t k = 0; k < maximal; ++k) octal(static_cast<unsigned char>(bytes[i + k]));
      i += maximal;
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes[i]);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so they are well-formed and need a test of
    // their own. C2 85 prints as \302\205, while C2 A0 is copied.
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
    if (c1) {
      octal(c);
      octal(static_cast<unsigned char>(bytes[i + 1]));
    } else if (len > 1 || (c >= 0x20 && c != 0x7F && c != '\\')) {
      out.append(bytes.substr(i, len));
    } else {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: octal(c);
      }
    }
    i += len;
  }
  return out;
}

std::string jsonstring(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes are left over, and the missing low bits count as zero. The single byte M
  // (0x4D) gives indexes 19 and 16, hence TQ==; two bytes give three letters and one equals sign.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// facts.record must not be null. The base64 twin is added only when the shown path had to be
// altered, so its presence tells a reader that path is not the real name. Without an identity,
// device, inode and last_write_ns are left out together.
std::string jsonfile(const FileFacts& facts, SearchKind kind) {
  const PackRec& r = *facts.record;
  std::string out = "{\"path\":";
  if (isvalidutf8(facts.path)) {
    out += jsonstring(facts.path);
  } else {
    out += jsonstring(replaceinvalidutf8(facts.path));
    out += ",\"path_base64\":\"" + base64(facts.path) + "\"";
  }
  out += ",\"size\":" + std::to_string(facts.size);
  out += ",\"date\":\"" + datetext(r) + "\"";
  out += ",\"time\":\"" + timetext(r) + "\"";
  out += ",\"attributes\":\"" + attributeletters(r.fattr) + "\"";
  if (kind == SearchKind::content) out += ",\"crc\":" + std::to_string(r.crc);
  if (facts.identity) {
    out += ",\"device\":" + std::to_string(facts.identity->device);
    out += ",\"inode\":" + std::to_string(facts.identity->inode);
    const long long nanoseconds =
        facts.identity->writeSeconds * 1000000000LL + facts.identity->writeNanoseconds;
    out += ",\"last_write_ns\":" + std::to_string(nanoseconds);
  }
  out += "}";
  return out;
}

PagePrinter::PagePrinter(std::FILE* out, Format format, SearchKind kind)
    : out_(out), format_(format), kind_(kind) {
  if (format_ == Format::json) {
    const char* search = kind == SearchKind::name      ? "name"
                         : kind == SearchKind::content ? "content"
                                                       : "date";
    std::fprintf(out_, "{\"search\":\"%s\",\"pages\":[", search);
  }
}

// Does nothing when no group is open, so callers need not check first.
void PagePrinter::closegroup() {
  if (ingroup_) std::fputs("]}", out_);
  ingroup_ = false;
}

// The group lies inside the page, so it has to be closed first.
void PagePrinter::closepage() {
  closegroup();
  if (inpage_) std::fputs("]}", out_);
  inpage_ = false;
}

void PagePrinter::pagebegun(ULONG page) {
  if (format_ != Format::json) return;
  // No callback marks the end of a page, so the start of the next one, or finish, closes it.
  closepage();
  std::fprintf(out_, "%s\n{\"page\":%lu,\"groups\":[", anypage_ ? "," : "",
               static_cast<unsigned long>(page));
  anypage_ = inpage_ = true;
  anygroupinpage_ = false;
}

void PagePrinter::recordwritten(ULONG, const PackRec& record, bool startsgroup) {
  if (format_ == Format::text) {
    // anygroup_ is not reset between pages, so a group that opens a new page is also set off by a
    // blank line.
    if (startsgroup && anygroup_) std::fputc('\n', out_);
    anygroup_ = true;
    // As nativeForDisplay gives it, into a buffer kept from one record to the next.
    if (!os2::nativeOfPlatform(record.fpath, native_)) native_ = "(refused path)";
    if (escape_) {
      const std::string shown = terminalText(native_);
      std::fwrite(shown.data(), 1, shown.size(), out_);
    } else {
      std::fwrite(native_.data(), 1, native_.size(), out_);
    }
    std::fputc('\n', out_);
    return;
  }
  const FileFacts facts = factsof(record);
  // After pagebegun no group is open, so the first record of a page opens one even when it is not
  // flagged as a start.
  if (startsgroup || !ingroup_) {
    closegroup();
    std::fprintf(out_, "%s\n {\"files\":[", anygroupinpage_ ? "," : "");
    ingroup_ = anygroupinpage_ = true;
    anyfile_ = false;
  }
  // The path's control characters, NUL included, are escaped by then, so printing the object as a
  // C string does not cut it short.
  std::fprintf(out_, "%s\n  %s", anyfile_ ? "," : "", jsonfile(facts, kind_).c_str());
  anyfile_ = true;
}

void PagePrinter::finish(LONG pagecount) {
  if (format_ == Format::json) {
    // Also works when no page was begun, or when the search stopped inside a group: only what the
    // flags say is open gets closed.
    closepage();
    // The directories searched, so that a program acting on the files can keep to them.
    std::fputs("],\n\"searched\":[", out_);
    for (std::size_t i = 0; i < searched_.size(); ++i)
      std::fprintf(out_, "%s%s", i > 0 ? "," : "", jsonDirectory(searched_[i]).c_str());
    std::fprintf(out_, "],\n\"pagecount\":%ld}\n", static_cast<long>(pagecount));
  }
  std::fflush(out_);
}

std::string jsonDirectory(const std::string& directory) {
  if (isvalidutf8(directory)) return "{\"path\":" + jsonstring(directory) + "}";
  return "{\"path\":" + jsonstring(replaceinvalidutf8(directory)) + ",\"path_base64\":\"" +
         base64(directory) + "\"}";
}

}  // namespace findoutput
