/*
 * Plain integer arithmetic on rectangles, with no state kept between calls. The conversions change
 * only the vertical origin or the unit. Placement treats each axis alone, and fitting shrinks
 * first so that the move that follows can bring both edges inside. Choosing a screen is one pass
 * that stops early at a centre hit.
 */
#include "os2/display/qt/geometry.h"

#include <algorithm>

namespace os2::display::qt {

// The top edge in PM is y + cy, so y 10 and cy 20 in a parent 100 high give 70.
QtRect toQt(PmRect r, int parentHeight) { return {r.x, parentHeight - (r.y + r.cy), r.cx, r.cy}; }

PmRect toPm(QtRect r, int parentHeight) { return {r.x, parentHeight - (r.y + r.height), r.width, r.height}; }

PmRect dialogUnitsToPixels(PmRect du, DialogBaseUnits u) {
    // The product is widened before the division so it cannot overflow int; the division drops the
    // fraction towards zero.
    auto across = [&](int v) { return static_cast<int>(1LL * v * u.charWidth / 4); };
    auto up = [&](int v) { return static_cast<int>(1LL * v * u.charHeight / 8); };
    return {across(du.x), up(du.y), across(du.cx), up(du.cy)};
}

QtRect keepOnScreen(QtRect w, QtRect area) {
    auto place = [](int pos, int size, int lo, int extent) {
        // The far edge goes first so the near edge wins: in 0 to 100, size 30 at 90 moves to 70,
        // but size 120 ends at 0, not -20.
        if (pos + size > lo + extent) pos = lo + extent - size;
        return std::max(pos, lo);  // a window larger than the area shows its top left
    };
    w.x = place(w.x, w.width, area.x, area.width);
    w.y = place(w.y, w.height, area.y, area.height);
    return w;
}

QtRect fitOnScreen(QtRect w, QtRect area) {
    w.width = std::min(w.width, area.width);
    w.height = std::min(w.height, area.height);
    return keepOnScreen(w, area);
}

int screenOf(QtRect w, const std::vector<QtRect>& screens) {
    auto overlap = [](int pos, int size, int lo, int extent) {
        // Without the floor at zero, two negative overlaps would multiply into a positive area.
        return std::max(0LL, std::min(1LL * pos + size, 1LL * lo + extent) - std::max(pos, lo));
    };
    auto gap = [](int at, int lo, int extent) {  // how far a point lies outside a span
        return at < lo ? 1LL * lo - at : at >= lo + extent ? 1LL * at - (lo + extent - 1) : 0LL;
    };
    const int centreX = static_cast<int>(w.x + w.width / 2LL);
    const int centreY = static_cast<int>(w.y + w.height / 2LL);
    int best = -1;
    long long bestArea = 0;
    long long bestDistance = 0;
    for (int i = 0; i < static_cast<int>(screens.size()); ++i) {
        const QtRect& s = screens[static_cast<std::size_t>(i)];
        if (gap(centreX, s.x, s.width) == 0 && gap(centreY, s.y, s.height) == 0) return i;
        const long long area = overlap(w.x, w.width, s.x, s.width) * overlap(w.y, w.height, s.y, s.height);
        const long long dx = gap(centreX, s.x, s.width), dy = gap(centreY, s.y, s.height);
        const long long distance = dx * dx + dy * dy;
        // Distance counts only while no screen overlaps the window; ties keep the earlier screen.
        if (best < 0 || area > bestArea || (area == bestArea && bestArea == 0 && distance < bestDistance)) {
            best = i;
            bestArea = area;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace os2::display::qt
