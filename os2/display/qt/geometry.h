// Coordinates between PM and Qt.
//
// PM measures from the bottom left (of the desktop, or of a window's parent) upwards; Qt
// measures from the top left downwards. Dialog templates count in dialog units: a quarter of
// the font's average character width across, an eighth of its character height up.
#pragma once

#include <vector>

namespace os2::display::qt {

struct PmRect {  // a PM window rectangle: origin bottom left, in pixels
    int x = 0, y = 0, cx = 0, cy = 0;
};

struct QtRect {  // the same rectangle from the top left of the parent
    int x = 0, y = 0, width = 0, height = 0;
};

struct DialogBaseUnits {  // the font's average character width and its character height
    int charWidth = 0;
    int charHeight = 0;
};

// A rectangle in a parent of the given height, turned to measure from the top.
QtRect toQt(PmRect r, int parentHeight);
// The inverse: a rectangle measured from the top of its parent, turned to PM's bottom left.
PmRect toPm(QtRect r, int parentHeight);

// Dialog units to pixels as PM does: x * charWidth / 4, y * charHeight / 8, in integers.
PmRect dialogUnitsToPixels(PmRect dialogUnits, DialogBaseUnits units);

// Moves a top-level rectangle (top-left coordinates) so that as much of it as fits lies inside
// the area: a window placed below the screen's edge still shows its title bar and buttons.
QtRect keepOnScreen(QtRect window, QtRect area);
// The same for a window whose size may change: one larger than the area is first made as
// large as the area, so that it stands on the screen whole.
QtRect fitOnScreen(QtRect window, QtRect area);

// Which of the screens (top-left coordinates of the whole desktop) a window is on: the one
// that holds its centre, else the one it overlaps most, else the one nearest to it; -1 when
// there are none.
int screenOf(QtRect window, const std::vector<QtRect>& screens);

}  // namespace os2::display::qt
