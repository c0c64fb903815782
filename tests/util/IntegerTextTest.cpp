/*
 * Turns text into integers in two ways and checks both. ParseInteger takes the width of the result
 * and answers a refused text with an empty optional, while StrToInt throws EConvertError with the
 * text in its message. A table of rows drives the first through one parameterised body; the second
 * gets one good text and three bad ones.
 */
#include "util/UErrors.h"
#include "util/UIntegerText.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>

namespace {

struct IntCase {
    const char16_t* text;
    IntegerWidth width;
    // Holds results of both widths with their sign, and nullopt for a refused text, which stays
    // distinct from a parsed 0.
    std::optional<qint64> expected;
};

void PrintTo(const IntCase& c, std::ostream* os) {
    *os << '"' << QString::fromUtf16(c.text).toStdString() << "\" "
        << (c.width == IntegerWidth::Bits32 ? 32 : 64) << " bits";
}

class ParseIntegerCases : public testing::TestWithParam<IntCase> {};

TEST_P(ParseIntegerCases, FollowsTheSyntax) {
    const IntCase& c = GetParam();
    EXPECT_EQ(ParseInteger(QString::fromUtf16(c.text), c.width), c.expected)
        << QString::fromUtf16(c.text).toStdString();
}

constexpr auto B32 = IntegerWidth::Bits32;
constexpr auto B64 = IntegerWidth::Bits64;

// Decimal digits must fit the signed range, while hexadecimal digits may fill the whole width and
// are read as two's complement: at 32 bits $80000000 gives -2147483648, but 2147483648 is refused.
// Leading zeros do not mean octal. Spaces are accepted in front of the sign, not after it or at
// the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIntegerCases,
    testing::Values(
        IntCase{u"42", B32, 42}, IntCase{u"-42", B32, -42}, IntCase{u"+42", B32, 42},
        IntCase{u" 42", B32, 42}, IntCase{u"   -7", B32, -7}, IntCase{u"04000", B32, 4000},
        IntCase{u"$FF", B32, 255}, IntCase{u"0x1F", B32, 31}, IntCase{u"0X1f", B32, 31},
        IntCase{u"x10", B32, 16}, IntCase{u"X10", B32, 16}, IntCase{u"-$10", B32, -16},
        IntCase{u"$FFFFFFFF", B32, -1}, IntCase{u"$80000000", B32, qint64(INT32_MIN)},
        IntCase{u"$100000000", B32, std::nullopt}, IntCase{u"$FFFFFFFFFFFFFFFF", B64, -1},
        IntCase{u"2147483647", B32, 2147483647}, IntCase{u"2147483648", B32, std::nullopt},
        IntCase{u"-2147483648", B32, -2147483648LL}, IntCase{u"-2147483649", B32, std::nullopt},
        IntCase{u"9223372036854775807", B64, INT64_MAX},
        IntCase{u"-9223372036854775808", B64, INT64_MIN},
        IntCase{u"9223372036854775808", B64, std::nullopt},
        IntCase{u"99999999999999999999999", B64, std::nullopt},
        // Refused forms.
        IntCase{u"", B32, std::nullopt}, IntCase{u" ", B32, std::nullopt},
        IntCase{u"42 ", B32, std::nullopt}, IntCase{u"4.2", B32, std::nullopt},
        IntCase{u"1,5", B32, std::nullopt}, IntCase{u"12a", B32, std::nullopt},
        IntCase{u"abc", B32, std::nullopt}, IntCase{u"-", B32, std::nullopt},
        IntCase{u"$", B32, std::nullopt}, IntCase{u"0x", B32, std::nullopt},
        IntCase{u"+-1", B32, std::nullopt}, IntCase{u"\t1", B32, std::nullopt},
        IntCase{u"- 1", B32, std::nullopt}, IntCase{u"\u0661", B32, std::nullopt},
        IntCase{u"6000.5", B32, std::nullopt}));

TEST(StrToInt, ThrowsTheConversionMessage) {
    EXPECT_EQ(StrToInt(QStringLiteral("6000")), 6000);
    // The null QString leaves nothing between the quotes of the message.
    for (const QString& text : {QStringLiteral("abc"), QString(), QStringLiteral("6000.5")}) {
        try {
            StrToInt(text);
            // FAIL returns from the test, so the texts after an accepted one are not tried.
            FAIL() << "no exception for " << text.toStdString();
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
            EXPECT_STREQ(e.what(), e.message().toUtf8().constData());
        }
    }
}

} // namespace
