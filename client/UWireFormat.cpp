#include "client/UWireFormat.h"

namespace WireFormat {

QByteArray TextLine(const QString& text) {
    QByteArray line;
    line.reserve(text.size() + 2);
    for (const QChar unit : text) {
        const char16_t u = unit.unicode();
        line.append(u < 0x80 ? char(u) : '?');
    }
    line.append("\r\n", 2);
    return line;
}

bool FitsOnOneLine(const QString& text) {
    return !text.contains(u'\r') && !text.contains(u'\n');
}

QByteArray ContentLength(qint64 size) {
    QByteArray bytes(8, '\0');
    const quint64 value = quint64(size);
    for (int i = 0; i < 8; ++i)
        bytes[i] = char((value >> (8 * (7 - i))) & 0xFF);
    return bytes;
}

} // namespace WireFormat
