#include "client/UWireFormat.h"

#include <algorithm>

namespace WireFormat {

QByteArray TextLine(const QString& text) {
    QByteArray line;
    line.reserve(text.size() + 2);
    AppendTextLine(line, text);
    return line;
}

void AppendTextLine(QByteArray& bytes, const QString& text) {
    const qsizetype at = bytes.size();
    bytes.resize(at + text.size() + 2);
    char* out = bytes.data() + at;
    for (const QChar unit : text) {
        const char16_t u = unit.unicode();
        *out++ = u < 0x80 ? char(u) : '?';
    }
    *out++ = '\r';
    *out = '\n';
}

bool FitsOnOneLine(const QString& text) {
    return !text.contains(u'\r') && !text.contains(u'\n');
}

QString AsSent(const QString& text) {
    QString sent = text;
    for (QChar& unit : sent) {
        if (unit.unicode() >= 0x80)
            unit = u'?';
    }
    return sent;
}

bool LosesCharacters(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar unit) { return unit.unicode() >= 0x80; });
}

QByteArray ContentLength(qint64 size) {
    QByteArray bytes;
    bytes.reserve(8);
    AppendContentLength(bytes, size);
    return bytes;
}

void AppendContentLength(QByteArray& bytes, qint64 size) {
    const quint64 value = quint64(size);
    for (int i = 0; i < 8; ++i)
        bytes.append(char((value >> (8 * (7 - i))) & 0xFF));
}

} // namespace WireFormat
