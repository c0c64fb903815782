/*
 * Pins down what TString answers for taxpayer numbers, integer texts, digit extraction and texts
 * that are no date or number. The table tests turn UTF-16 literals into QString through Q and
 * compare each result with the expected column. SCOPED_TRACE names the row, because EXPECT_EQ
 * carries on after a mismatch and one run can report several rows.
 */
#include "tests/util/TextTestSupport.h"
#include "util/UString.h"

#include <gtest/gtest.h>

namespace {

struct TaxCase {
    const char16_t* text;
    bool valid;
};

// The rows fit weights that fall by one from the left, starting at 10 for the first check digit
// and 11 for the second, where the first check digit itself weighs 2. For 12332: 1x10 + 2x9 + 3x8
// = 52, 52 mod 11 = 8, 11 - 8 = 3; then 1x11 + 2x10 + 3x9 + 3x2 = 64, 64 mod 11 = 9, 11 - 9 = 2.
// No length is demanded, so 00 and the empty text pass.
TEST(IsCPF, ChecksTheDigitsOfTheTextAsPassed) {
    const TaxCase cases[] = {
        {u"123.456.789-09", true},
        {u"12345678909", true},
        {u"529.982.247-25", true},
        {u"111.444.777-35", true},
        {u"935.411.347-80", true},
        {u"987.654.321-00", true},
        {u"123.456.789/09", true}, // any separator anywhere before the check digits
        {u"1.2.3-4/5.6.7-8.9-09", true},
        {u"111.111.111-11", true},
        {u"000.000.000-00", true},
        {u"", true},
        {u"00", true},
        {u"12332", true}, // three digits whose check digits are 3 and 2
        {u"123.456.789-00", false},
        {u"529.982.247-52", false},
        {u"123 456 789 09", false}, // blanks are not separators
        {u"123.45a.789-09", false},
        {u"123.456.789-0a", false},
        {u"1", false},
        {u"x", false},
        {u"١٢٣.456.789-09", false}, // only 0-9 are digits
    };
    for (const TaxCase& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::IsCPF(Q(c.text)), c.valid);
    }
}

TEST(IsCPF, KeepsGoingPastElevenDigitsWithoutOverflow) {
    // The weights turn negative for long inputs; the rule then yields 00.
    const QString longDigits = QString(100000, u'9') + Q(u"00");
    // With weights 10, 9, 8 and so on, the first sum over 100000 nines is -44,990,550,000, far
    // outside 32 bits.
    EXPECT_TRUE(TString::IsCPF(longDigits));
    EXPECT_FALSE(TString::IsCPF(QString(100000, u'9') + Q(u"01")));
}

// The empty text is refused here although IsCPF takes it. The row of ones fails on the arithmetic:
// its weighted sum is 58, 58 mod 11 = 3, so the first check digit would be 8, not 1.
TEST(IsCNPJ, ChecksTheDigitsWithTheCompanyWeights) {
    const TaxCase cases[] = {
        {u"11.222.333/0001-81", true},
        {u"11222333000181", true},
        {u"45.723.174/0001-10", true},
        {u"19.100.000/0001-91", true},
        {u"00.000.000/0000-00", true},
        {u"00", true},
        {u"11.222.333/0001-80", false},
        {u"11.111.111/1111-11", false},
        {u"11.222.333 0001-81", false},
        {u"", false},
        {u"1", false},
    };
    for (const TaxCase& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::IsCNPJ(Q(c.text)), c.valid);
    }
}

// Dots and hyphens are dropped wherever they stand, slashes are not. What remains must be eleven
// characters that read as an integer; they are cut 3-3-3-2, so a sign or leading blank takes a
// digit's place.
TEST(AsCPF, LaysOutElevenIntegerCharacters) {
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {u"123.456.789-09", u"123.456.789-09"},
        {u"12345678909", u"123.456.789-09"},
        {u"123-456-789.09", u"123.456.789-09"},
        {u"11111111111", u"111.111.111-11"},
        {u"12345678900", u"123.456.789-00"}, // check digits are not tested
        {u"+1234567890", u"+12.345.678-90"}, // what the integer syntax accepts
        {u" 1234567890", u" 12.345.678-90"},
        {u"1234567890", u""},
        {u"123456789012", u""},
        {u"123/456/789/09", u""},
        {u"1234567890a", u""},
        {u"$1234567890", u"$12.345.678-90"}, // a hexadecimal integer too
        {u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::AsCPF(Q(c.text)), Q(c.expected));
    }
}

TEST(IntegerTexts, FollowTheProgramsIntegerSyntax) {
    struct Case {
        const char16_t* text;
        bool onlyNumbers;
        // Set for values from 1 to 2147483647, while onlyNumbers follows the 64-bit range:
        // 2147483648 passes there and fails here.
        bool positive32;
    } cases[] = {
        {u"42", true, true},
        {u"-42", true, false},
        {u"+42", true, true},
        {u" 42", true, true},
        {u"$FF", true, true},
        {u"0x1F", true, true},
        {u"1", true, true},
        {u"2147483647", true, true},
        {u"$7FFFFFFF", true, true},
        {u"0", true, false},
        {u"-5", true, false},
        {u"2147483648", true, false},
        {u"$FFFFFFFF", true, false}, // -1 in 32 bits
        {u"9223372036854775807", true, false},
        {u"-9223372036854775808", true, false},
        {u"9223372036854775808", false, false},
        {u"", false, false},
        {u"42 ", false, false},
        {u"4.2", false, false},
        {u"1,5", false, false},
        {u"12a", false, false},
        {u"-", false, false},
        {u"0x", false, false},
        {u"\U0001F600", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::OnlyNumbers(Q(c.text)), c.onlyNumbers);
        EXPECT_EQ(TString::IsValidPositiveInteger(Q(c.text)), c.positive32);
    }
}

TEST(ExtrairNumeros, KeepsOnlyTheDigitsZeroToNine) {
    EXPECT_EQ(TString::ExtrairNumeros(Q(u"R$ 1.234,56")), Q(u"123456"));
    EXPECT_EQ(TString::ExtrairNumeros(Q(u"abc")), QString());
    EXPECT_EQ(TString::ExtrairNumeros(QString()), QString());
    EXPECT_EQ(TString::ExtrairNumeros(Q(u"a1\U0001F600b2")), Q(u"12"));
    // The Arabic three is a decimal digit to Unicode, so a test with QChar::isDigit would wrongly
    // keep it.
    EXPECT_EQ(TString::ExtrairNumeros(Q(u"٣²3")), Q(u"3"));
}

TEST(BooleanToChar1, GivesSOrN) {
    EXPECT_EQ(TString::BooleanToChar1(true), Q(u"S"));
    EXPECT_EQ(TString::BooleanToChar1(false), Q(u"N"));
}

// No region has to be selected for these texts, unlike the rows in RegionalFormatTest.cpp.
TEST(RegionalTexts, RefuseTheEmptyTextUnderAnySettings) {
    EXPECT_FALSE(TString::IsDate(QString()));
    EXPECT_FALSE(TString::IsNumber(QString()));
    EXPECT_FALSE(TString::IsDate(Q(u"abc")));
    EXPECT_FALSE(TString::IsNumber(Q(u"abc")));
}

} // namespace
