/*
 * Puts new log entries on top of a text file and checks what the rewritten file holds. A non-empty
 * entry is a stamp, a tab and the text, with the old lines below it as long as the file was
 * smaller than the cap. The stamp comes from the running clock, so make is called inside Stamped,
 * and ExpectText accepts the stamp taken before or after the call. Kept lines also pass their
 * encoding and mark on to the new file. FileSize and TimeStamp are checked by themselves with
 * fixed input.
 */
#include "tests/support/TempDir.h"
#include "tests/util/FileTestSupport.h"
#include "tests/util/TextTestSupport.h"
#include "util/ULog.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringConverter>

#include <gtest/gtest.h>

#include <climits>

namespace {

// The stamps of the second before and the second after an action, one of which it used.
struct Stamps {
    QString before;
    QString after;
};

// The action has to be short: between the stamps 10:00:00 and 10:00:02 an entry stamped 10:00:01
// would match neither. The entries must be stamped under the system locale as well, or the
// separators could differ.
template <typename Action> Stamps Stamped(Action action) {
    Stamps stamps;
    stamps.before = TLog::TimeStamp(QDateTime::currentDateTime(), QLocale::system());
    action();
    stamps.after = TLog::TimeStamp(QDateTime::currentDateTime(), QLocale::system());
    return stamps;
}

// expected holds "{ts}" where the new entry's stamp goes.
void ExpectText(const QString& actual, const QString& expected, const Stamps& stamps) {
    QString withBefore = expected;
    withBefore.replace(QStringLiteral("{ts}"), stamps.before);
    QString withAfter = expected;
    withAfter.replace(QStringLiteral("{ts}"), stamps.after);
    EXPECT_TRUE(actual == withBefore || actual == withAfter)
        << "actual:   " << testing::PrintToString(actual)
        << "\nexpected: " << testing::PrintToString(withBefore);
}

// A file in the system encoding (UTF-8 on Linux, the ANSI code page on Windows) as text.
QString SystemText(const QString& path) {
    return QStringDecoder(QStringConverter::System)(TempDir::read(path));
}

// What the system encoding keeps of text: an ANSI code page has no emoji.
QString InSystemEncoding(const QString& text) {
    return QStringDecoder(QStringConverter::System)(QStringEncoder(QStringConverter::System)(text));
}

// The expected text takes the same trip through the system encoding as the file's content, so a
// character that encoding cannot hold is lost on both sides.
void ExpectSystemText(const QString& path, const QString& expected, const Stamps& stamps) {
    ExpectText(SystemText(path), InSystemEncoding(expected), stamps);
}

// googletest builds a new fixture for each test, so the tests share no folder and no log.
class LogFile : public testing::Test {
protected:
    TempDir dir;
    // Must stay below dir, because members are initialised in the order of their declaration.
    // Nothing is created at this path yet.
    const QString path = dir.filePath(QStringLiteral("log.txt"));
};

TEST_F(LogFile, ConstructionTouchesNoFile) {
    // The folders on this path do not exist, and the constructor must neither create them nor
    // report them.
    const TLog log(dir.filePath(QStringLiteral("no/such/folder/log.txt")), 10);
    EXPECT_EQ(log.file_name, dir.filePath(QStringLiteral("no/such/folder/log.txt")));
    EXPECT_EQ(log.max_file_size, 10);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(LogFile, AMissingFileGetsOneStampedLine) {
    TLog log(path, 1000);
    const Stamps stamps = Stamped([&] { log.make(Q(u"olá \U0001F600")); });
    ExpectSystemText(path, Q(u"{ts}\tolá \U0001F600\r\n"), stamps);
    // The separators follow the system locale, so the pattern accepts a non-digit there and fixes
    // just the number of digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d\d\D\d\d\D\d{4} \d\d\D\d\d\D\d\d$)"))
                    .match(stamps.before)
                    .hasMatch())
        << stamps.before.toStdString();
}

// An empty text gets neither stamp nor tab, which is why the bytes can be compared without
// Stamped.
TEST_F(LogFile, AnEmptyTextAddsAnEmptyLineOnTop) {
    dir.write(QStringLiteral("log.txt"), "x\r\ny\r\n");
    TLog(path, 1000).make(QString());
    EXPECT_EQ(TempDir::read(path), QByteArray("\r\nx\r\ny\r\n"));
}

// Old lines stay only while the file is smaller than the cap: 14 bytes are kept under a cap of 15
// and dropped at 14. Caps of 0 and -1 drop them as well, so neither means "no limit".
TEST_F(LogFile, TheCapDecidesWhetherOldLinesStay) {
    const QByteArray old = "linha antiga\r\n"; // 14 bytes
    struct Case {
        qint32 cap;
        bool kept;
    } cases[] = {
        {15, true}, {INT_MAX, true}, {14, false}, {13, false}, {0, false}, {-1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap);
        // Written anew in each round, because make has changed the file in the round before.
        dir.write(QStringLiteral("log.txt"), old);
        TLog log(path, c.cap);
        const Stamps stamps = Stamped([&] { log.make(QStringLiteral("nova")); });
        ExpectSystemText(
            path, QStringLiteral("{ts}\tnova\r\n") + (c.kept ? QString::fromUtf8(old) : QString()),
            stamps);
        // One byte below the cap: the size is tested before the entry is added, so the kept
        // file now exceeds the cap.
        if (c.cap == old.size() + 1) {
            EXPECT_GT(TLog::FileSize(path), c.cap);
        }
    }
}

// LF CR counts as two breaks, so "a\n\rb\n" gains an empty line between a and b. An empty old file
// adds nothing below the entry.
TEST_F(LogFile, OldLinesAreCutAtEveryBreakAndRewrittenWithCrLf) {
    struct Case {
        QByteArray old;
        const char16_t* rest;
    } cases[] = {
        {"a\rb", u"a\r\nb\r\n"},
        {"a\n\rb\n", u"a\r\n\r\nb\r\n"},
        {"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old.toStdString());
        dir.write(QStringLiteral("log.txt"), c.old);
        const Stamps stamps = Stamped([&] { TLog(path, 1000).make(QStringLiteral("x")); });
        ExpectSystemText(path, QStringLiteral("{ts}\tx\r\n") + Q(c.rest), stamps);
    }
}

// A line feed inside the text is written as it is, so the file first holds "a\nb\r\n" behind the
// stamp. The next make cuts at that line feed and writes the line back with CR LF.
TEST_F(LogFile, ATextWithALineBreakSpansTwoLinesOnlyTheFirstStamped) {
    TLog log(path, 1000);
    const Stamps first = Stamped([&] { log.make(QStringLiteral("a\nb")); });
    ExpectSystemText(path, QStringLiteral("{ts}\ta\nb\r\n"), first);

    // Taken from the file because it carries the stamp of the first call, while {ts} below stands
    // for the second. The break after it is a bare line feed, so no CR is left at its end.
    const QString firstLine = SystemText(path).section(u'\n', 0, 0);
    const Stamps second = Stamped([&] { log.make(QStringLiteral("c")); });
    // Read back, every physical line is a line of its own.
    ExpectSystemText(path, QStringLiteral("{ts}\tc\r\n") + firstLine + Q(u"\r\nb\r\n"), second);
}

// Each round runs make twice on the same bytes: first far below the cap, where the entry takes
// over the file's encoding and mark, then with a cap equal to the size, where both are given up.
TEST_F(LogFile, KeepsTheEncodingAndMarkOfAFileBelowTheCap) {
    struct Case {
        const char* name;
        QStringConverter::Encoding encoding;
        bool mark;
    } cases[] = {
        {"utf-8 with mark", QStringConverter::Utf8, true},
        {"utf-16 le", QStringConverter::Utf16LE, true},
        {"utf-16 be", QStringConverter::Utf16BE, true},
        {"system encoding, no mark", QStringConverter::System, false},
    };
    const QString old = Q(u"velha ação \U0001F600\r\n");
    const QString entry = Q(u"nova ção");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flags =
            c.mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default;
        const QByteArray oldBytes = QStringEncoder(c.encoding, flags)(old);
        dir.write(QStringLiteral("log.txt"), oldBytes);

        const Stamps stamps = Stamped([&] { TLog(path, 10000).make(entry); });
        const QByteArray bytes = TempDir::read(path);
        // Empty for the row without a mark, and every byte array starts with an empty one.
        const QByteArray mark = QStringEncoder(c.encoding, flags)(QString());
        ASSERT_TRUE(bytes.startsWith(mark));
        QStringDecoder decoder(c.encoding);
        // An ANSI code page has no emoji: the old lines stay as the file held them.
        const QString oldAsWritten = QStringDecoder(c.encoding)(QStringEncoder(c.encoding)(old));
        // The mark is cut off first, so that the comparison is about the text alone.
        ExpectText(decoder(bytes.mid(mark.size())),
                   QStringLiteral("{ts}\t") + entry + Q(u"\r\n") + oldAsWritten, stamps);

        // At the cap the file starts afresh in the system encoding, without a mark.
        dir.write(QStringLiteral("log.txt"), oldBytes);
        // Equality is enough to drop the old lines, since only a file smaller than the cap is
        // kept.
        const Stamps afresh = Stamped([&] { TLog(path, qint32(oldBytes.size())).make(entry); });
        ExpectSystemText(path, QStringLiteral("{ts}\t") + entry + Q(u"\r\n"), afresh);
        // Looks at the raw bytes because a UTF-8 decoder drops a leading mark, so the text
        // comparison above would not notice one.
        EXPECT_FALSE(TempDir::read(path).startsWith("\xEF\xBB\xBF"));
    }
}

TEST_F(LogFile, OldLinesInAnotherCodePageKeepTheirBytes) {
    // Written by a Windows system: not valid in this system's UTF-8.
    const QByteArray old = "ação\r\nmaçã\r\n";
    // In Latin-1 "ção" starts with the bytes E7 E3, which cannot follow each other in UTF-8.
    dir.write(QStringLiteral("log.txt"), QString::fromUtf8(old).toLatin1());
    const Stamps stamps = Stamped([&] { TLog(path, 1000).make(Q(u"nova é")); });
    // Latin-1 maps each byte to one character, so this compares bytes. The new entry has to be in
    // Latin-1 too, with é as the single byte E9, because one encoding serves the whole file.
    ExpectText(QString::fromLatin1(TempDir::read(path)),
               QStringLiteral("{ts}\t") + Q(u"nova é\r\n") + QString::fromUtf8(old), stamps);
}

// This form takes a path and no cap. The old file has 22890 bytes, and its last line must still be
// there.
TEST_F(LogFile, TheClassLevelMakeKeepsEveryOldLine) {
    QByteArray old;
    for (int i = 0; i < 2000; ++i)
        old += "linha " + QByteArray::number(i) + "\r\n";
    dir.write(QStringLiteral("log.txt"), old);
    const Stamps stamps = Stamped([&] { TLog::make(path, QStringLiteral("topo")); });
    ExpectSystemText(path, QStringLiteral("{ts}\ttopo\r\n") + QString::fromUtf8(old), stamps);
}

// Both targets give the "Cannot create" message, although reading the same kind of path through
// FromFile gives "Cannot open".
TEST_F(LogFile, ReportsATargetThatCannotBeCreated) {
    const QString plainFile = dir.write(QStringLiteral("plain"), "x");
    for (const QString& target : {plainFile + QStringLiteral("/log.txt"), dir.path()}) {
        SCOPED_TRACE(target.toStdString());
        const auto error = FileErrorOf([&] { TLog(target, 1000).make(QStringLiteral("x")); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->message().startsWith(
            QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(target))))
            << error->what();
        // The file used as a folder in the first path must come out unchanged.
        EXPECT_EQ(TempDir::read(plainFile), QByteArray("x"));
    }
}

TEST_F(LogFile, AFailedRewriteKeepsTheOldFileWhole) {
    if (!FileSizeLimit::Supported)
        GTEST_SKIP() << "no file size limit on this system";
    // These are 59 bytes. With the 30 bytes of the new entry the rewrite needs 89, so a limit of
    // 40 lets the first line through and stops within the old ones.
    const QByteArray old = "01/01/2024 10:00:00\tprimeira\r\n01/01/2024 09:00:00\tsegunda\r\n";
    dir.write(QStringLiteral("log.txt"), old);
    std::optional<EFileError> error;
    {
        // Room for less than the new content: the write fails halfway.
        FileSizeLimit limit(40);
        ASSERT_TRUE(limit.active());
        error = FileErrorOf([&] { TLog(path, 1000).make(QStringLiteral("terceira")); });
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().startsWith(
        QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(path))))
        << error->what();
    EXPECT_EQ(TempDir::read(path), old);
    // Hidden files count as well: the failed rewrite must leave no temporary file beside the log.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("log.txt")});
}

// -1 means that there is no such file, which keeps 0 free for an empty one. A folder also gives 0,
// so the size alone does not tell it from an empty file.
TEST(LogFileSize, GivesTheSizeOrMinusOne) {
    TempDir dir;
    EXPECT_EQ(TLog::FileSize(dir.filePath(QStringLiteral("missing"))), -1);
    EXPECT_EQ(TLog::FileSize(QString()), -1);
    EXPECT_EQ(TLog::FileSize(dir.write(QStringLiteral("empty"), "")), 0);
    EXPECT_EQ(TLog::FileSize(dir.write(QStringLiteral("five"), "12345")), 5);
    EXPECT_EQ(TLog::FileSize(dir.write(QStringLiteral(".hidden"), "123")), 3);
    EXPECT_EQ(TLog::FileSize(dir.path()), 0);
}

// Only the separators come from the locale. The order stays day, month, year and the clock has 24
// hours, so en_US also shows 5 March as 05/03.
TEST(LogTimeStamp, UsesTheLocalesSeparators) {
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9));
    struct Case {
        const char* locale;
        const char16_t* expected;
    } cases[] = {
        {"pt_BR", u"05/03/2024 07:08:09"}, {"de_DE", u"05.03.2024 07:08:09"},
        {"en_US", u"05/03/2024 07:08:09"}, {"nl_NL", u"05-03-2024 07:08:09"},
        {"C", u"05/03/2024 07:08:09"}, // no punctuation in its format: the usual separators
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(TLog::TimeStamp(when, QLocale(QString::fromLatin1(c.locale))), Q(c.expected));
    }
    // A year below 1000 is filled up to four digits, which keeps the width of the stamp constant.
    EXPECT_EQ(TLog::TimeStamp(QDateTime(QDate(987, 12, 31), QTime(23, 59, 59)),
                              QLocale(QStringLiteral("pt_BR"))),
              Q(u"31/12/0987 23:59:59"));
}

} // namespace
