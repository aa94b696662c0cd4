#include "os2/display/qt/geometry.h"

#include <vector>

#include <gtest/gtest.h>

namespace os2::display::qt {
namespace {

TEST(Geometry, BottomLeftOriginTurnsIntoTopLeftAndBack) {
  struct Case {
    PmRect pm;
    int parentHeight;
    QtRect qt;
  };
  const Case cases[] = {
      {{10, 10, 400, 400}, 768, {10, 358, 400, 400}},   // the main window on a 768-line screen
      {{0, 0, 300, 200}, 200, {0, 0, 300, 200}},        // a pane filling its parent
      {{4, 2, 66, 14}, 218, {4, 202, 66, 14}},          // a button at the bottom of a dialog
      {{17, -83, 434, 218}, 600, {17, 465, 434, 218}},  // partly below the screen
  };
  for (const Case& c : cases) {
    QtRect q = toQt(c.pm, c.parentHeight);
    EXPECT_EQ(q.x, c.qt.x);
    EXPECT_EQ(q.y, c.qt.y);
    EXPECT_EQ(q.width, c.qt.width);
    EXPECT_EQ(q.height, c.qt.height);
    PmRect back = toPm(q, c.parentHeight);
    EXPECT_EQ(back.x, c.pm.x);
    EXPECT_EQ(back.y, c.pm.y);
    EXPECT_EQ(back.cx, c.pm.cx);
    EXPECT_EQ(back.cy, c.pm.cy);
  }
}

TEST(Geometry, DialogUnitsUseAQuarterOfTheWidthAndAnEighthOfTheHeight) {
  struct Case {
    PmRect du;
    DialogBaseUnits units;
    PmRect px;
  };
  const Case cases[] = {
      {{58, 59, 222, 73}, {8, 16}, {116, 118, 444, 146}},  // the Options frame
      {{16, 7, 40, 14}, {7, 17}, {28, 14, 70, 29}},        // 7/4 and 17/8 round down
      {{17, -83, 434, 218}, {6, 15}, {25, -155, 651, 408}},
  };
  for (const Case& c : cases) {
    PmRect px = dialogUnitsToPixels(c.du, c.units);
    EXPECT_EQ(px.x, c.px.x);
    EXPECT_EQ(px.y, c.px.y);
    EXPECT_EQ(px.cx, c.px.cx);
    EXPECT_EQ(px.cy, c.px.cy);
  }
}

TEST(Geometry, AWindowPastTheScreenEdgeIsBroughtBackWhole) {
  const QtRect screen{0, 0, 1024, 768};
  struct Case {
    QtRect window;
    QtRect placed;
  };
  const Case cases[] = {
      {{10, 358, 400, 400}, {10, 358, 400, 400}},    // inside: unchanged
      {{17, 500, 760, 436}, {17, 332, 760, 436}},    // below the bottom edge: moved up
      {{900, 100, 300, 200}, {724, 100, 300, 200}},  // past the right edge: moved left
      {{-50, -20, 300, 200}, {0, 0, 300, 200}},      // above and left: moved in
      {{30, 30, 2000, 1000}, {0, 0, 2000, 1000}},    // larger than the screen: top left shows
  };
  for (const Case& c : cases) {
    QtRect r = keepOnScreen(c.window, screen);
    EXPECT_EQ(r.x, c.placed.x);
    EXPECT_EQ(r.y, c.placed.y);
    EXPECT_EQ(r.width, c.placed.width);
    EXPECT_EQ(r.height, c.placed.height);
  }
}

TEST(Geometry, AWindowThatMayResizeIsMadeToFitAScreenSmallerThanIt) {
  const QtRect screen{0, 24, 1024, 744};  // a panel along the top
  struct Case {
    QtRect window;
    QtRect placed;
  };
  const Case cases[] = {
      {{30, 30, 400, 400}, {30, 30, 400, 400}},      // fits: unchanged
      {{30, 30, 2000, 1000}, {0, 24, 1024, 744}},    // larger both ways: the whole area
      {{500, 100, 1500, 300}, {0, 100, 1024, 300}},  // wider only: as wide, moved in
  };
  for (const Case& c : cases) {
    QtRect r = fitOnScreen(c.window, screen);
    EXPECT_EQ(r.x, c.placed.x);
    EXPECT_EQ(r.y, c.placed.y);
    EXPECT_EQ(r.width, c.placed.width);
    EXPECT_EQ(r.height, c.placed.height);
  }
}

TEST(Geometry, AWindowIsOnTheScreenOfItsCentreElseTheOneItOverlapsMostElseTheNearest) {
  const std::vector<QtRect> screens = {{0, 0, 800, 600}, {800, 0, 1024, 768}};
  struct Case {
    QtRect window;
    int screen;
  };
  const Case cases[] = {
      {{10, 10, 400, 300}, 0},      {{700, 10, 400, 300}, 1},  // its centre on the second
      {{500, 10, 400, 300}, 0},      // its centre on the first, though it reaches the second
      {{1700, 650, 400, 300}, 1},    // centre past the bottom right: overlaps the second only
      {{5000, -3000, 400, 400}, 1},  // overlaps none: the nearest
      {{-5000, 100, 400, 400}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(screenOf(c.window, screens), c.screen) << c.window.x;
  EXPECT_EQ(screenOf({0, 0, 10, 10}, {}), -1);
}

}  // namespace
}  // namespace os2::display::qt
