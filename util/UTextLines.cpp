/*
 * Splits, joins and flattens text at line breaks; splitting forgets which break was used, so
 * joining again yields CR LF throughout.
 */
#include "util/UTextLines.h"

QStringList SplitLines(QStringView text) {
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype start = i;
        while (i < n && text[i] != u'\r' && text[i] != u'\n')
            ++i;
        lines.append(text.mid(start, i - start).toString());
        // CR is tried before LF, so CR LF passes as one break.
        if (i < n && text[i] == u'\r')
            ++i;
        if (i < n && text[i] == u'\n')
            ++i;
    }
    return lines;
}

QString JoinLinesCrLf(const QStringList& lines) {
    QString text;
    qsizetype total = 0;
    for (const QString& line : lines)
        total += line.size() + 2;
    text.reserve(total);
    for (const QString& line : lines) {
        text.append(line);
        text.append(u"\r\n");
    }
    return text;
}

QString OnOneLine(QString text) {
    // Pairs go first, or CR LF would become two spaces.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return text.replace(u'\r', u' ').replace(u'\n', u' ');
}

QString BreaksShown(QString text, QStringView cr, QStringView lf) {
    // The second pass also sees what the first inserted: an LF within cr would become lf.
    return text.replace(u'\r', cr.toString()).replace(u'\n', lf.toString());
}
