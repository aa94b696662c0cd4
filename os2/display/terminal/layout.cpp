/*
 * Turns pixel rectangles, whose y counts up from the bottom, into cell rectangles, whose y counts
 * down from the top: top-level windows by the fixed cell size, children in proportion to their
 * parent's area.
 */
#include "os2/display/terminal/layout.h"

#include <algorithm>

namespace os2::display::terminal {
namespace {

long ceilDiv(long a, long b) { return a <= 0 ? 0 : (a + b - 1) / b; }
// Rounds down below zero too: floorDiv(-1, 8) is -1, not 0.
long floorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

CellRect topLevelBox(PixelRect window, int cols, int rows) {
  int w = static_cast<int>(std::min<long>(ceilDiv(window.cx, kCellWidth) + 2, cols));
  int h = static_cast<int>(std::min<long>(ceilDiv(window.cy, kCellHeight) + 2, rows));
  // The minimum yields to a smaller screen, keeping the clamp ranges below valid.
  w = std::max(w, std::min(cols, 12));
  h = std::max(h, std::min(rows, 3));
  long desktopHeight = static_cast<long>(rows) * kCellHeight;
  long left = floorDiv(window.x, kCellWidth) - 1;
  long top = floorDiv(desktopHeight - (window.y + window.cy), kCellHeight) - 1;
  left = std::clamp<long>(left, 0, cols - w);
  top = std::clamp<long>(top, 0, rows - h);
  return {static_cast<int>(left), static_cast<int>(top), w, h};
}

CellRect childCells(PixelRect child, long parentCx, long parentCy, CellRect area) {
  if (parentCx <= 0 || parentCy <= 0) return {area.x, area.y, 0, 0};
  // Edges are scaled, not sizes, so neighbours meet: at 100 pixels over 10 cells, pixel 35 ends
  // one child and starts the next at cell 3.
  auto across = [&](long px) { return floorDiv(px * area.w, parentCx); };
  auto down = [&](long px) { return floorDiv((parentCy - px) * area.h, parentCy); };
  long left = across(child.x);
  long right = across(child.x + child.cx);
  long top = down(child.y + child.cy);
  long bottom = down(child.y);
  if (child.cx > 0 && right <= left) right = left + 1;
  if (child.cy > 0 && bottom <= top) bottom = top + 1;
  return {area.x + static_cast<int>(left), area.y + static_cast<int>(top),
          static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

}  // namespace os2::display::terminal
