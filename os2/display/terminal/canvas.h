// A screenful of character cells that the windows are drawn into before the terminal gets
// them: the driver paints a whole frame here, then hands the cells to ncurses, which sends
// only what changed. Tests read the same cells back as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os2/display/terminal/celltext.h"

namespace os2::display::terminal {

// Colours as the terminal numbers its first eight; Default leaves the terminal's own.
enum class Colour : signed char {
  defaultColour = -1,
  black = 0,
  red,
  green,
  yellow,
  blue,
  magenta,
  cyan,
  white
};

enum Attribute : unsigned char {
  bold = 1u << 0,
  reverse = 1u << 1,
  underline = 1u << 2,
  shade = 1u << 3,  // a shaded row: a background colour, or bold where there is no colour
};

struct Paint {
  Colour fg = Colour::defaultColour;
  Colour bg = Colour::defaultColour;
  unsigned char attributes = 0;
  bool operator==(const Paint&) const = default;
};

struct Cell {
  Glyph glyph;  // width 0: the right half of the double-width glyph to its left
  Paint paint;
};

// A rectangle of cells from the screen's top left.
struct CellRect {
  int x = 0, y = 0, w = 0, h = 0;
  int right() const { return x + w; }
  int bottom() const { return y + h; }
  bool contains(int cx, int cy) const {
    return cx >= x && cx < right() && cy >= y && cy < bottom();
  }
  bool empty() const { return w <= 0 || h <= 0; }
  CellRect intersected(const CellRect& other) const;
  CellRect inset(int by) const { return {x + by, y + by, w - 2 * by, h - 2 * by}; }
};

// Lines of boxes; shown as the terminal's line drawing set where it is not UTF-8.
namespace line {
constexpr char32_t kHorizontal = U'\u2500';
constexpr char32_t kVertical = U'\u2502';
constexpr char32_t kTopLeft = U'\u250C';
constexpr char32_t kTopRight = U'\u2510';
constexpr char32_t kBottomLeft = U'\u2514';
constexpr char32_t kBottomRight = U'\u2518';
constexpr char32_t kBlock = U'\u2588';
constexpr char32_t kShade = U'\u2592';
}  // namespace line

class Canvas {
 public:
  Canvas(int cols, int rows, bool unicode);

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  bool unicode() const { return unicode_; }

  void fill(CellRect area, Paint paint, char32_t c = U' ');
  // Writes the text from (x, y), within clip; returns the cells written. A double-width glyph
  // that would straddle the clip's edge shows as a blank.
  int text(int x, int y, std::string_view bytes, Paint paint, CellRect clip);
  void put(int x, int y, char32_t c, Paint paint, CellRect clip);
  void frame(CellRect box, Paint paint);
  // Paints over what is drawn there, keeping the glyphs.
  void repaint(CellRect area, Paint paint);
  void addAttributes(CellRect area, unsigned char attributes);

  const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * cols_ + x)]; }
  // One row as UTF-8 text, trailing blanks kept.
  std::string rowText(int y) const;
  CellRect whole() const { return {0, 0, cols_, rows_}; }

 private:
  Cell& cell(int x, int y) { return cells_[static_cast<std::size_t>(y * cols_ + x)]; }
  // Before a cell is overwritten: a double-width glyph it half covers becomes a blank.
  void breakWide(int x, int y);

  int cols_;
  int rows_;
  bool unicode_;
  std::vector<Cell> cells_;
};

}  // namespace os2::display::terminal
