/*
 * Checks how texts are split into lines, joined again, flattened to one line and shown with
 * visible breaks. CR LF, a lone CR and a lone LF are the breaks, and CR LF counts as one except in
 * BreaksShown.
 */
#include "tests/util/TextTestSupport.h"
#include "util/UTextLines.h"

#include <gtest/gtest.h>

namespace {

// A break ends a line and does not open a new one: a CR LF gives one line, a lone CR LF gives one
// empty line, and the empty text gives none.
TEST(SplitLines, CutsAtEveryKindOfBreak) {
    struct Case {
        const char16_t* text;
        std::initializer_list<const char16_t*> lines;
    } cases[] = {
        {u"", {}},
        {u"a", {u"a"}},
        {u"a\r\n", {u"a"}},
        {u"a\r\nb", {u"a", u"b"}},
        {u"a\rb", {u"a", u"b"}},
        {u"a\nb", {u"a", u"b"}},
        {u"a\n\rb", {u"a", u"", u"b"}}, // LF CR is two breaks
        {u"a\r\r\nb", {u"a", u"", u"b"}},
        {u"a\n\r", {u"a", u""}},
        {u"\r\n", {u""}},
        {u"\n", {u""}},
        {u"\r\n\r\n", {u"", u""}},
        {u"\U0001F600\r\n\U0001F600", {u"\U0001F600", u"\U0001F600"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(SplitLines(Q(c.text)), QList16(c.lines));
    }
}

TEST(JoinLinesCrLf, EndsEveryLineWithCrLf) {
    EXPECT_EQ(JoinLinesCrLf({}), QString());
    EXPECT_EQ(JoinLinesCrLf(QList16({u""})), Q(u"\r\n"));
    // The last line gets its CR LF too, so splitting the result gives the same list back.
    EXPECT_EQ(JoinLinesCrLf(QList16({u"a", u"", u"b"})), Q(u"a\r\n\r\nb\r\n"));
}

// A break at the end also leaves a space: in a CR CR LF, the first CR and the CR LF pair make two.
TEST(OnOneLine, MakesEachBreakOneSpace) {
    struct Case {
        const char16_t* text;
        const char16_t* line;
    } cases[] = {
        {u"Socket Error # 10061\r\nConnection refused.",
         u"Socket Error # 10061 Connection refused."},
        {u"a\rb\nc", u"a b c"},
        {u"a\n\rb", u"a  b"}, // LF CR is two breaks
        {u"a\r\r\n", u"a  "},
        {u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(OnOneLine(Q(c.text)), Q(c.line));
    }
}

TEST(BreaksShown, ShowsEachCrAndLfApart) {
    EXPECT_EQ(BreaksShown(Q(u"a\r\nb\nc\r"), u"<CR>", u"<LF>"), Q(u"a<CR><LF>b<LF>c<CR>"));
    EXPECT_EQ(BreaksShown(Q(u"nota\r\n.pdf"), u"\\r", u"\\n"), Q(u"nota\\r\\n.pdf"));
}

} // namespace
