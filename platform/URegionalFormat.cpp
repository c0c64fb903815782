#include "platform/URegionalFormat.h"

namespace {

bool IsMark(QChar c) {
    // Right-to-left marks and the like sit beside the separator in some locales.
    return !c.isLetterOrNumber() && !c.isSpace() && c.category() != QChar::Other_Format &&
           c != u'\'';
}

// The first mark after the format's first field written with one of fieldLetters, before the
// next field; quoted literals are text, not separators.
QChar SeparatorOf(const QString& format, QStringView fieldLetters, QChar fallback) {
    bool inField = false;
    bool afterField = false;
    bool inQuote = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote)
            continue;
        if (c.isLetter()) {
            if (afterField)
                return fallback;
            inField = inField || fieldLetters.contains(c);
            continue;
        }
        if (inField)
            afterField = true;
        if (afterField && IsMark(c))
            return c;
    }
    return fallback;
}

QString TwoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QChar DateSeparator(const QLocale& locale) {
    return SeparatorOf(locale.dateFormat(QLocale::ShortFormat), u"dMy", u'/');
}

QChar TimeSeparator(const QLocale& locale) {
    return SeparatorOf(locale.timeFormat(QLocale::ShortFormat), u"hH", u':');
}

QString LogTimeStamp(const QLocale& locale, const QDateTime& dateTime) {
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    const QChar ds = DateSeparator(locale);
    const QChar ts = TimeSeparator(locale);
    return TwoDigits(date.day()) + ds + TwoDigits(date.month()) + ds +
           QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) + u' ' +
           TwoDigits(time.hour()) + ts + TwoDigits(time.minute()) + ts + TwoDigits(time.second());
}
