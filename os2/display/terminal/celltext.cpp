/*
 * Decodes bytes into glyphs for the screen and converts between byte offsets and cell columns.
 * decodeAt is the base of it all: drawing, measuring and stepping through text all go through it,
 * so they agree on where a character begins. A byte that is not part of valid UTF-8 counts as a
 * character of its own, one byte long, which keeps every loop moving forward and lets any input be
 * shown.
 */
#include "os2/display/terminal/celltext.h"

#include <cwchar>

namespace os2::display::terminal {
namespace {

// The defaults describe a bad byte: returning {} makes the caller step over one byte and try again
// at the next.
struct Decoded {
  char32_t c = 0;
  std::size_t length = 1;
  bool valid = false;
};

// One UTF-8 sequence at `at`: overlong forms, surrogates and values past U+10FFFF are not
// UTF-8, so each of their bytes decodes on its own as invalid.
Decoded decodeAt(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t c = 0;
  // The smallest value that needs this length; a lower result is an overlong form. C3 A9 gives (3
  // << 6) | 0x29 = 0xE9, which passes 0x80, while C0 80 gives 0 and is refused.
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text is invalid, and this test also keeps the loop below
  // from reading past the view.
  if (at + length > s.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, length, true};
}

// Invisible characters, among them zero-width and text-direction controls. glyphsOf gives them a
// visible replacement instead of letting them vanish or reorder the line.
bool isFormatCharacter(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || c == 0x061C || c == 0x00AD;
}

}  // namespace

char32_t replacementCharacter(bool unicode) { return unicode ? U'\uFFFD' : U'?'; }

std::vector<Glyph> glyphsOf(std::string_view bytes, bool unicode) {
  std::vector<Glyph> glyphs;
  glyphs.reserve(bytes.size());
  const char32_t replacement = replacementCharacter(unicode);
  for (std::size_t at = 0; at < bytes.size();) {
    Decoded d = decodeAt(bytes, at);
    at += d.length;
    Glyph g;
    // Control characters never reach the terminal as such: a tab becomes one blank, the others the
    // replacement.
    if (!d.valid || d.c < 0x20 || (d.c >= 0x7F && d.c < 0xA0)) {
      g.base = d.valid && d.c == '\t' ? U' ' : replacement;
      glyphs.push_back(g);
      continue;
    }
    if (d.c < 0x80) {
      g.base = d.c;
      glyphs.push_back(g);
      continue;
    }
    // One replacement for each character, not for each byte: C3 A9 shows as a single question
    // mark.
    if (!unicode) {
      g.base = replacement;
      glyphs.push_back(g);
      continue;
    }
    // wcwidth answers according to the process's current locale.
    int width = isFormatCharacter(d.c) ? -1 : ::wcwidth(static_cast<wchar_t>(d.c));
    // A combining mark joins the glyph before it and takes no cell: e followed by U+0301 is one
    // glyph. With nothing before it, it falls through to the replacement below.
    if (width == 0 && !glyphs.empty()) {
      Glyph& previous = glyphs.back();
      if (previous.base != replacement) {
        for (char32_t& mark : previous.marks) {
          if (mark == 0) {
            mark = d.c;
            break;
          }
        }
      }
      continue;  // a mark past the second, or after a replacement, adds nothing to see
    }
    if (width <= 0 || width > 2) {
      g.base = replacement;
    } else {
      g.base = d.c;
      g.width = width;
    }
    glyphs.push_back(g);
  }
  return glyphs;
}

int cellWidth(std::string_view bytes, bool unicode) {
  int width = 0;
  for (const Glyph& g : glyphsOf(bytes, unicode)) width += g.width;
  return width;
}

// A column inside a wide glyph gives that glyph's start: for a one-byte letter and then a wide
// character, columns 1 and 2 both give offset 1. Columns past the text give its size.
std::size_t byteOffsetOfColumn(std::string_view bytes, int column, bool unicode) {
  int cells = 0;
  for (std::size_t at = 0; at < bytes.size(); at = nextCharacter(bytes, at)) {
    int width = cellWidth(bytes.substr(at, nextCharacter(bytes, at) - at), unicode);
    if (cells + width > column) return at;
    cells += width;
  }
  return bytes.size();
}

// The offset should be at a character's start, since each byte of a cut sequence is measured as a
// replacement.
int columnOfByteOffset(std::string_view bytes, std::size_t offset, bool unicode) {
  if (offset > bytes.size()) offset = bytes.size();
  return cellWidth(bytes.substr(0, offset), unicode);
}

std::size_t nextCharacter(std::string_view bytes, std::size_t offset) {
  if (offset >= bytes.size()) return bytes.size();
  return offset + decodeAt(bytes, offset).length;
}

std::size_t previousCharacter(std::string_view bytes, std::size_t offset) {
  if (offset == 0) return 0;
  if (offset > bytes.size()) offset = bytes.size();
  // Back over at most three continuation bytes to a lead that decodes up to here.
  for (std::size_t back = 2; back <= 4 && back <= offset; ++back) {
    // The length must match as well. Going back from the end of C3 A9 61, three bytes back decodes
    // validly but covers only two, so the step is a single byte.
    Decoded d = decodeAt(bytes, offset - back);
    if (d.valid && d.length == back) return offset - back;
  }
  return offset - 1;
}

// The reverse of decodeAt, with no check of the value: 0xE9 becomes C3 A9.
std::string utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace os2::display::terminal
