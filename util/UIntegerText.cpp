/*
 * Reads integers in decimal or hexadecimal for a 32- or 64-bit width. ParseInteger strips spaces,
 * sign and prefix in that order, builds an unsigned magnitude, then applies the sign and range.
 * StrToInt turns its empty result into an exception.
 */
#include "util/UIntegerText.h"

#include "util/UErrors.h"

#include <limits>

namespace {

int DigitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    int v = -1;
    if (u >= u'0' && u <= u'9')
        v = u - u'0';
    else if (base == 16 && u >= u'a' && u <= u'f')
        v = u - u'a' + 10;
    else if (base == 16 && u >= u'A' && u <= u'F')
        v = u - u'A' + 10;
    return v < base ? v : -1;
}

} // namespace

std::optional<qint64> ParseInteger(QStringView text, IntegerWidth width) {
    const int bits = width == IntegerWidth::Bits32 ? 32 : 64;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Refuses empty text, and a sign or prefix without digits, such as "-" or "0x".
    if (i >= n)
        return std::nullopt;

    // Accumulate as an unsigned magnitude; the limits below keep it from overflowing.
    const quint64 unsignedMax = bits == 64 ? std::numeric_limits<quint64>::max()
                                           : quint64(std::numeric_limits<quint32>::max());
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0)
            return std::nullopt;
        // Tested before multiplying, so nothing wraps. In 32 bits, 429496729 accepts a further 5
        // (4294967295) but not a 6.
        if (magnitude > (unsignedMax - quint64(d)) / quint64(base))
            return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(d);
    }

    if (base == 16) {
        // The digits are the bit pattern of the width; the sign then negates that value.
        qint64 value = bits == 64 ? qint64(magnitude) : qint64(qint32(quint32(magnitude)));
        if (negative)
            value = qint64(0ULL - quint64(value));
        // Negating the lowest value leaves 32 bits: -$80000000 becomes 2147483648 and is wrapped
        // back to -2147483648.
        if (bits == 32)
            value = qint32(quint32(quint64(value)));
        return value;
    }
    // Decimal has one more negative value than positive: in 32 bits -2147483648 passes and
    // 2147483648 is refused.
    const quint64 positiveLimit = quint64(1) << (bits - 1);
    if (negative) {
        if (magnitude > positiveLimit)
            return std::nullopt;
        return qint64(0ULL - magnitude);
    }
    if (magnitude >= positiveLimit)
        return std::nullopt;
    return qint64(magnitude);
}

qint32 StrToInt(const QString& text) {
    const auto value = ParseInteger(text, IntegerWidth::Bits32);
    if (!value)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return qint32(*value);
}
