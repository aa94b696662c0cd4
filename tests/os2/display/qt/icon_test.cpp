// The icon a desktop shows for the installed program is the one its windows show.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "resources/icon.h"

namespace {

TEST(InstalledIcon, ThePngIsTheWindowsIconPixelForPixel) {
  const QImage windows = QImage(kZorvakIconXpm).convertToFormat(QImage::Format_ARGB32);
  const QImage installed = QImage(QStringLiteral(ZORVAK_SOURCE_DIR "/resources/zorvak.png"))
                               .convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(windows.isNull());
  ASSERT_FALSE(installed.isNull());
  ASSERT_EQ(installed.size(), windows.size());
  for (int y = 0; y < windows.height(); ++y)
    for (int x = 0; x < windows.width(); ++x) {
      const QRgb a = windows.pixel(x, y);
      const QRgb b = installed.pixel(x, y);
      ASSERT_EQ(qAlpha(a), qAlpha(b)) << x << "," << y;
      if (qAlpha(a) != 0) {
        ASSERT_EQ(a, b) << x << "," << y;
      }
    }
}

// The scalable icon's shapes, read back: each a polygon (a rect as its four corners) and its
// fill, in drawing order.
struct Shape {
  std::vector<QPointF> corners;
  QRgb fill;
};

std::vector<Shape> shapesOf(const std::string& svg) {
  std::vector<Shape> shapes;
  const std::regex element(R"(<(rect|polygon) ([^>]*)/>)");
  const std::regex attribute(R"re((\w+)="([^"]*)")re");
  for (std::sregex_iterator it(svg.begin(), svg.end(), element), end; it != end; ++it) {
    std::map<std::string, std::string> values;
    const std::string attributes = (*it)[2];
    for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute); a != end; ++a)
      values[(*a)[1]] = (*a)[2];
    Shape shape{{}, QColor(QString::fromStdString(values["fill"])).rgb()};
    if ((*it)[1] == "rect") {
      const double x = std::stod(values["x"]), y = std::stod(values["y"]);
      const double w = std::stod(values["width"]), h = std::stod(values["height"]);
      shape.corners = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    } else {
      std::istringstream points(values["points"]);
      double x = 0, y = 0;
      char comma = 0;
      while (points >> x >> comma >> y) shape.corners.emplace_back(x, y);
    }
    shapes.push_back(shape);
  }
  return shapes;
}

bool covers(const Shape& shape, QPointF point) {
  bool inside = false;  // even-odd: a ray to the left crosses the outline an odd number of times
  const auto& c = shape.corners;
  for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++)
    if ((c[i].y() > point.y()) != (c[j].y() > point.y()) &&
        point.x() <
            c[i].x() + (point.y() - c[i].y()) * (c[j].x() - c[i].x()) / (c[j].y() - c[i].y()))
      inside = !inside;
  return inside;
}

// The icon a desktop scales to any size draws the windows' icon: at the centre of each of
// its pixels, the last shape drawn there has that pixel's colour, and no shape covers a
// transparent one.
TEST(InstalledIcon, TheScalableIconDrawsTheWindowsIcon) {
  const QImage windows = QImage(kZorvakIconXpm).convertToFormat(QImage::Format_ARGB32);
  std::ifstream file(ZORVAK_SOURCE_DIR "/resources/zorvak.svg");
  const std::string svg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_NE(svg.find("viewBox=\"0 0 32 32\""), std::string::npos);
  const std::vector<Shape> shapes = shapesOf(svg);
  ASSERT_FALSE(shapes.empty());
  for (int y = 0; y < windows.height(); ++y)
    for (int x = 0; x < windows.width(); ++x) {
      const Shape* top = nullptr;
      for (const Shape& shape : shapes)
        if (covers(shape, QPointF(x + 0.5, y + 0.5))) top = &shape;
      const QRgb pixel = windows.pixel(x, y);
      if (qAlpha(pixel) == 0) {
        EXPECT_EQ(top, nullptr) << x << "," << y;
      } else {
        ASSERT_NE(top, nullptr) << x << "," << y;
        EXPECT_EQ(top->fill, pixel) << x << "," << y;
      }
    }
}

}  // namespace
