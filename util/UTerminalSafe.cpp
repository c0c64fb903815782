/*
 * Copies text one UTF-16 unit at a time, swapping each control for its backslash escape.
 */
#include "util/UTerminalSafe.h"

namespace {

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

QString Escaped(char16_t c) {
    static constexpr char kLetters[] = "abtnvfr";
    // The letters follow code order: 0x0A is index 3, n.
    if (c >= 0x07 && c <= 0x0D)
        return QStringLiteral("\\") + QLatin1Char(kLetters[c - 0x07]);
    QString octal;
    // A C1 control is two UTF-8 bytes, hence two escapes: U+0085 gives \302\205.
    for (const char byte : QString(QChar(c)).toUtf8())
        octal += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
    return octal;
}

} // namespace

QString TerminalSafe(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        if (IsControl(c.unicode()))
            safe += Escaped(c.unicode());
        else
            safe += c;
    }
    return safe;
}
