#include "os2/display/qt/textformat.h"

#include <QDate>
#include <QTime>

#include <algorithm>

namespace os2::display::qt {

QString displayText(std::string_view bytes) {
    // fromUtf8 replaces every byte sequence that is not UTF-8 with U+FFFD.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString menuText(std::string_view bytes) {
    QString text = displayText(bytes);
    QString out;
    out.reserve(text.size() + 1);
    for (QChar c : text) {
        if (c == u'&')
            out += QStringLiteral("&&");
        else if (c == u'~')
            out += u'&';
        else
            out += c;
    }
    return out;
}

QString sizeText(std::uint64_t size, const QLocale& locale) { return locale.toString(static_cast<qulonglong>(size)); }

QString dateText(int day, int month, int year, const QLocale& locale) {
    QDate date(year, month, day);
    if (!date.isValid())
        return QStringLiteral("%1-%2-%3")
            .arg(year, 4, 10, QChar(u'0'))
            .arg(month, 2, 10, QChar(u'0'))
            .arg(day, 2, 10, QChar(u'0'));
    // The locale's short form, in numbers: a form that names the month or the weekday (the C
    // locale's "24 Dec 2026") is a long text in a narrow column, so the numbers stand alone.
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (format.contains(QStringLiteral("MMM")) || format.contains(QStringLiteral("ddd")))
        format = QStringLiteral("yyyy-MM-dd");
    return locale.toString(date, format);
}

QString timeText(int hours, int minutes, int seconds, const QLocale& locale) {
    QTime time(hours, minutes, seconds);
    if (!time.isValid())
        return QStringLiteral("%1:%2:%3")
            .arg(hours, 2, 10, QChar(u'0'))
            .arg(minutes, 2, 10, QChar(u'0'))
            .arg(seconds, 2, 10, QChar(u'0'));
    // The locale's short form, which often lacks the seconds: they follow the minutes with the
    // separator the minutes follow. A form with no minutes to follow takes the long form
    // without the time zone, which means nothing for a file stamp.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (!format.contains(u's')) {
        const qsizetype minutes = format.indexOf(QStringLiteral("mm"));
        if (minutes > 0 && !format[minutes - 1].isLetter()) {
            format.insert(minutes + 2, format[minutes - 1] + QStringLiteral("ss"));
        } else {
            format = locale.timeFormat(QLocale::LongFormat);
            format.remove(u't');
        }
    }
    return locale.toString(time, format.trimmed());
}

QColor colorOfIndex(long index) {
    switch (index) {
    case -2: return QColor(255, 255, 255);  // CLR_WHITE
    case -1: return QColor(0, 0, 0);        // CLR_BLACK
    case 0: return QColor(255, 255, 255);   // CLR_BACKGROUND
    case 1: return QColor(0, 0, 255);       // CLR_BLUE
    case 2: return QColor(255, 0, 0);
    case 3: return QColor(255, 0, 255);
    case 4: return QColor(0, 255, 0);
    case 5: return QColor(0, 255, 255);
    case 6: return QColor(255, 255, 0);
    case 7: return QColor(0, 0, 0);
    case 8: return QColor(128, 128, 128);
    case 9: return QColor(0, 0, 128);
    case 10: return QColor(128, 0, 0);
    case 11: return QColor(128, 0, 128);
    case 12: return QColor(0, 128, 0);
    case 13: return QColor(0, 128, 128);
    case 14: return QColor(128, 128, 0);
    case 15: return QColor(204, 204, 204);  // CLR_PALEGRAY
    default: return {};
    }
}

namespace {
// Length in UTF-16 units of the text the first `count` bytes show as.
int shownLength(std::string_view bytes, std::size_t count) {
    return static_cast<int>(displayText(bytes.substr(0, count)).size());
}
}  // namespace

int positionOfByteOffset(std::string_view bytes, long offset) {
    auto count = static_cast<std::size_t>(std::clamp<long>(offset, 0, static_cast<long>(bytes.size())));
    return shownLength(bytes, count);
}

long byteOffsetOfPosition(std::string_view bytes, int position) {
    // The shown length grows with the byte count; find the first byte count that reaches
    // the position. Plain ASCII (the common case) is answered at once.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::clamp<long>(position, 0, static_cast<long>(bytes.size()));
    std::size_t lo = 0, hi = bytes.size();
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (shownLength(bytes, mid) < position)
            lo = mid + 1;
        else
            hi = mid;
    }
    // A prefix cut inside a character already shows a replacement for it: the offset that
    // stands for the position is past the whole character.
    while (lo < bytes.size() && (static_cast<unsigned char>(bytes[lo]) & 0xC0) == 0x80) ++lo;
    return static_cast<long>(lo);
}

}  // namespace os2::display::qt
