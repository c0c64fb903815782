#pragma once

#include <QChar>
#include <QDateTime>
#include <QLocale>
#include <QString>

// The date and time separators of the user's regional settings, read off the locale's short
// formats: the first mark between the first two fields. "/" and ":" when a format has none.
QChar DateSeparator(const QLocale& locale);
QChar TimeSeparator(const QLocale& locale);

// The window log's time stamp: day/month/four-digit year hours:minutes:seconds, every field with
// leading zeros, hours 00 to 23, with the locale's separators in place of "/" and ":".
QString LogTimeStamp(const QLocale& locale, const QDateTime& dateTime);
