#include "tests/util/TextTestSupport.h"
#include "util/UTerminalSafe.h"

#include <gtest/gtest.h>

namespace {

// Names as a hostile or careless folder may carry them, and what the terminal is given instead.
TEST(TerminalSafe, ShowsEveryControlCharacterEscapedAndKeepsTheRest) {
    struct Case {
        const char16_t* name;
        const char16_t* shown;
    } cases[] = {
        {u"Balcao", u"Balcao"},
        {u"", u""},
        {u"esc\x1b[31mvermelho\x1b[0m", u"esc\\033[31mvermelho\\033[0m"},
        {u"\x1b]0;titulo\x07", u"\\033]0;titulo\\a"},
        {u"a\rb\nc\r\nd", u"a\\rb\\nc\\r\\nd"},
        {u"tab\tx", u"tab\\tx"},
        {u"\x08\x0b\x0c", u"\\b\\v\\f"},
        {u"nul\x01\x1f", u"nul\\001\\037"},
        {u"del\x7f", u"del\\177"},
        // C1: CSI and NEL, which some terminals obey as ESC [ and a line break.
        {u"c1\x9b"
         u"31m\x85",
         u"c1\\302\\23331m\\302\\205"},
        {u"\x80\x9f", u"\\302\\200\\302\\237"},
        // Printable text beyond ASCII, backslashes and spaces stay as they are.
        {u"Balcão Nº 2 \u00a0\U0001F5A8", u"Balcão Nº 2 \u00a0\U0001F5A8"},
        {u"C:\\fila\\Balcao", u"C:\\fila\\Balcao"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.shown).toStdString());
        EXPECT_EQ(TerminalSafe(Q(c.name)), Q(c.shown));
    }
}

} // namespace
