/*
 * Renders raw bytes as a quoted ASCII string, escaping byte by byte without decoding UTF-8, so the
 * two bytes of "é" come out as \xC3\xA9.
 */
#include "tools/print-agent-sim/UQuotedBytes.h"

namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";
}

QString QuotedBytes(const QByteArray& bytes) {
    QString shown;
    shown.reserve(bytes.size() + 2);
    shown += u'"';
    for (const char ch : bytes) {
        // char may be signed: without the cast, byte 0xE9 would be negative and its shifted value
        // would index before the start of HexDigits.
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
        case '"':
            shown += u"\\\"";
            break;
        case '\\':
            shown += u"\\\\";
            break;
        case '\r':
            shown += u"\\r";
            break;
        case '\n':
            shown += u"\\n";
            break;
        case '\t':
            shown += u"\\t";
            break;
        default:
            if (byte >= 0x20 && byte < 0x7F)
                shown += QChar(byte);
            else
                shown += QStringLiteral("\\x") + QLatin1Char(HexDigits[byte >> 4]) +
                         QLatin1Char(HexDigits[byte & 0xF]);
        }
    }
    shown += u'"';
    return shown;
}
