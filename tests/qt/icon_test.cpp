// The icon a desktop shows for the installed program is the one its windows show.
#include <QImage>
#include <gtest/gtest.h>

#include "resources/icon.h"

namespace {

// Compares every pixel of the two pictures and stops at the first difference, naming its column
// and row.
TEST(InstalledIcon, ThePngIsTheWindowsIconPixelForPixel) {
  // Both pictures go to the same 32-bit format, so pixel() compares colours and not palette
  // indexes.
  const QImage windows = QImage(zorvakIconXpm).convertToFormat(QImage::Format_ARGB32);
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
      // At alpha 0 the colour cannot be seen and the two formats may keep different values for it.
      if (qAlpha(a) != 0) {
        ASSERT_EQ(a, b) << x << "," << y;
      }
    }
}

}  // namespace
