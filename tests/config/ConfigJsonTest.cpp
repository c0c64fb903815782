/*
 * Exercises TConfigJson on real files in a temporary folder: the bytes it writes, the inputs it
 * accepts, how JSON values convert to each field's type, and what is left on disk and in memory
 * after a failure. The usual path is to write bytes to one fixed file name, construct a
 * TConfigJson on it, which loads the file or creates it when absent, and compare the fields
 * flattened into one string. Case tables feed the conversion and broken-file tests, most of them
 * built by replacing one value in a valid document. Expected files are compared byte for byte, so
 * indentation, member order and CRLF line ends are part of what is tested.
 */
#include "config/UConfigJson.h"
#include "tests/support/TempDir.h"
#include "util/UErrors.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <ostream>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// The exact bytes written when no file exists yet. It also serves as a known valid file to load,
// so it must stay both the default output and acceptable input.
const QByteArray FirstStartFile = "{\r\n"
                                  "    \"server\": {\r\n"
                                  "        \"host\": \"\",\r\n"
                                  "        \"port\": 6000\r\n"
                                  "    },\r\n"
                                  "    \"automaticSend\": {\r\n"
                                  "        \"active\": false,\r\n"
                                  "        \"monitoredFolder\": \"\",\r\n"
                                  "        \"monitoredExtensions\": \"\"\r\n"
                                  "    },\r\n"
                                  "    \"options\": {\r\n"
                                  "        \"startWithWindows\": false,\r\n"
                                  "        \"startMinimized\": false\r\n"
                                  "    }\r\n"
                                  "}\r\n";

// The fields as one comparable text, in file order.
QString Fields(const TConfigJson& c) {
    auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    // Empty texts still take their place between bars: the defaults give
    // "|6000|false|||false|false", where the first bar follows the empty host and the three bars
    // in a row enclose the empty folder and extensions.
    return QStringList{c.server.host,
                       QString::number(c.server.port),
                       b(c.automaticSend.active),
                       c.automaticSend.monitoredFolder,
                       c.automaticSend.monitoredExtensions,
                       b(c.options.startWithWindows),
                       b(c.options.startMinimized)}
        .join(u'|');
}

// A settings document with one member's value replaced by raw JSON text.
QByteArray Document(const QByteArray& member = {}, const QByteArray& json = {}) {
    // Untouched, the document loads as "h|6000|false|||false|false". The host is "h" rather than
    // empty so that a case can tell a loaded host from a default one.
    const QList<QPair<QByteArray, QByteArray>> server = {{"host", "\"h\""}, {"port", "6000"}};
    const QList<QPair<QByteArray, QByteArray>> send = {
        {"active", "false"}, {"monitoredFolder", "\"\""}, {"monitoredExtensions", "\"\""}};
    const QList<QPair<QByteArray, QByteArray>> options = {{"startWithWindows", "false"},
                                                          {"startMinimized", "false"}};
    // Member names are unique across the three sections, so the name alone picks the value to
    // replace. A name found in no section leaves the document as it is.
    auto section = [&](const QByteArray& name, const QList<QPair<QByteArray, QByteArray>>& list) {
        QByteArrayList parts;
        // The replacement goes in raw, without quoting or checking. A text value must bring its
        // own quotes, and malformed JSON such as "6000." passes through, which the broken-file
        // cases rely on.
        for (const auto& [key, value] : list)
            parts << "\"" + key + "\": " + (key == member ? json : value);
        return "\"" + name + "\": {" + parts.join(", ") + "}";
    };
    // The ", " before each later section matters to the MissingOptions case, which cuts the
    // document at the text ', "options"'.
    return "{" + section("server", server) + ", " + section("automaticSend", send) + ", " +
           section("options", options) + "}";
}

// GoogleTest builds a new fixture object for each test, so each test has its own TempDir and meets
// no settings file until it writes one or constructs a TConfigJson.
class ConfigFile : public testing::Test {
protected:
    QString Path() const { return dir.filePath(QStringLiteral("ZorvoClient.json")); }
    // Uses the same name as Path(), so the bytes land where the next TConfigJson(Path()) looks.
    // The returned path lets a test reuse the written file, as the blocked save does.
    QString Write(const QByteArray& bytes) const {
        return dir.write(QStringLiteral("ZorvoClient.json"), bytes);
    }
    TempDir dir;
};

TEST_F(ConfigFile, FirstStartWritesTheDefaultFile) {
    // No Save is called here: constructing on a path with no file must itself write the defaults.
    const TConfigJson config(Path());
    EXPECT_TRUE(config.IsOK());
    EXPECT_EQ(TempDir::read(Path()), FirstStartFile);
    EXPECT_EQ(Fields(config), QStringLiteral("|6000|false|||false|false"));
    // The listing catches a second file left next to the settings by the way they are written.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"ZorvoClient.json"});
}

TEST_F(ConfigFile, SaveWritesTheFixedLayoutAndReadsBack) {
    // Construction has already written the default file, so the Save below replaces an existing
    // file rather than making a new one.
    TConfigJson config(Path());
    // Holds the characters that are written as a backslash and one more character: solidus, quote,
    // backslash, backspace, form feed, line feed and carriage return.
    config.server.host = QStringLiteral("a/b \"q\" \\ \b\f\n\r");
    // A negative port must survive both writing and reading: the field is a plain integer here,
    // with no port range applied.
    config.server.port = -1;
    config.automaticSend.active = true;
    config.automaticSend.monitoredFolder = QStringLiteral("C:\\Pastas\\Cotação");
    // Tab is escaped; other control characters, U+2028 and non-BMP letters stand unescaped.
    config.automaticSend.monitoredExtensions = QStringLiteral("pdf\ttxt\x01\x1f\x7f\u2028😀");
    config.options.startMinimized = true;
    config.Save();

    const QByteArray expected =
        "{\r\n"
        "    \"server\": {\r\n"
        "        \"host\": \"a\\/b \\\"q\\\" \\\\ \\b\\f\\n\\r\",\r\n"
        "        \"port\": -1\r\n"
        "    },\r\n"
        "    \"automaticSend\": {\r\n"
        "        \"active\": true,\r\n"
        "        \"monitoredFolder\": \"C:\\\\Pastas\\\\Cota\xC3\xA7\xC3\xA3o\",\r\n"
        "        \"monitoredExtensions\": \"pdf\\ttxt\x01\x1f\x7f"
        "\xE2\x80\xA8\xF0\x9F\x98\x80\"\r\n"
        "    },\r\n"
        "    \"options\": {\r\n"
        "        \"startWithWindows\": false,\r\n"
        "        \"startMinimized\": true\r\n"
        "    }\r\n"
        "}\r\n";
    EXPECT_EQ(TempDir::read(Path()), expected);

    // Reading the file back shows that the loader accepts what Save emits, including raw control
    // characters inside strings, which strict JSON forbids.
    const TConfigJson reread(Path());
    EXPECT_TRUE(reread.IsOK());
    EXPECT_EQ(Fields(reread), Fields(config));
}

class HandEditedFile : public ConfigFile, public testing::WithParamInterface<const char*> {};

// Layout, member order and extra members do not matter; the next Save writes the fixed layout
// and drops what it does not know.
TEST_P(HandEditedFile, LoadsAndIsRewrittenInTheFixedLayout) {
    // Every layout in the table carries the same seven values, so one expected string serves them
    // all.
    Write(GetParam());
    TConfigJson config(Path());
    EXPECT_EQ(Fields(config), QStringLiteral("h|7|true|C:\\M|pdf|true|false"));
    config.Save();
    const QByteArray saved = TempDir::read(Path());
    // A second configuration in the same folder, given the same values in code, supplies the
    // expected bytes. The comparison then shows that nothing of the hand-edited layout survives a
    // Save, without spelling the layout out again.
    TConfigJson defaults(dir.filePath(QStringLiteral("other.json")));
    defaults.server = {QStringLiteral("h"), 7};
    defaults.automaticSend = {true, QStringLiteral("C:\\M"), QStringLiteral("pdf")};
    defaults.options = {true, false};
    defaults.Save();
    EXPECT_EQ(saved, TempDir::read(defaults.fileName));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HandEditedFile,
    testing::Values(
        // Other order, extra members at every level, LF line ends.
        "{\n  \"extra\": [1, {\"a\": null}],\n  \"options\": {\"startMinimized\": false,\n"
        "  \"startWithWindows\": true, \"x\": {\"deep\": [[[]]]}},\n"
        "  \"automaticSend\": {\"monitoredExtensions\": \"pdf\", \"monitoredFolder\": "
        "\"C:\\\\M\", \"active\": true},\n  \"server\": {\"port\": 7, \"host\": \"h\"}\n}\n",
        // One line, no spaces, escaped solidus left bare.
        "{\"server\":{\"host\":\"h\",\"port\":7},\"automaticSend\":{\"active\":true,"
        "\"monitoredFolder\":\"C:\\\\M\",\"monitoredExtensions\":\"pdf\"},\"options\":{"
        "\"startWithWindows\":true,\"startMinimized\":false}}",
        // Tabs and blank lines; \u escapes.
        "\t{\r\n\r\n\t\"server\"\t:\t{ \"host\" : \"\\u0068\" , \"port\" : 7 } ,\r\n"
        "\t\"automaticSend\" : { \"active\" : true , \"monitoredFolder\" : \"C:\\u005cM\" ,"
        " \"monitoredExtensions\" : \"pdf\" } ,\r\n"
        "\t\"options\" : { \"startWithWindows\" : true , \"startMinimized\" : false }\r\n}\r\n"));

// Duplicates occur at two levels. Inside the first "server" the later port 2 and host "second" are
// ignored, and the whole second "server" object is ignored too rather than merged, which gives
// "first|1".
TEST_F(ConfigFile, FirstOfDuplicateKeysWins) {
    Write("{\"server\": {\"host\": \"first\", \"port\": 1, \"port\": 2, \"host\": \"second\"},"
          " \"server\": {\"host\": \"other\", \"port\": 3},"
          " \"automaticSend\": {\"active\": false, \"monitoredFolder\": \"\","
          " \"monitoredExtensions\": \"\"},"
          " \"options\": {\"startWithWindows\": false, \"startMinimized\": false,"
          " \"startMinimized\": true}}");
    const TConfigJson config(Path());
    EXPECT_EQ(Fields(config), QStringLiteral("first|1|false|||false|false"));
}

struct ConversionCase {
    const char* member;
    const char* json;
    // The loaded fields (see Fields) on success, or the failure's message.
    const char* expected;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// the type. A failing case then reads like "port = 6E3".
void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.member << " = " << c.json;
}

class Conversion : public ConfigFile, public testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, FollowsTheFieldsType) {
    const ConversionCase& c = GetParam();
    Write(Document(c.member, c.json));
    // Success and failure share one expected text. A case that should fail but loads compares its
    // fields with the message and fails, and the reverse holds too. An exception of another type
    // leaves the body and fails the test.
    try {
        const TConfigJson config(Path());
        EXPECT_EQ(Fields(config), QString::fromUtf8(c.expected));
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8(c.expected));
    }
}

// Numbers loaded into a text field keep their spelling, so 1.50E+02 is not normalised. The port
// accepts 32-bit integers only: -2147483648 loads, 2147483648 is one too many, and 6E3 is refused
// although its value is whole. For booleans any non-zero number is true, and zero must not be
// judged through a double: 1e-400 would underflow to 0 yet counts as true, while -0.000e999 is
// false. Quoted values convert as well, "TRUE" in any letter case and "-1" as a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, Conversion,
    testing::Values(
        // Text fields.
        ConversionCase{"host", "null", "|6000|false|||false|false"},
        ConversionCase{"host", "true", "true|6000|false|||false|false"},
        ConversionCase{"host", "false", "false|6000|false|||false|false"},
        ConversionCase{"host", "-0", "-0|6000|false|||false|false"},
        ConversionCase{"host", "1.50E+02", "1.50E+02|6000|false|||false|false"},
        ConversionCase{"host", "123456789012345678901234567890",
                       "123456789012345678901234567890|6000|false|||false|false"},
        // Numbers beyond a double's range are still numbers.
        ConversionCase{"host", "-1E400", "-1E400|6000|false|||false|false"},
        ConversionCase{"monitoredFolder", "\"\\u00e3\\ud83d\\ude00\\/\"",
                       "h|6000|false|ã😀/||false|false"},
        ConversionCase{"host", "{}", "Conversion from object to string is not supported"},
        ConversionCase{"monitoredExtensions", "[\"pdf\"]",
                       "Conversion from array to string is not supported"},
        // The port.
        ConversionCase{"port", "\"6000\"", "h|6000|false|||false|false"},
        ConversionCase{"port", "-2147483648", "h|-2147483648|false|||false|false"},
        ConversionCase{"port", "true", "h|1|false|||false|false"},
        ConversionCase{"port", "false", "h|0|false|||false|false"},
        ConversionCase{"port", "6000.5", "'6000.5' is not a valid integer value"},
        ConversionCase{"port", "6E3", "'6E3' is not a valid integer value"},
        ConversionCase{"port", "2147483648", "'2147483648' is not a valid integer value"},
        ConversionCase{"port", "1e400", "'1e400' is not a valid integer value"},
        ConversionCase{"port", "\"\"", "'' is not a valid integer value"},
        ConversionCase{"port", "\"60 00\"", "'60 00' is not a valid integer value"},
        ConversionCase{"port", "null", "Conversion from null to Integer is not supported"},
        ConversionCase{"port", "{\"a\": 1}", "Conversion from object to Integer is not supported"},
        ConversionCase{"port", "[6000]", "Conversion from array to Integer is not supported"},
        // Booleans.
        ConversionCase{"active", "\"TRUE\"", "h|6000|true|||false|false"},
        ConversionCase{"startWithWindows", "\"fAlSe\"", "h|6000|false|||false|false"},
        ConversionCase{"active", "0", "h|6000|false|||false|false"},
        ConversionCase{"active", "-0.0", "h|6000|false|||false|false"},
        ConversionCase{"active", "2", "h|6000|true|||false|false"},
        ConversionCase{"startMinimized", "0.5", "h|6000|false|||false|true"},
        ConversionCase{"active", "1e-400", "h|6000|true|||false|false"},
        ConversionCase{"active", "1e400", "h|6000|true|||false|false"},
        ConversionCase{"active", "-0.000e999", "h|6000|false|||false|false"},
        ConversionCase{"active", "\"0\"", "h|6000|false|||false|false"},
        ConversionCase{"active", "\"-1\"", "h|6000|true|||false|false"},
        ConversionCase{"active", "\"yes\"", "'yes' is not a valid boolean value"},
        ConversionCase{"active", "\"\"", "'' is not a valid boolean value"},
        ConversionCase{"active", "null", "Conversion from null to Boolean is not supported"},
        ConversionCase{"startMinimized", "{}",
                       "Conversion from object to Boolean is not supported"},
        ConversionCase{"startWithWindows", "[]",
                       "Conversion from array to Boolean is not supported"}));

struct BrokenCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters and
    // digits.
    const char* name;
    // A QByteArray rather than a C string because the UTF-16 cases contain zero bytes and need an
    // explicit length.
    QByteArray bytes;
    // Compared with the text from kind(), so a single handler for EZorvoError can check JSON, cast
    // and encoding failures alike.
    const char* kind;
    // Empty when the wording is our own.
    const char* message;
};

// Prints the name only, since the bytes may be invalid text.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenFile : public ConfigFile, public testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenFile, StopsTheLoadWithAFailure) {
    const BrokenCase& c = GetParam();
    Write(c.bytes);
    try {
        // The load happens in the constructor, so a failure leaves no object to inspect; only the
        // exception and the file on disk can be checked.
        TConfigJson config(Path());
        // ADD_FAILURE neither throws nor returns, so the check of the file's bytes below still
        // runs.
        ADD_FAILURE() << "loaded without a failure";
    } catch (const EZorvoError& e) {
        EXPECT_STREQ(e.kind(), c.kind);
        // An empty message in the table only asks that the failure carries some text; the kind is
        // still checked exactly.
        if (*c.message != '\0')
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        else
            EXPECT_FALSE(e.message().isEmpty());
    }
    // A failed load never rewrites the file.
    EXPECT_EQ(TempDir::read(Path()), c.bytes);
}

// Shared by the UTF-8 and UTF-16 cases, which must report the same words.
const char* const NoMapping =
    "No mapping for the Unicode character exists in the target multi-byte code page";

// Members are looked up in file order and the first one missing is named: "{}" reports 'host',
// while a server with only a host reports 'port'. An absent section, or one that is no object, is
// reported through its first member. An empty file fails, unlike an absent one, which gets the
// defaults. In the encoding cases C3 is followed by "(", which is no continuation byte, ED A0 80
// would encode the surrogate D800, the odd length leaves three bytes after the mark, and the last
// has D800 followed by "{" instead of a low surrogate.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFile,
    testing::Values(
        BrokenCase{"MissingPort", "{\"server\": {\"host\": \"\"}}", "EJsonError",
                   "Value 'port' not found"},
        BrokenCase{"KeysAreCaseSensitive", Document("port", "1").replace("\"port\"", "\"Port\""),
                   "EJsonError", "Value 'port' not found"},
        BrokenCase{"MissingServer", "{}", "EJsonError", "Value 'host' not found"},
        BrokenCase{"ServerNotAnObject", "{\"server\": [1]}", "EJsonError",
                   "Value 'host' not found"},
        BrokenCase{"MissingOptions", Document().left(Document().indexOf(", \"options\"")) + "}",
                   "EJsonError", "Value 'startWithWindows' not found"},
        BrokenCase{"TopLevelArray", "[]", "EInvalidCast", "Invalid class typecast"},
        BrokenCase{"TopLevelString", "\"{}\"", "EInvalidCast", "Invalid class typecast"},
        BrokenCase{"Empty", "", "EJsonError", ""},
        BrokenCase{"OnlyAMark", "\xEF\xBB\xBF", "EJsonError", ""},
        // Only the first mark is skipped; a second one is a character before the value.
        BrokenCase{"TwoMarks", "\xEF\xBB\xBF\xEF\xBB\xBF" + Document(), "EJsonError", ""},
        BrokenCase{"LeadingZero", Document("port", "06000"), "EJsonError", ""},
        BrokenCase{"NoFractionDigits", Document("port", "6000."), "EJsonError", ""},
        BrokenCase{"NoExponentDigits", Document("port", "6e+"), "EJsonError", ""},
        BrokenCase{"LoneMinus", Document("port", "-"), "EJsonError", ""},
        BrokenCase{"TwoPoints", Document("port", "1.2.3"), "EJsonError", ""},
        BrokenCase{"Unclosed", "{\"server\": {", "EJsonError", ""},
        BrokenCase{"TextAfterTheValue", Document() + " x", "EJsonError", ""},
        BrokenCase{"TwoValues", Document() + Document(), "EJsonError", ""},
        BrokenCase{"Comment", "// settings\n" + Document(), "EJsonError", ""},
        BrokenCase{"ControlCharacterOutsideStrings", "{\x01}", "EJsonError", ""},
        BrokenCase{"InvalidUtf8", Document("host", "\"\xC3(\""), "EEncodingError", NoMapping},
        BrokenCase{"Utf8Surrogate", Document("host", "\"\xED\xA0\x80\""), "EEncodingError",
                   NoMapping},
        BrokenCase{"Utf16OddLength", QByteArray("\xFF\xFE{\0}", 5), "EEncodingError", NoMapping},
        BrokenCase{"Utf16LoneSurrogate", QByteArray("\xFE\xFF\xD8\x00\0{\0}", 8), "EEncodingError",
                   NoMapping}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

// Encodes without a byte order mark; the caller puts one in front. A character beyond the BMP is
// already two QChars, so its surrogate pair comes out in the right order without special handling.
QByteArray Utf16(const QString& text, bool bigEndian) {
    QByteArray out;
    for (const QChar c : text) {
        // Shifting and masking make the result independent of the machine's byte order: ç, U+00E7,
        // gives E7 00 in little-endian and 00 E7 in big-endian.
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        // The explicit length of 1 is needed because a lone char has no terminator, and because a
        // zero byte must be kept, not taken as the end.
        out += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1}
                         : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
}

TEST_F(ConfigFile, ByteOrderMarkDecidesTheEncoding) {
    const QString text = QString::fromUtf8(Document("monitoredFolder", "\"C:\\\\Cotação😀\""));
    const QString expected = QStringLiteral("h|6000|false|C:\\Cotação😀||false|false");
    // The same text four ways: UTF-8 without a mark, UTF-8 with one, UTF-16 little-endian and
    // UTF-16 big-endian. All must load to the same fields.
    const QList<QByteArray> files = {text.toUtf8(), "\xEF\xBB\xBF" + text.toUtf8(),
                                     "\xFF\xFE" + Utf16(text, false),
                                     "\xFE\xFF" + Utf16(text, true)};
    for (const QByteArray& bytes : files) {
        Write(bytes);
        const TConfigJson config(Path());
        // The first four bytes in hex tell which encoding failed, as all passes use the same path.
        EXPECT_EQ(Fields(config), expected) << bytes.left(4).toHex().constData();
    }
}

TEST_F(ConfigFile, VanishedFileSetsTheErrorInsteadOfRaising) {
    TConfigJson config(Path());
    ASSERT_TRUE(QFile::remove(Path()));
    // An explicit Load on an absent file reports an error, whereas the constructor writes the
    // defaults and stays OK.
    config.Load();
    EXPECT_FALSE(config.IsOK());
    EXPECT_EQ(
        config.error,
        QStringLiteral("Arquivo \"%1\" não encontrado.").arg(QDir::toNativeSeparators(Path())));
    // The next successful load clears it.
    Write(FirstStartFile);
    config.Load();
    EXPECT_TRUE(config.IsOK());
}

TEST_F(ConfigFile, SaveIntoAMissingFolderRaisesAndCreatesNothing) {
    const QString path = dir.filePath(QStringLiteral("missing/ZorvoClient.json"));
    try {
        // The constructor finds no file and tries to write the defaults, so the failure is one of
        // creating, not of opening.
        TConfigJson config(path);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const EFileError& e) {
        const QString start =
            QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(path));
        EXPECT_TRUE(e.message().startsWith(start)) << e.what();
        // The reason after the prefix comes from the system and varies, so only its presence is
        // checked.
        EXPECT_GT(e.message().size(), start.size());
    }
    // Shows that neither the missing folder nor a scratch file was made.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(ConfigFile, FailedSaveKeepsTheFieldsAndReportsThePath) {
    TConfigJson config(Path());
    // A path below a plain file can never be created, whatever the user's rights, which makes the
    // failure dependable.
    const QString blocked = Write("not a folder") + QStringLiteral("/ZorvoClient.json");
    config.fileName = blocked;
    config.server.host = QStringLiteral("novo");
    EXPECT_THROW(
        {
            try {
                config.Save();
            } catch (const EFileError& e) {
                EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot create file \"%1\". ")
                                                       .arg(QDir::toNativeSeparators(blocked))));
                // Rethrown so that EXPECT_THROW sees it; the inner handler exists only to check
                // the message.
                throw;
            }
        },
        EFileError);
    EXPECT_EQ(config.server.host, QStringLiteral("novo"));
    EXPECT_EQ(config.server.port, 6000);
}

#ifdef Q_OS_UNIX
// A write that fails part-way (here: the file size limit, which binds root too) must leave the
// previous file whole, and no scratch file behind.
TEST_F(ConfigFile, SaveFailingMidwayLeavesThePreviousFileIntact) {
    TConfigJson config(Path());
    // The default file written by the constructor is the previous content that must survive.
    const QByteArray before = TempDir::read(Path());
    // 400 characters in one field push the document far beyond the 64 bytes allowed below, so the
    // write cannot complete.
    config.automaticSend.monitoredFolder = QString(400, u'x');

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error instead, which Save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    // Kept for checking later, because GoogleTest's own output could hit the size limit too if it
    // goes to a file.
    QString message;
    try {
        config.Save();
    } catch (const EFileError& e) {
        message = e.message();
    }
    // The limit goes back before the signal handler, so no write can meet the tight limit with the
    // default action in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(Path())))
        << message.toStdString();
    EXPECT_EQ(TempDir::read(Path()), before);
    EXPECT_EQ(config.automaticSend.monitoredFolder, QString(400, u'x'));
    // Hidden files are listed as well, so a scratch file whose name starts with a dot would also
    // show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"ZorvoClient.json"});
}

// An entry that exists but cannot be opened for reading: a socket.
TEST_F(ConfigFile, UnreadableFileRaisesCannotOpen) {
    const QByteArray socketPath = QFile::encodeName(Path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. The strict comparison leaves room for the final zero byte,
    // which the zero-initialised address already holds.
    ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
    memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Binding creates the entry at Path(). No listen is needed, as the test only wants something
    // that exists but that opening as a file refuses.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    try {
        // Since the entry exists, the constructor must try to read it and raise, not treat it as a
        // first start and write the defaults.
        TConfigJson config(Path());
        ADD_FAILURE() << "opened a socket";
    } catch (const EFileError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(Path())))
            << e.what();
    }
    close(fd);
}
#endif

} // namespace
