// Pixel and dialog-unit geometry on character cells.
//
// The driver tells pm that a cell is kCellWidth x kCellHeight pixels (characterSize), so a
// dialog unit is a quarter of a cell across and an eighth of a cell up, exactly as it is a
// quarter and an eighth of the average character in the Qt driver: a template lays out in
// cells as it does in pixels there, one cell per average character. The cell is small in
// pixels (5 x 10) so that what the program sizes in pixels stays usable in cells: the main
// window's 400 x 400 is 80 columns by 40 lines.
//
// A top-level window's rectangle (pixels, from the desktop's bottom left) is the inside of
// its box: the box adds a border of one cell round it, the top border carrying the title.
// The desktop is the screen, rows x cell height pixels high. A box that would stand past an
// edge of the screen is moved in; one larger than the screen is shrunk to it, and what stands
// in it is scaled with it: a child's pixel rectangle maps onto its parent's cells in
// proportion (x * cells / pixels, rounded down at both edges), so a 434 x 218 dialog-unit
// results dialog fits an 80 x 24 terminal with its buttons on one row. The model keeps the
// sizes the program set; only the picture is scaled.
#pragma once

#include "os2/display/terminal/canvas.h"

namespace os2::display::terminal {

constexpr int kCellWidth = 5;
constexpr int kCellHeight = 10;

struct PixelRect {  // origin bottom left of the parent
  long x = 0, y = 0, cx = 0, cy = 0;
};

// The box (border included) of a top-level window on a screen of cols x rows cells.
CellRect topLevelBox(PixelRect window, int cols, int rows);
// A child's cells in the area that shows its parent's parentCx x parentCy pixels.
CellRect childCells(PixelRect child, long parentCx, long parentCy, CellRect area);

}  // namespace os2::display::terminal
