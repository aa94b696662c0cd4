/*
 * Checks the conversions between the program's bytes, numbers and colour indexes and what Qt
 * shows. Expected values are either written out or computed by QLocale itself, and several locales
 * are tried where the format could hide a part of the value. Offsets are checked in both
 * directions, because the shown text and the bytes differ in length.
 */
#include "os2/display/qt/textformat.h"

#include <QDate>

#include <algorithm>
#include <gtest/gtest.h>

#include <string>

namespace os2::display::qt {
namespace {

TEST(TextFormat, BytesThatAreNotUtf8ShowAsReplacementCharacters) {
  const std::string name = std::string("C:\\FOTO\\caf") + '\xE9' + ".jpg";  // Latin-1 e-acute
  QString shown = displayText(name);
  EXPECT_EQ(shown, QStringLiteral("C:\\FOTO\\caf\uFFFD.jpg"));
  // The same name in valid UTF-8: the two bytes C3 A9 decode to one character.
  EXPECT_EQ(displayText("C:\\FOTO\\caf\xC3\xA9.jpg"), QStringLiteral("C:\\FOTO\\caf\u00E9.jpg"));
}

TEST(TextFormat, MnemonicMarkersBecomeQtsAndAmpersandsStayLiteral) {
  EXPECT_EQ(menuText("~Help"), QStringLiteral("&Help"));
  EXPECT_EQ(menuText("Dups_By_Name"), QStringLiteral("Dups_By_Name"));
  // Qt reads a single ampersand as a mnemonic marker, so a literal one is doubled while the tilde
  // turns into a single one.
  EXPECT_EQ(menuText("Save & ~Exit"), QStringLiteral("Save && &Exit"));
}

TEST(TextFormat, TimesKeepTheirSecondsInEveryLocale) {
  for (const char* name : {"C", "en_US", "en_GB", "de_DE", "fr_FR", "ja_JP"}) {
    QString shown = timeText(10, 15, 14, QLocale(QString::fromLatin1(name)));
    EXPECT_TRUE(shown.contains(QStringLiteral("14"))) << name << ": " << shown.toStdString();
    // Two times that differ only in seconds must read differently, so a format that drops them
    // fails.
    EXPECT_NE(shown, timeText(10, 15, 16, QLocale(QString::fromLatin1(name)))) << name;
  }
  EXPECT_EQ(timeText(10, 15, 14, QLocale(QStringLiteral("de_DE"))), QStringLiteral("10:15:14"));
}

TEST(TextFormat, DatesAndSizesFollowTheLocale) {
  QLocale german(QStringLiteral("de_DE"));
  QLocale american(QStringLiteral("en_US"));
  EXPECT_EQ(dateText(24, 12, 2026, german),
            german.toString(QDate(2026, 12, 24), QLocale::ShortFormat));
  EXPECT_EQ(dateText(24, 12, 2026, american),
            american.toString(QDate(2026, 12, 24), QLocale::ShortFormat));
  EXPECT_NE(dateText(24, 12, 2026, german), dateText(24, 12, 2026, american));
  // The largest 32-bit value, which a signed 32-bit conversion would show as -1.
  EXPECT_EQ(sizeText(4294967295ull, american), QStringLiteral("4,294,967,295"));
  EXPECT_EQ(sizeText(0, american), QStringLiteral("0"));
  // Always in numbers, whatever the locale's short form holds.
  for (const char* name : {"C", "en_US", "en_GB", "de_DE", "fr_FR", "ja_JP"}) {
    QString shown = dateText(24, 12, 2026, QLocale(QString::fromLatin1(name)));
    EXPECT_TRUE(shown.contains(QStringLiteral("12")) && shown.contains(QStringLiteral("24")))
        << name;
    EXPECT_FALSE(std::any_of(shown.begin(), shown.end(), [](QChar c) { return c.isLetter(); }))
        << name << ": " << shown.toStdString();
  }
  // The C locale's short form names the month, so the year-month-day form stands in for it.
  EXPECT_EQ(dateText(24, 12, 2026, QLocale::c()), QStringLiteral("2026-12-24"));
  // A date the calendar does not have still shows its numbers.
  EXPECT_EQ(dateText(0, 0, 1980, german), QStringLiteral("1980-00-00"));
}

TEST(TextFormat, OffsetsMapBetweenBytesAndShownCharacters) {
  struct Case {
    std::string bytes;
    long byteOffset;
    int position;
  };
  // In the second case "caf" is three bytes and the accented letter two, so byte 5 is position 4.
  // Each offset lies between characters, which lets the mapping be reversed exactly.
  const Case cases[] = {
      {"C:\\\nD:\\\n", 4, 4},       // ASCII: the same
      {"caf\xC3\xA9\nx", 5, 4},     // after a two-byte character
      {"caf\xC3\xA9\nx", 7, 6},     // the end
      {"a\xE9z", 2, 2},             // an invalid byte counts as one shown character
      {"\xF0\x9F\x98\x80!", 4, 2},  // a character outside the BMP is two UTF-16 units
  };
  for (const Case& c : cases) {
    EXPECT_EQ(positionOfByteOffset(c.bytes, c.byteOffset), c.position) << c.bytes;
    EXPECT_EQ(byteOffsetOfPosition(c.bytes, c.position), c.byteOffset) << c.bytes;
  }
  EXPECT_EQ(positionOfByteOffset("abc", 99), 3);  // clamped to the text
}

TEST(TextFormat, PaletteIndexesGiveTheirColours) {
  EXPECT_EQ(colorOfIndex(-2), QColor(Qt::white));  // CLR_WHITE
  EXPECT_EQ(colorOfIndex(1), QColor(Qt::blue));    // CLR_BLUE
  // An invalid QColor is the answer for "no colour of its own".
  EXPECT_FALSE(colorOfIndex(-3).isValid());        // CLR_DEFAULT keeps the widget's own
}

}  // namespace
}  // namespace os2::display::qt
