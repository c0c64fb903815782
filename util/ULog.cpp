/*
 * Adds timestamped entries at the top of a text file. Both forms of make end in AddEntry, which
 * reads the old lines, puts the new one first and hands the whole text over to replace the file.
 * Only the member form passes a size cap.
 */
#include "util/ULog.h"

#include "util/UTextFile.h"
#include "util/UTextLines.h"

#include <QFileInfo>

namespace {

// The first punctuation of a locale's format, or fallback when it has none (as the C locale's
// "d MMM yyyy"): letters are fields, quotes open literals, spaces and digits are not separators.
QChar SeparatorOf(const QString& format, QChar fallback) {
    // The apostrophe counts as punctuation too, but only quotes literals in a format. "dd.MM.yy"
    // gives a full stop.
    for (const QChar c : format)
        if (c.isPunct() && c != u'\'')
            return c;
    return fallback;
}

QString TwoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

TLog::TLog(const QString& filename, qint32 maxFileSize)
    : file_name(filename), max_file_size(maxFileSize) {}

qint64 TLog::FileSize(const QString& fileName) {
    if (fileName.isEmpty())
        return -1;
    const QFileInfo info(fileName);
    if (!info.exists())
        return -1;
    return info.isDir() ? 0 : info.size();
}

void TLog::make(const QString& txt) {
    AddEntry(file_name, txt, max_file_size);
}

void TLog::make(const QString& filename, const QString& txt) {
    AddEntry(filename, txt, std::nullopt);
}

// The locale lends only its separators; the order stays day, month, year. With a full stop and a
// colon, 5 March 2024 at 9:07:03 gives "05.03.2024 09:07:03".
QString TLog::TimeStamp(const QDateTime& when, const QLocale& locale) {
    const QChar dateSeparator = SeparatorOf(locale.dateFormat(QLocale::ShortFormat), u'/');
    const QChar timeSeparator = SeparatorOf(locale.timeFormat(QLocale::ShortFormat), u':');
    const QDate date = when.date();
    const QTime time = when.time();
    return TwoDigits(date.day()) + dateSeparator + TwoDigits(date.month()) + dateSeparator +
           QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) + u' ' +
           TwoDigits(time.hour()) + timeSeparator + TwoDigits(time.minute()) + timeSeparator +
           TwoDigits(time.second());
}

void TLog::AddEntry(const QString& filename, const QString& txt,
                    std::optional<qint64> maxFileSize) {
    const QString entry =
        txt.isEmpty() ? QString()
                      : TimeStamp(QDateTime::currentDateTime(), QLocale::system()) + u'\t' + txt;

    // Stays at its defaults when the old file is not read; otherwise it carries the file's
    // encoding and mark into the rewrite.
    TextFileContent content;
    QStringList lines;
    // The size is tested before the entry is added, so a file can end up above the cap. With a cap
    // of 1000, 999 bytes are kept and 1000 are dropped; a cap of zero or less drops the old lines
    // each time.
    if (QFileInfo(filename).isFile() && (!maxFileSize || FileSize(filename) < *maxFileSize)) {
        content = ReadTextFile(filename);
        lines = SplitLines(content.text);
    }
    lines.prepend(entry);
    ReplaceFileContent(filename,
                       EncodeText(JoinLinesCrLf(lines), content.encoding, content.byteOrderMark));
}
