// How the layer's bytes and numbers become text on screen.
//
// The model keeps names as the bytes the file system gave; only the display converts them,
// showing bytes that are not UTF-8 as replacement characters. Numbers, dates and times follow
// the user's locale.
#pragma once

#include <QColor>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <string_view>

namespace os2::display::qt {

QString displayText(std::string_view bytes);

// A PM text with its mnemonic marker (~) turned into Qt's (&); a literal & is doubled.
QString menuText(std::string_view bytes);

QString sizeText(std::uint64_t size, const QLocale& locale);
// day 1-31, month 1-12, full year; an impossible date shows its numbers as they are.
QString dateText(int day, int month, int year, const QLocale& locale);
// Always with seconds: a file stamped 10:15:14 reads 10:15:14 in any locale.
QString timeText(int hours, int minutes, int seconds, const QLocale& locale);

// A colour of PM's default colour table (CLR_WHITE, CLR_BLUE...); CLR_DEFAULT and unknown
// indexes give an invalid colour, which leaves the widget's own.
QColor colorOfIndex(long index);

// Offsets between a byte text and the QString shown for it: the character position in the
// shown text of byte offset `offset`, and back.
int positionOfByteOffset(std::string_view bytes, long offset);
long byteOffsetOfPosition(std::string_view bytes, int position);

}  // namespace os2::display::qt
