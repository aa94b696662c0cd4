// How the layer's bytes become character cells of a text terminal.
//
// The model keeps names as the bytes the file system gave. Here they become glyphs: UTF-8 is
// decoded, a double-width character (wcwidth 2) takes two cells, combining marks ride on the
// glyph before them. Whatever the terminal could take as a command never reaches it: a byte
// that is not UTF-8, a control character (C0, DEL, C1), a bidirectional or other format
// character and an unassigned code point each show as one visible replacement character.
// With a terminal that is not UTF-8 every non-ASCII character shows as '?'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os2::display::terminal {

struct Glyph {
  char32_t base = U' ';
  char32_t marks[2] = {0, 0};  // combining marks shown with the base, 0 when unused
  int width = 1;               // cells: 1 or 2
};

// The replacement shown for what cannot be shown as it stands.
char32_t replacementCharacter(bool unicode);

std::vector<Glyph> glyphsOf(std::string_view bytes, bool unicode);
// The cells the text takes.
int cellWidth(std::string_view bytes, bool unicode);
// The byte offset of the glyph that covers cell `column` (the end when the text is shorter),
// and the cell at which the glyph beginning at byte `offset` stands.
std::size_t byteOffsetOfColumn(std::string_view bytes, int column, bool unicode);
int columnOfByteOffset(std::string_view bytes, std::size_t offset, bool unicode);
// The byte offset of the character after (or before) the one at `offset`.
std::size_t nextCharacter(std::string_view bytes, std::size_t offset);
std::size_t previousCharacter(std::string_view bytes, std::size_t offset);

// A code point as UTF-8 (for the tests and for typed text).
std::string utf8Of(char32_t c);

}  // namespace os2::display::terminal
