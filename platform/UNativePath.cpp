#include "platform/UNativePath.h"

#include <QStringDecoder>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at i and its code point, or 0 when the byte there does
// not start one (overlong forms, encoded surrogates and values above U+10FFFF are not valid).
int ValidSequence(const unsigned char* s, qsizetype size, qsizetype i, char32_t& cp) {
    const unsigned char lead = s[i];
    int length;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > size)
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString PathFromNative(const QByteArray& bytes) {
    // A name may begin with U+FEFF: it is part of the name, not a byte-order mark to drop.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                    QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = strict.decode(bytes);
    if (!strict.hasError())
        return decoded;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString path;
    path.reserve(size);
    for (qsizetype i = 0; i < size;) {
        char32_t cp = 0;
        const int length = ValidSequence(s, size, i, cp);
        if (length == 0) {
            path.append(QChar(char16_t(kEscapeBase + s[i])));
            ++i;
            continue;
        }
        if (cp < 0x10000) {
            path.append(QChar(char16_t(cp)));
        } else {
            path.append(QChar(QChar::highSurrogate(cp)));
            path.append(QChar(QChar::lowSurrogate(cp)));
        }
        i += length;
    }
    return path;
}

namespace {

bool IsEscapedByte(const QString& path, qsizetype i) {
    const char16_t u = path.at(i).unicode();
    return u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !path.at(i - 1).isHighSurrogate());
}

} // namespace

QByteArray NativePath(const QString& path) {
    const qsizetype size = path.size();
    qsizetype first = 0;
    while (first < size && !IsEscapedByte(path, first))
        ++first;
    // Most names hold no escaped byte: one conversion then.
    if (first == size)
        return path.toUtf8();
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype runStart = 0;
    for (qsizetype i = first; i < size; ++i) {
        if (!IsEscapedByte(path, i))
            continue;
        bytes.append(QStringView(path).mid(runStart, i - runStart).toUtf8());
        bytes.append(char(path.at(i).unicode() - kEscapeBase));
        runStart = i + 1;
    }
    bytes.append(QStringView(path).mid(runStart).toUtf8());
    return bytes;
}
