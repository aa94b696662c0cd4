/*
 * Keeps a grid of cells, stored row by row, that drawing calls overwrite in order, so a later call
 * covers an earlier one. Cell access checks no bounds; the drawing methods first cut their area to
 * the grid, and that keeps the indexes valid. A double-width glyph takes two cells, the right one
 * with width 0, and glyph writers call breakWide before each write so that no half outlives its
 * partner.
 */
#include "os2/display/terminal/canvas.h"

#include <algorithm>

namespace os2::display::terminal {

// Rectangles that don't meet give size 0, not a negative one: columns 0-4 against 8-9 give left 8,
// r 5, width max(0, -3) = 0.
CellRect CellRect::intersected(const CellRect& o) const {
  int left = std::max(x, o.x);
  int top = std::max(y, o.y);
  int r = std::min(right(), o.right());
  int b = std::min(bottom(), o.bottom());
  return {left, top, std::max(0, r - left), std::max(0, b - top)};
}

Canvas::Canvas(int cols, int rows, bool unicode)
    : cols_(std::max(cols, 1)),
      rows_(std::max(rows, 1)),
      unicode_(unicode),
      cells_(static_cast<std::size_t>(cols_ * rows_)) {}

// The position must lie on the grid. With a wide glyph in columns 4 and 5, writing column 5 blanks
// 4, and writing column 4 blanks 5.
void Canvas::breakWide(int x, int y) {
  Cell& c = cell(x, y);
  if (c.glyph.width == 0 && x > 0) {
    cell(x - 1, y).glyph = Glyph{};
  } else if (c.glyph.width == 2 && x + 1 < cols_) {
    cell(x + 1, y).glyph = Glyph{};
  }
}

void Canvas::fill(CellRect area, Paint paint, char32_t c) {
  area = area.intersected(whole());
  for (int y = area.y; y < area.bottom(); ++y) {
    for (int x = area.x; x < area.right(); ++x) {
      breakWide(x, y);
      cell(x, y) = Cell{Glyph{c, {0, 0}, 1}, paint};
    }
  }
}

void Canvas::put(int x, int y, char32_t c, Paint paint, CellRect clip) {
  clip = clip.intersected(whole());
  if (!clip.contains(x, y)) return;
  breakWide(x, y);
  cell(x, y) = Cell{Glyph{c, {0, 0}, 1}, paint};
}

int Canvas::text(int x, int y, std::string_view bytes, Paint paint, CellRect clip) {
  clip = clip.intersected(whole());
  if (y < clip.y || y >= clip.bottom()) return 0;
  int start = x;
  for (const Glyph& g : glyphsOf(bytes, unicode_)) {
    if (x >= clip.right()) break;
    // Glyphs wholly left of the clip still advance x, so text that starts off the left edge stays
    // aligned.
    if (x + g.width <= clip.x) {
      x += g.width;
      continue;
    }
    if (x < clip.x || x + g.width > clip.right()) {
      // Half of a double-width glyph falls outside: blanks where the visible half would be.
      for (int i = 0; i < g.width; ++i) put(x + i, y, U' ', paint, clip);
      x += g.width;
      continue;
    }
    breakWide(x, y);
    cell(x, y) = Cell{g, paint};
    if (g.width == 2) {
      // Must follow the write at x: a wide glyph starting at x + 1 would otherwise leave its right
      // half at x + 2.
      breakWide(x + 1, y);
      cell(x + 1, y) = Cell{Glyph{U' ', {0, 0}, 0}, paint};
    }
    x += g.width;
  }
  // Columns skipped at the left count too: five ASCII letters from x = -2 in a clip starting at 0
  // return 5.
  return std::min(x, clip.right()) - start;
}

void Canvas::frame(CellRect box, Paint paint) {
  if (box.w < 2 || box.h < 2) return;
  CellRect clip = whole();
  for (int x = box.x + 1; x < box.right() - 1; ++x) {
    put(x, box.y, line::kHorizontal, paint, clip);
    put(x, box.bottom() - 1, line::kHorizontal, paint, clip);
  }
  for (int y = box.y + 1; y < box.bottom() - 1; ++y) {
    put(box.x, y, line::kVertical, paint, clip);
    put(box.right() - 1, y, line::kVertical, paint, clip);
  }
  // The edges above leave the corners out, so a 2 by 2 box consists of these four cells alone.
  put(box.x, box.y, line::kTopLeft, paint, clip);
  put(box.right() - 1, box.y, line::kTopRight, paint, clip);
  put(box.x, box.bottom() - 1, line::kBottomLeft, paint, clip);
  put(box.right() - 1, box.bottom() - 1, line::kBottomRight, paint, clip);
}

void Canvas::repaint(CellRect area, Paint paint) {
  area = area.intersected(whole());
  for (int y = area.y; y < area.bottom(); ++y)
    for (int x = area.x; x < area.right(); ++x) cell(x, y).paint = paint;
}

void Canvas::addAttributes(CellRect area, unsigned char attributes) {
  area = area.intersected(whole());
  for (int y = area.y; y < area.bottom(); ++y)
    for (int x = area.x; x < area.right(); ++x) cell(x, y).paint.attributes |= attributes;
}

std::string Canvas::rowText(int y) const {
  std::string out;
  if (y < 0 || y >= rows_) return out;
  for (int x = 0; x < cols_; ++x) {
    const Cell& c = at(x, y);
    // The wide glyph to the left has already been added and stands for both cells.
    if (c.glyph.width == 0) continue;
    out += utf8Of(c.glyph.base);
    for (char32_t mark : c.glyph.marks)
      if (mark) out += utf8Of(mark);
  }
  return out;
}

}  // namespace os2::display::terminal
