/*
 * Converts rectangles by value in pure integer arithmetic: flipping the vertical origin, scaling
 * dialog units, clamping to an area.
 */
#include "os2/display/qt/geometry.h"

#include <algorithm>

namespace os2::display::qt {

// In a parent 100 high, y 10 and cy 20 give top 70.
QtRect toQt(PmRect r, int parentHeight) { return {r.x, parentHeight - (r.y + r.cy), r.cx, r.cy}; }

PmRect toPm(QtRect r, int parentHeight) { return {r.x, parentHeight - (r.y + r.height), r.width, r.height}; }

PmRect dialogUnitsToPixels(PmRect du, DialogBaseUnits u) {
    // 1LL widens the product before it can overflow int; division truncates, so 5 units at
    // charWidth 7 give 8.
    auto across = [&](int v) { return static_cast<int>(1LL * v * u.charWidth / 4); };
    auto up = [&](int v) { return static_cast<int>(1LL * v * u.charHeight / 8); };
    return {across(du.x), up(du.y), across(du.cx), up(du.cy)};
}

QtRect keepOnScreen(QtRect w, QtRect area) {
    auto place = [](int pos, int size, int lo, int extent) {
        // Far edge first: position 90, size 30 within 0 to 100 becomes 70.
        if (pos + size > lo + extent) pos = lo + extent - size;
        return std::max(pos, lo);  // a window larger than the area shows its top left
    };
    w.x = place(w.x, w.width, area.x, area.width);
    w.y = place(w.y, w.height, area.y, area.height);
    return w;
}

}  // namespace os2::display::qt
