// Dialog-unit and pixel geometry on character cells.
#include <gtest/gtest.h>

#include "os2/display/terminal/layout.h"

namespace {

using namespace os2::display::terminal;

// Dialog units to pixels as pm does it with the driver's cell: x * width / 4, y * height / 8.
PixelRect fromDialogUnits(long x, long y, long cx, long cy) {
  return {x * kCellWidth / 4, y * kCellHeight / 8, cx * kCellWidth / 4, cy * kCellHeight / 8};
}

TEST(TerminalLayout, TheResultsDialogFitsEightyByTwentyFourWithItsButtonsApartOnOneRow) {
  for (auto [cols, rows] : {std::pair{80, 24}, std::pair{120, 40}}) {
    SCOPED_TRACE(cols);
    PixelRect dialog = fromDialogUnits(17, -83, 434, 218);
    CellRect box = topLevelBox(dialog, cols, rows);
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.right(), cols);
    EXPECT_LE(box.bottom(), rows);
    CellRect inside = box.inset(1);
    // Next Group, Prev Group, Delete, Done, Help with their labels as drawn ("[ text ]").
    struct Button {
      long x, cx;
      int label;
    };
    const Button buttons[] = {
        {4, 66, 14}, {105, 64, 14}, {201, 40, 10}, {298, 40, 8}, {385, 40, 8}};
    int previousEnd = inside.x;
    int row = -1;
    for (const Button& b : buttons) {
      CellRect cells = childCells(fromDialogUnits(b.x, 2, b.cx, 14), dialog.cx, dialog.cy, inside);
      int labelX = cells.x + std::max(0, (cells.w - b.label) / 2);
      EXPECT_GE(labelX, previousEnd) << "overlaps the button before it";
      previousEnd = labelX + b.label;
      if (row >= 0) {
        EXPECT_EQ(cells.y, row);
      }
      row = cells.y;
      EXPECT_EQ(cells.h, 1);
    }
    EXPECT_LE(previousEnd, inside.right());
    CellRect container = childCells(fromDialogUnits(0, 18, 434, 200), dialog.cx, dialog.cy, inside);
    EXPECT_LT(container.bottom(), row + 1) << "the list runs into the buttons";
    EXPECT_GE(container.h, rows / 2);
  }
}

TEST(TerminalLayout, AWindowPastAnEdgeMovesBackOntoTheScreen) {
  struct Case {
    PixelRect window;
    int cols, rows;
  };
  const Case cases[] = {
      {{10, 10, 400, 400}, 80, 24},      // taller than the screen: shrunk, top line shown
      {{600, 0, 200, 100}, 80, 24},      // right of the screen
      {{-300, -200, 200, 100}, 80, 24},  // below and left of the origin
      {{10, 10, 400, 400}, 120, 40},
  };
  for (const Case& c : cases) {
    CellRect box = topLevelBox(c.window, c.cols, c.rows);
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.right(), c.cols);
    EXPECT_LE(box.bottom(), c.rows);
  }
  // The main window's 400 x 400 pixels: 80 columns inside its border where there is room.
  EXPECT_EQ(topLevelBox({10, 10, 400, 400}, 120, 50).w, 82);
}

TEST(TerminalLayout, ChildrenScaleWithTheirParent) {
  CellRect area{10, 5, 40, 10};
  EXPECT_EQ(childCells({0, 0, 200, 100}, 200, 100, area).w, 40);
  CellRect top = childCells({0, 90, 200, 10}, 200, 100, area);
  EXPECT_EQ(top.y, 5);  // bottom-left origin: the highest child stands on the first row
  EXPECT_EQ(top.h, 1);
  CellRect thin = childCells({100, 0, 1, 1}, 200, 100, area);  // never less than one cell
  EXPECT_EQ(thin.w, 1);
  EXPECT_EQ(thin.h, 1);
}

}  // namespace
