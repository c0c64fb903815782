/*
 * Turns text and lengths into the bytes of the agent's messages. AsSentUnit decides each unit's
 * fate for AppendTextLine, AsSent and LosesCharacters alike, so what a warning shows matches what
 * is sent. The functions keep no state, and the Append forms add to a buffer the caller owns.
 */
#include "client/UWireFormat.h"

#include <algorithm>

namespace WireFormat {

namespace {

// The one rule of every line: the agent relies on 7 bits and a "?" for anything else.
constexpr char16_t kLastSentAsIs = 0x7F;
constexpr char16_t kInPlaceOfOthers = u'?';

constexpr char16_t AsSentUnit(char16_t unit) {
    return unit <= kLastSentAsIs ? unit : kInPlaceOfOthers;
}

} // namespace

QByteArray TextLine(const QString& text) {
    QByteArray line;
    line.reserve(text.size() + 2);
    AppendTextLine(line, text);
    return line;
}

void AppendTextLine(QByteArray& bytes, const QString& text) {
    const qsizetype at = bytes.size();
    // Grown once, then filled in place: "AB" after 3 bytes makes 7.
    bytes.resize(at + text.size() + 2);
    char* out = bytes.data() + at;
    for (const QChar unit : text)
        *out++ = char(AsSentUnit(unit.unicode()));
    *out++ = '\r';
    *out = '\n';
}

QString AsSent(const QString& text) {
    QString sent(text.size(), Qt::Uninitialized);
    std::transform(text.cbegin(), text.cend(), sent.begin(),
                   [](QChar unit) { return QChar(AsSentUnit(unit.unicode())); });
    return sent;
}

bool LosesCharacters(const QString& text) {
    // A "?" already in the text maps to itself and counts as no loss.
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar unit) { return AsSentUnit(unit.unicode()) != unit.unicode(); });
}

bool FitsOnOneLine(const QString& text) {
    return !text.contains(u'\r') && !text.contains(u'\n');
}

QByteArray ContentLength(qint64 size) {
    QByteArray bytes;
    bytes.reserve(8);
    AppendContentLength(bytes, size);
    return bytes;
}

void AppendContentLength(QByteArray& bytes, qint64 size) {
    const quint64 value = quint64(size);
    // The shift falls from 56 to 0, so 258 gives six zero bytes, then 0x01 0x02.
    for (int i = 0; i < 8; ++i)
        bytes.append(char((value >> (8 * (7 - i))) & 0xFF));
}

} // namespace WireFormat
