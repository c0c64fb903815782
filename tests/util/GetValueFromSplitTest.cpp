/*
 * Picks one field of a text by its index and compares it with the field a table row expects. The
 * rows are fed to a single parameterised test body, so a failing row is reported as a test of its
 * own. A field that does not exist comes back as an empty string, so a wrong index is not an error
 * here. The extreme indexes are tried in a plain test after the table.
 */
#include "util/UString.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct SplitCase {
    const char16_t* text;
    const char16_t* separator;
    // Counted from 1: in "a:b" the indexes 0, -1 and 3 name no field.
    int index;
    const char16_t* expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// SplitCase; otherwise a failure would print the row as raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << '"' << QString::fromUtf16(c.text).toStdString() << "\" sep \""
        << QString::fromUtf16(c.separator).toStdString() << "\" #" << c.index;
}

class GetValueFromSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(GetValueFromSplit, ReturnsTheField) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(TString::GetValueFromSplit(QString::fromUtf16(c.text),
                                         QString::fromUtf16(c.separator), c.index),
              QString::fromUtf16(c.expected))
        << QString::fromUtf16(c.text).toStdString() << " #" << c.index;
}

// Adjacent separators enclose a field that counts: in "a::b" field 2 is empty and "b" is field 3.
// An unclosed quote protects everything up to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetValueFromSplit,
    testing::Values(SplitCase{u"alpha:9100", u":", 1, u"alpha"},
                    SplitCase{u"alpha:9100", u":", 2, u"9100"},
                    SplitCase{u"alpha:9100", u":", 3, u""}, SplitCase{u"alpha", u":", 1, u"alpha"},
                    SplitCase{u"alpha", u":", 2, u""}, SplitCase{u"", u":", 1, u""},
                    SplitCase{u"a:b:c", u":", 2, u"b"}, SplitCase{u"a::b", u":", 2, u""},
                    SplitCase{u"a::b", u":", 3, u"b"}, SplitCase{u":b", u":", 1, u""},
                    SplitCase{u":b", u":", 2, u"b"}, SplitCase{u"a:b:", u":", 2, u"b"},
                    SplitCase{u"a:b:", u":", 3, u""}, SplitCase{u"a:b", u":", 0, u""},
                    SplitCase{u"a:b", u":", -1, u""},
                    // Separators that can never equal one character.
                    SplitCase{u"a::b", u"::", 1, u"a::b"}, SplitCase{u"a::b", u"::", 2, u""},
                    SplitCase{u"a:b", u"", 1, u"a:b"},
                    // Quotes protect separators and stay in the field.
                    SplitCase{u"\"x:y\":z", u":", 1, u"\"x:y\""},
                    SplitCase{u"\"x:y\":z", u":", 2, u"z"}, SplitCase{u"a:\"b:c", u":", 1, u"a"},
                    SplitCase{u"a:\"b:c", u":", 2, u"\"b:c"},
                    // The found-file entries of the monitor.
                    SplitCase{u"/m/Balcao/a.pdf|/m/Balcao", u"|", 2, u"/m/Balcao"},
                    SplitCase{u"h:4000:x", u":", 2, u"4000"},
                    // A surrogate pair is two characters that never match the separator.
                    SplitCase{u"\U0001F600:b", u":", 1, u"\U0001F600"}));

TEST(GetValueFromSplitLarge, HandlesExtremeIndexes) {
    EXPECT_EQ(TString::GetValueFromSplit(QStringLiteral("a:b"), QStringLiteral(":"), INT_MAX),
              QString());
    // QString's comparison treats null and empty alike, so either result passes.
    EXPECT_EQ(TString::GetValueFromSplit(QStringLiteral("a:b"), QStringLiteral(":"), INT_MIN),
              QString());
}

} // namespace
