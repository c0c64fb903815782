/*
 * Runs the list and search helpers of TString through tables, then reads and writes whole text
 * files in a temporary folder. Reading tests put raw bytes on disk and compare the decoded text;
 * writing tests compare the raw bytes and then read them back. FromFile and SaveToFile both end
 * each line with CR LF, whereas DecodeText and EncodeText keep the breaks they are given. Failures
 * are caught with FileErrorOf, and the interrupted write is provoked by lowering the file size
 * limit of the process.
 */
#include "tests/support/TempDir.h"
#include "tests/util/FileTestSupport.h"
#include "tests/util/TextTestSupport.h"
#include "util/UErrors.h"
#include "util/UString.h"
#include "util/UTextFile.h"

#include <QDir>
#include <QFile>

#include <QStringConverter>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A delimiter ends an item instead of standing between two, so ";" gives one empty item, ";;"
// gives two, and "a;" gives just "a". An empty text gives an empty list.
TEST(Split, CutsAtEveryDelimiterButAddsNoTrailingEmptyItem) {
    struct Case {
        const char16_t* text;
        char16_t delimiter;
        // An initializer_list only refers to its elements. The arrays behind these live as long as
        // cases, because cases is initialised in place with braces.
        std::initializer_list<const char16_t*> items;
    } cases[] = {
        {u"a;;b", u';', {u"a", u"", u"b"}},
        {u"a;", u';', {u"a"}},
        {u";a", u';', {u"", u"a"}},
        {u"", u';', {}},
        {u";", u';', {u""}},
        {u";;", u';', {u"", u""}},
        {u"a,b", u';', {u"a,b"}},
        {u"\"a;b\";c", u';', {u"\"a", u"b\"", u"c"}}, // no quote handling
        {u"\U0001F600;x", u';', {u"\U0001F600", u"x"}},
    };
    // The rows share one assertion, so the trace is what tells which row failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::Split(Q(c.text), QChar(c.delimiter)), QList16(c.items));
    }
}

// A delimiter of two characters or of none matches nothing, and the whole text becomes the single
// item: "a;;b" at ";;" stays uncut. An empty text still gives an empty list, not a list with one
// empty item. With a one-character delimiter the rows follow the same rules as Split.
TEST(ToArrayOfString, CutsOnlyAtOneCharacterDelimiters) {
    struct Case {
        const char16_t* text;
        const char16_t* delimiter;
        std::initializer_list<const char16_t*> items;
    } cases[] = {
        {u"a;b", u";;", {u"a;b"}},
        {u"a;;b", u";;", {u"a;;b"}},
        {u"a;b", u"", {u"a;b"}},
        {u"", u";;", {}},
        {u"", u";", {}},
        {u"a;b", u";", {u"a", u"b"}},
        {u"a;;b;", u";", {u"a", u"", u"b"}},
        {u";", u";", {u""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << Q(c.text).toStdString() << " at " << Q(c.delimiter).toStdString());
        EXPECT_EQ(TString::ToArrayOfString(Q(c.text), Q(c.delimiter)), QList16(c.items));
    }
}

// The call edits the list it is given: "x", "  ", "y" yields "[x],[y]" and leaves the caller with
// two items. A caller that still needs the blank items must pass a copy. Control characters such
// as U+0001 count as blank. When no item is left the result is empty, without prefix or suffix.
TEST(ConcatList, DropsBlankItemsFromTheCallersListAndWrapsTheRest) {
    struct Case {
        std::initializer_list<const char16_t*> items;
        const char16_t* prefix;
        const char16_t* suffix;
        const char16_t* delimiter;
        const char16_t* expected;
        std::initializer_list<const char16_t*> listAfter;
    } cases[] = {
        {{u"x", u"  ", u"y"}, u"[", u"]", u",", u"[x],[y]", {u"x", u"y"}},
        {{}, u"[", u"]", u",", u"", {}},
        {{u" ", u"\t", u"", u"\r\n\x01"}, u"[", u"]", u",", u"", {}},
        {{u" a "}, u"<", u">", u",", u"< a >", {u" a "}}, // items are not trimmed
        {{u"a", u"b", u"c"}, u"", u"", u", ", u"a, b, c", {u"a", u"b", u"c"}},
        {{u"\u00A0", u""}, u"'", u"'", u";", u"'\u00A0'", {u"\u00A0"}}, // 0xA0 is not blank
    };
    for (const Case& c : cases) {
        // A named list, because the call changes it and the change is checked below.
        QStringList list = QList16(c.items);
        SCOPED_TRACE(testing::PrintToString(list));
        EXPECT_EQ(TString::ConcatList(Q(c.prefix), list, Q(c.suffix), Q(c.delimiter)),
                  Q(c.expected));
        EXPECT_EQ(list, QList16(c.listAfter));
    }
}

// Concat puts the separator in only when both sides hold text, so a list can be built in a loop
// from an empty string without a leading separator. A single space counts as text: " " and "b"
// give " ,b".
TEST(ConcatAndIncStr, AppendInPlace) {
    struct Case {
        const char16_t* start;
        const char16_t* separator;
        const char16_t* added;
        const char16_t* concat;
    } cases[] = {
        {u"", u",", u"a", u"a"},        {u"a", u",", u"b", u"a,b"}, {u"a", u",", u"", u"a"},
        {u"", u",", u"", u""},          {u"a", u"", u"b", u"ab"},   {u" ", u",", u"b", u" ,b"},
        {u"a", u" - ", u"b", u"a - b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << Q(c.start).toStdString() << " + " << Q(c.added).toStdString());
        QString text = Q(c.start);
        TString::Concat(text, Q(c.separator), Q(c.added));
        EXPECT_EQ(text, Q(c.concat));
        // Starts again from the original text, since Concat has already changed the other copy.
        // IncStr appends without a separator.
        QString incremented = Q(c.start);
        TString::IncStr(incremented, Q(c.added));
        EXPECT_EQ(incremented, Q(c.start) + Q(c.added));
    }
}

// Only the length counts, so a single space wins over the "x" behind it. A list without a
// non-empty text, or without items, gives an empty result.
TEST(Coalesce, GivesTheFirstNonEmptyText) {
    EXPECT_EQ(TString::Coalesce(QList16({u"", u"", u" ", u"x"})), Q(u" "));
    EXPECT_EQ(TString::Coalesce(QList16({u"a", u"b"})), Q(u"a"));
    EXPECT_EQ(TString::Coalesce(QList16({u"", u""})), QString());
    EXPECT_EQ(TString::Coalesce({}), QString());
}

// Case, accents and trailing spaces all count, and an element is not searched for parts. An empty
// text is found only when the list holds an empty element.
TEST(InArray, MatchesWholeElementsExactly) {
    struct Case {
        const char16_t* text;
        std::initializer_list<const char16_t*> items;
        bool found;
    } cases[] = {
        {u"a", {u"b", u"a"}, true}, {u"A", {u"a"}, false},      {u"", {u"x", u""}, true},
        {u"", {}, false},           {u"a", {}, false},          {u"ab", {u"a", u"b"}, false},
        {u"a ", {u"a"}, false},     {u"ç", {u"Ç", u"ç"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::InArray(Q(c.text), QList16(c.items)), c.found);
    }
}

// The text looked for comes first and the text searched second. An empty search is never found,
// not even in an empty base, unlike QString::contains, which finds it everywhere. Accented letters
// must match in case: "ção" is not in "xÇÃOx".
TEST(InStr, IgnoresTheCaseOfAsciiLettersOnly) {
    struct Case {
        const char16_t* search;
        const char16_t* base;
        bool found;
    } cases[] = {
        {u"abc", u"xABCx", true}, {u"Abc", u"abc", true},   {u"ção", u"xÇÃOx", false},
        {u"ÇÃO", u"xÇÃOx", true}, {u"", u"abc", false},     {u"a", u"", false},
        {u"", u"", false},        {u"abcd", u"abc", false}, {u"\U0001F600", u"a\U0001F600", true},
        {u"a-b", u"xA-By", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << Q(c.search).toStdString() << " in " << Q(c.base).toStdString());
        EXPECT_EQ(TString::InStr(Q(c.search), Q(c.base)), c.found);
    }
}

// Builds the bytes without a mark and without a Qt converter, so the expected text does not depend
// on one. U+00E7 becomes E7 00 in little-endian order and 00 E7 in big-endian order. A surrogate
// pair keeps the order of its two units; just the bytes inside each unit swap.
QByteArray Utf16(const QString& text, bool bigEndian) {
    QByteArray bytes;
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8);
        const char lo = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? hi : lo);
        bytes.append(bigEndian ? lo : hi);
    }
    return bytes;
}

// CR, LF and CR LF each end a line, but LF CR counts as two breaks and so produces an empty line.
// A missing final break is added, while an empty file stays empty. Just one mark is removed, so a
// second one remains as U+FEFF. A mark settles the encoding: a sequence cut short then becomes
// U+FFFD, with no fallback to Latin-1.
TEST(FromFile, DecodesByTheByteOrderMarkAndEndsEveryLineWithCrLf) {
    struct Case {
        const char* name;
        // A QByteArray made from a literal stops at the first zero byte, so a row with zero bytes
        // inside has to pass its length.
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"lf, no final break", "a\nb", Q(u"a\r\nb\r\n")},
        {"empty", "", QString()},
        {"lone cr and lf cr", "a\rb\n\rc", Q(u"a\r\nb\r\n\r\nc\r\n")},
        {"trailing empty line", "a\r\n\r\n", Q(u"a\r\n\r\n")},
        {"utf-8 mark", "\xEF\xBB\xBF" + Q(u"ação\r\n").toUtf8(), Q(u"ação\r\n")},
        {"utf-8 mark only", "\xEF\xBB\xBF", QString()},
        {"utf-8 twice marked", "\xEF\xBB\xBF\xEF\xBB\xBFx", QChar(0xFEFF) + Q(u"x\r\n")},
        {"utf-16 le", "\xFF\xFE" + Utf16(Q(u"ação\r\U0001F600"), false),
         Q(u"ação\r\n\U0001F600\r\n")},
        {"utf-16 be", "\xFE\xFF" + Utf16(Q(u"\U0001F600\nb"), true), Q(u"\U0001F600\r\nb\r\n")},
        // FF FE 00 00 is UTF-16 LE text that starts with U+0000, not a UTF-32 mark.
        {"utf-16 le with nul", QByteArray("\xFF\xFE\x00\x00\x41\x00", 6),
         QString(QChar(0)) + Q(u"A\r\n")},
        // Without a mark the system encoding applies: UTF-8 on Linux, the ANSI code page on
        // Windows.
        {"no mark: system encoding", QStringEncoder(QStringConverter::System)(Q(u"ação")),
         Q(u"ação\r\n")},
        // Bytes the system encoding refuses are read one character each, as Latin-1.
        {"no mark: windows code page", "a\xE7\xE3o\r\n", Q(u"ação\r\n")},
        {"no mark: sequence cut short", "ok\xC3", Q(u"ok\u00C3\r\n")},
        {"utf-8 mark: sequence cut short",
         "\xEF\xBB\xBF"
         "ok\xC3",
         Q(u"ok\uFFFD\r\n")},
        {"utf-16 le: odd last byte", "\xFF\xFE" + Utf16(Q(u"ok"), false) + "\x41",
         Q(u"ok\uFFFD\r\n")},
        {"utf-16 be: odd last byte", "\xFE\xFF" + Utf16(Q(u"ok"), true) + "\x41",
         Q(u"ok\uFFFD\r\n")},
        {"utf-16 le: mark and one byte", "\xFF\xFE\x04", Q(u"\uFFFD\r\n")},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TString::FromFile(dir.write(QStringLiteral("f.txt"), c.bytes)), c.expected);
    }
}

// What a file's bytes decode to is written back as the same bytes (the log rewrites its file so),
// whatever the mark and encoding, an empty text included.
TEST(TextFile, DecodedTextEncodesBackToTheSameBytes) {
    // The rows without a final line break matter too: "ação" must come back without an added CR
    // LF.
    const QByteArray cases[] = {
        "",
        "\xEF\xBB\xBF",
        "\xFF\xFE",
        "\xFE\xFF",
        "\xEF\xBB\xBF" + Q(u"ação\r\n").toUtf8(),
        "\xFF\xFE" + Utf16(Q(u"a\U0001F600"), false),
        "\xFE\xFF" + Utf16(Q(u"a\U0001F600"), true),
        Q(u"ação").toUtf8(),
        "a\xE7\xE3o",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        // The encoding and the mark must be carried along with the text. FF FE alone decodes to an
        // empty text, and without those two values it could not be told from an empty file.
        const TextFileContent content = DecodeText(bytes);
        EXPECT_EQ(EncodeText(content.text, content.encoding, content.byteOrderMark), bytes);
    }
}

TEST(FromFile, ReportsFilesThatCannotBeOpened) {
    TempDir dir;
    for (const QString& path : {dir.filePath(QStringLiteral("missing.txt")), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        const auto error = FileErrorOf([&] { TString::FromFile(path); });
        // Ends the test when nothing was thrown, because the lines below dereference the optional.
        ASSERT_TRUE(error);
        const QString prefix =
            QStringLiteral("Cannot open file \"%1\". ").arg(QDir::toNativeSeparators(path));
        EXPECT_TRUE(error->message().startsWith(prefix)) << error->what();
        // The reason only has to be there; its wording is left open.
        EXPECT_GT(error->message().size(), prefix.size()) << "the reason is missing";
    }
}

// Breaks are normalised as in reading: "a\nb" gets CR LF after both lines, and a text that already
// ends in a break gains no second one. An empty text writes an empty file, not an empty line.
TEST(SaveToFile, WritesCrLfLinesWithoutAMark) {
    struct Case {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {QString(), ""},
        {Q(u"a\nb"), "a\r\nb\r\n"},
        {Q(u"a\r\n"), "a\r\n"},
        {Q(u"\n"), "\r\n"},
        {Q(u"a\n\rb"), "a\r\n\r\nb\r\n"},
        // The system encoding: UTF-8 on Linux, the ANSI code page (no emoji) on Windows.
        {Q(u"ação \U0001F600"),
         QStringEncoder(QStringConverter::System)(Q(u"ação \U0001F600\r\n"))},
    };
    TempDir dir;
    // The first content is longer than any of the expected ones, so remains of it would show if
    // the file were not replaced whole.
    const QString path = dir.write(QStringLiteral("out.txt"), QByteArray(500, 'z'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_TRUE(TString::SaveToFile(c.text, path));
        EXPECT_EQ(TempDir::read(path), c.bytes);
        // Read back: the same lines, each ending in CR LF.
        EXPECT_EQ(TString::FromFile(path), QStringDecoder(QStringConverter::System)(c.bytes));
    }
}

// A path below a plain file and a path that is a folder fail whatever the permissions are, so the
// test also holds for root.
TEST(SaveToFile, ReportsTargetsThatCannotBeCreated) {
    TempDir dir;
    const QString plainFile = dir.write(QStringLiteral("plain"), "x");
    for (const QString& path : {plainFile + QStringLiteral("/inside.txt"), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        const auto error = FileErrorOf([&] { TString::SaveToFile(QStringLiteral("a"), path); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->message().startsWith(
            QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(path))))
            << error->what();
    }
}

// The old file must stay until the new content has been written in full. With a limit of 4 bytes
// neither text fits, and keep.txt must still hold its 13 bytes.
TEST(SaveToFile, AFailedWriteKeepsTheOldFile) {
    if (!FileSizeLimit::Supported)
        GTEST_SKIP() << "no file size limit on this system";
    // A short text goes through the write buffer, a long one straight to the file.
    for (const QString& text : {QStringLiteral("a much longer text"), QString(100000, u'y')}) {
        SCOPED_TRACE(text.size());
        // A new folder in each round, so that the listing at the end shows this round's files
        // alone.
        TempDir dir;
        const QByteArray old = "old content\r\n";
        const QString path = dir.write(QStringLiteral("keep.txt"), old);
        // Declared outside the block so that the error outlives the limit.
        std::optional<EFileError> error;
        {
            // The limit applies to the whole process, so its scope holds little more than the
            // save. The destructor lifts it before the checks, and also when the assertion below
            // returns early.
            FileSizeLimit limit(4);
            ASSERT_TRUE(limit.active());
            error = FileErrorOf([&] { TString::SaveToFile(text, path); });
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(),
                  QStringLiteral("Cannot create file \"%1\". File too large").arg(path));
        EXPECT_EQ(TempDir::read(path), old);
        // Hidden files are listed too, so that a temporary file left behind by the failed save
        // would be noticed.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("keep.txt")});
    }
}

} // namespace
