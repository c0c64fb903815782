/*
 * Fixes how TString pads, centres, cuts and strips texts, with one table of rows per group of
 * functions. Widths count UTF-16 code units, so an emoji takes two places and a cut may fall
 * between its halves. The rows also settle the edges: zero and negative widths, empty pad texts,
 * and texts already as long as the width. QString values are compared directly, which keeps lone
 * surrogate halves distinct; their UTF-8 form in the trace would not.
 */
#include "tests/util/TextTestSupport.h"
#include "util/UString.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(Completar, FillsOnTheChosenSideUpToTheWidth) {
    struct Case {
        const char16_t* text;
        char16_t fill;
        // Side 1 puts the fill before the text and side 2 after it.
        quint16 side;
        // A minimum, not a limit: abcdef at width 3 comes back whole.
        int width;
        const char16_t* expected;
    } cases[] = {
        {u"7", u'0', 1, 3, u"007"},
        {u"ab", u'*', 2, 4, u"ab**"},
        {u"abcdef", u'0', 1, 3, u"abcdef"},
        {u"abc", u'0', 2, 3, u"abc"},
        {u"", u'-', 2, 2, u"--"},
        {u"a", u'0', 1, -5, u"a"},
        {u"\U0001F600", u'0', 1, 3, u"0\U0001F600"}, // a surrogate pair is two characters
        // Sides other than 1 and 2 cannot fill: the text comes back unchanged.
        {u"ab", u'*', 0, 5, u"ab"},
        {u"ab", u'*', 3, 5, u"ab"},
        {u"ab", u'*', 65535, 5, u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << Q(c.text).toStdString() << " side " << c.side << " width " << c.width);
        EXPECT_EQ(TString::Completar(Q(c.text), QChar(c.fill), c.side, c.width), Q(c.expected));
    }
}

// Whole pads are added while the text is shorter than the width, so the result can overshoot. For
// ab, width 5 and pad xy the length goes 2, 4, 6 and stops at 6, the same result as for width 6.
TEST(PadLeftRight, AddTheWholePadTextUntilTheWidthIsReached) {
    struct Case {
        const char16_t* text;
        int width;
        // An empty pad adds no length, so a loop that waits for the width would never end; the
        // last row guards that case.
        const char16_t* pad;
        const char16_t* left;
        const char16_t* right;
    } cases[] = {
        {u"5", 3, u"0", u"005", u"500"},
        {u"ab", 5, u"xy", u"xyxyab", u"abxyxy"}, // the pad text is never split
        {u"ab", 6, u"xy", u"xyxyab", u"abxyxy"},
        {u"abc", 3, u"0", u"abc", u"abc"},
        {u"abcd", 3, u"0", u"abcd", u"abcd"},
        {u"", 0, u"x", u"", u""},
        {u"", 2, u"x", u"xx", u"xx"},
        {u"ab", -1, u"x", u"ab", u"ab"},
        {u"a", 4, u"\U0001F600", u"\U0001F600\U0001F600a", u"a\U0001F600\U0001F600"},
        // An empty pad text cannot fill: the text comes back unchanged.
        {u"abc", 5, u"", u"abc", u"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Q(c.text).toStdString() << " width " << c.width
                                        << " pad " << Q(c.pad).toStdString());
        EXPECT_EQ(TString::padLeft(Q(c.text), c.width, Q(c.pad)), Q(c.left));
        EXPECT_EQ(TString::padRight(Q(c.text), c.width, Q(c.pad)), Q(c.right));
    }
}

// The left side gets half of the spare width, rounded down, and the right side gets the rest. For
// ab at width 5, 3 places are spare: 1 goes left and 2 go right. Without spare width the text is
// unchanged.
TEST(Center, PutsTheOddSpaceOnTheRight) {
    struct Case {
        const char16_t* text;
        int width;
        const char16_t* expected;
    } cases[] = {
        {u"ab", 5, u" ab  "}, {u"ab", 6, u"  ab  "},    {u"ab", 3, u"ab "}, {u"ab", 2, u"ab"},
        {u"ab", 0, u"ab"},    {u"ab", -4, u"ab"},       {u"", 1, u" "},     {u"", 4, u"    "},
        {u"abc", 4, u"abc "}, {u"abc", 8, u"  abc   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Q(c.text).toStdString() << " width " << c.width);
        EXPECT_EQ(TString::Center(Q(c.text), c.width), Q(c.expected));
    }
}

// CR LF goes between pieces and not after the last, so abcdef at width 3 has one break. Cuts
// ignore words and keep blanks. A break in the text can itself be split: a CR LF b at width 2
// gives the pieces a CR and LF b, with a new CR LF between them.
TEST(Multilines, CutsAtExactlyTheWidth) {
    struct Case {
        const char16_t* text;
        int width;
        const char16_t* expected;
    } cases[] = {
        {u"abcdefg", 3, u"abc\r\ndef\r\ng"},
        {u"abcdef", 3, u"abc\r\ndef"},
        {u"ab", 5, u"ab"},
        {u"", 3, u""},
        {u"abc", 1, u"a\r\nb\r\nc"},
        {u"ab cd", 2, u"ab\r\n c\r\nd"},
        // Breaks already in the text are copied like any other character.
        {u"a\r\nb", 2, u"a\r\r\n\nb"},
        {u"a\U0001F600", 2, u"a\xD83D\r\n\xDE00"},
        // A width below 1 cannot cut: the text comes back as one line.
        {u"abc", 0, u"abc"},
        {u"abc", -3, u"abc"},
        {u"", 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Q(c.text).toStdString() << " width " << c.width);
        EXPECT_EQ(TString::Multilines(Q(c.text), c.width), Q(c.expected));
    }
}

TEST(GetEspacosBrancos, GivesThatManySpacesOrNone) {
    EXPECT_EQ(TString::getEspacosBrancos(3), Q(u"   "));
    EXPECT_EQ(TString::getEspacosBrancos(1), Q(u" "));
    EXPECT_EQ(TString::getEspacosBrancos(0), QString());
    EXPECT_EQ(TString::getEspacosBrancos(-2), QString());
    // INT_MIN has no positive counterpart in an int, so code that negated the count would overflow
    // here.
    EXPECT_EQ(TString::getEspacosBrancos(INT_MIN), QString());
}

// Longer texts lose their end and shorter ones are filled on the right with whole pads, as
// padRight does. The result can therefore exceed the width: ab at width 5 with pad xy becomes
// abxyxy, six characters. A width of zero or less gives the empty text.
TEST(GetStringLength, CutsOrFillsToTheWidth) {
    struct Case {
        const char16_t* text;
        int width;
        const char16_t* pad;
        const char16_t* expected;
    } cases[] = {
        {u"abcdef", 4, u".", u"abcd"}, {u"ab", 4, u".", u"ab.."},
        {u"ab", 0, u".", u""},         {u"abcd", 4, u".", u"abcd"},
        {u"ab", -3, u".", u""},        {u"ab", 5, u"xy", u"abxyxy"},
        {u"", 0, u".", u""},           {u"", 2, u"-", u"--"},
        {u"ab", 4, u"", u"ab"}, // empty pad text: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Q(c.text).toStdString() << " width " << c.width);
        EXPECT_EQ(TString::getStringLength(Q(c.text), c.width, Q(c.pad)), Q(c.expected));
    }
}

// The dots come on top of the width, so a cut text is up to width + 3 characters long: abcdef at
// width 4 becomes abcd..., seven characters. A text of exactly the width is neither cut nor
// marked.
TEST(GetTruncate, MarksOnlyTextsThatWereCut) {
    struct Case {
        const char16_t* text;
        int width;
        bool dots;
        const char16_t* expected;
    } cases[] = {
        {u"abcdef", 4, true, u"abcd..."},
        {u"abcdef", 4, false, u"abcd"},
        {u"abcd", 4, true, u"abcd"},
        {u"ab", 4, true, u"ab"},
        {u"abc", 0, true, u"..."},
        {u"abc", -1, false, u""},
        {u"", 0, true, u""},
        {u"", -1, true, u"..."}, // even the empty text is longer than a negative width
        {u"a\U0001F600", 2, false, u"a\xD83D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Q(c.text).toStdString() << " width " << c.width);
        EXPECT_EQ(TString::getTruncate(Q(c.text), c.width, c.dots), Q(c.expected));
    }
}

TEST(FormatCod, PutsZerosInFrontOfTheWholeNumber) {
    struct Case {
        int value;
        // Minimum length with the minus sign counted in. -5 has two characters, so 4 places add
        // two zeros in front of the sign; INT_MIN has eleven, so 12 places add one. Longer numbers
        // are not cut.
        int places;
        const char16_t* expected;
    } cases[] = {
        {42, 5, u"00042"},
        {123456, 3, u"123456"},
        {-5, 4, u"00-5"},
        {0, 0, u"0"},
        {0, 3, u"000"},
        {7, -1, u"7"},
        {INT_MAX, 1, u"2147483647"},
        {INT_MIN, 12, u"0-2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " places " << c.places);
        EXPECT_EQ(TString::FormatCod(c.value, c.places), Q(c.expected));
    }
}

// The three functions differ in what they take for a blank. TrimAll drops the plain space wherever
// it stands. TrimLeftRight strips the ends of all characters up to and including the space,
// control characters among them, but keeps DEL. RemoverEspacosDuplicados shrinks a run of plain
// spaces to one, at the ends too, so three spaces leave one.
TEST(RemovingCharacters, TouchesOnlyTheNamedCharacters) {
    struct Case {
        const char16_t* text;
        const char16_t* trimAll;
        const char16_t* trimLeftRight;
        const char16_t* singleSpaces;
    } cases[] = {
        {u" a\tb ", u"a\tb", u"a\tb", u" a\tb "},
        {u"\t a b\r\n", u"\tab\r\n", u"a b", u"\t a b\r\n"},
        {u"a    b  c", u"abc", u"a    b  c", u"a b c"},
        {u"   ", u"", u"", u" "},
        {u"  a  ", u"a", u"a", u" a "},
        {u"", u"", u"", u""},
        {u"\x01\x1F"
         u"x\x7F",
         u"\x01\x1F"
         u"x\x7F",
         u"x\x7F",
         u"\x01\x1F"
         u"x\x7F"},
        // No-break space and tabs are not spaces here.
        {u"a\u00A0 \u00A0b", u"a\u00A0\u00A0b", u"a\u00A0 \u00A0b", u"a\u00A0 \u00A0b"},
        {u"a\t\tb", u"a\t\tb", u"a\t\tb", u"a\t\tb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::TrimAll(Q(c.text)), Q(c.trimAll));
        EXPECT_EQ(TString::TrimLeftRight(Q(c.text)), Q(c.trimLeftRight));
        EXPECT_EQ(TString::RemoverEspacosDuplicados(Q(c.text)), Q(c.singleSpaces));
    }
    // Built from QChar(0) because Q stops reading at the first NUL and would lose the rest.
    const QString withNul = QString(QChar(0)) + Q(u"a") + QChar(0);
    EXPECT_EQ(TString::TrimLeftRight(withNul), Q(u"a"));
}

// The list is a set of code units and case counts. An emoji in the list stands for two units, both
// of which are removed; naming just its first half leaves the second half behind in the text.
TEST(RemoveChars, RemovesEveryListedCharacterExactly) {
    struct Case {
        const char16_t* text;
        const char16_t* remove;
        const char16_t* expected;
    } cases[] = {
        {u"a-b.c/d", u"-./", u"abcd"},
        {u"abc", u"", u"abc"},
        {u"aAbB", u"a", u"AbB"},
        {u"", u"abc", u""},
        {u"x\U0001F600y", u"\U0001F600", u"xy"},
        {u"x\U0001F600y", u"\xD83D", u"x\xDE00y"}, // one code unit at a time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::RemoveChars(Q(c.text), Q(c.remove)), Q(c.expected));
    }
}

} // namespace
