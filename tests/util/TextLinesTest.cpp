#include "tests/util/TextTestSupport.h"
#include "util/UTextLines.h"

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(JoinLinesCrLf(QList16({u"a", u"", u"b"})), Q(u"a\r\n\r\nb\r\n"));
}

} // namespace
