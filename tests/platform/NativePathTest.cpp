/*
 * Checks that file names cross from system bytes to text and back without losing a byte, valid
 * UTF-8 or not. One table drives both directions, and a separate test covers the one kind of valid
 * character that could be mistaken for an escaped byte.
 */
#include "platform/UNativePath.h"

#include <gtest/gtest.h>

namespace {

// The label becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
struct NativeCase {
    const char* label;
    QByteArray bytes;
    QString text;
};

class NativePathRoundTrip : public testing::TestWithParam<NativeCase> {};

TEST_P(NativePathRoundTrip, BytesSurviveTheTripThroughText) {
    const NativeCase& c = GetParam();
    EXPECT_EQ(PathFromNative(c.bytes), c.text);
    EXPECT_EQ(NativePath(c.text), c.bytes);
}

// A byte that is not part of valid UTF-8 becomes the lone surrogate 0xDC00 plus its value: 0xE9
// gives U+DCE9. Overlong forms and encoded surrogates are invalid too, so C0 AF turns into two
// escapes and ED A0 80 into three. A leading byte order mark is kept as U+FEFF, since dropping it
// would name another file. Its literal is split before "a.pdf" because "a" would be read as one
// more hex digit.
INSTANTIATE_TEST_SUITE_P(
    Names, NativePathRoundTrip,
    testing::Values(NativeCase{"Ascii", "/tmp/a.pdf", QStringLiteral("/tmp/a.pdf")},
                    NativeCase{"Utf8", "/tmp/Balc\xc3\xa3o/r\xc3\xa9sum\xc3\xa9.pdf",
                               QStringLiteral("/tmp/Balcão/résumé.pdf")},
                    NativeCase{"OutsideBmp", "x\xf0\x9f\x98\x80.pdf",
                               QStringLiteral("x\U0001F600.pdf")},
                    NativeCase{"Latin1", "r\xe9sum\xe9.pdf",
                               QStringLiteral("r") + QChar(0xDCE9) + QStringLiteral("sum") +
                                   QChar(0xDCE9) + QStringLiteral(".pdf")},
                    NativeCase{"CutSequence", "a\xc3", QStringLiteral("a") + QChar(0xDCC3)},
                    NativeCase{"Overlong", "\xc0\xaf", QString(QChar(0xDCC0)) + QChar(0xDCAF)},
                    NativeCase{"EncodedSurrogate", "\xed\xa0\x80",
                               QString(QChar(0xDCED)) + QChar(0xDCA0) + QChar(0xDC80)},
                    NativeCase{"LeadingByteOrderMark",
                               "\xef\xbb\xbf"
                               "a.pdf",
                               QString(QChar(0xFEFF)) + QStringLiteral("a.pdf")},
                    NativeCase{"LeadingByteOrderMarkAndStrayByte", "\xef\xbb\xbf\xe9",
                               QString(QChar(0xFEFF)) + QChar(0xDCE9)},
                    NativeCase{"Empty", "", QString()}),
    [](const testing::TestParamInfo<NativeCase>& info) { return std::string(info.param.label); });

TEST(NativePath, ValidPairEndingInEscapeRangeIsNotTakenForAByte) {
    // U+10C80 is D803 DC80: a pair whose low half lies in DC80..DCFF stays one character.
    const QString text = QString::fromUcs4(U"\U00010C80");
    // The expected bytes are F0 90 B2 80. Taking DC80 for an escape would break the pair and put
    // out a bare 0x80 instead.
    EXPECT_EQ(NativePath(text), text.toUtf8());
    EXPECT_EQ(PathFromNative(text.toUtf8()), text);
}

} // namespace
