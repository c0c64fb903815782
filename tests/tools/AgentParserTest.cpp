/*
 * Feeds byte streams to TAgentParser and compares the callbacks it makes with the expected ones,
 * written as one line of text. EventRecord turns callbacks into strings and Joined puts them
 * together. The table cases go through two parsers, one fed whole and one fed byte by byte, so a
 * result that depends on where the stream is split fails. The order of calls is any number of
 * feeds and then one finish, which tells the parser that the stream has ended. Separate tests
 * cover the line limit and content longer than 32 bits can count.
 */
#include "tools/print-agent-sim/UAgentParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes the events down as text; consecutive content pieces are joined, so a message fed whole
// and one fed byte by byte give the same record.
class EventRecord : public TAgentEvents {
public:
    std::vector<std::string> events;

    void onHeader(TAgentMessageKind kind) override {
        events.push_back(kind == TAgentMessageKind::File   ? "header file"
                         : kind == TAgentMessageKind::Text ? "header text"
                                                           : "header test");
    }
    void onLine(TAgentLine line, const QByteArray& text) override {
        const char* name = line == TAgentLine::FileName  ? "name "
                           : line == TAgentLine::Printer ? "printer "
                                                         : "message ";
        // The text follows its prefix as it is, so an empty line still leaves a mark: an empty
        // printer line gives "printer " and reads "printer  | end" once joined.
        events.push_back(name + text.toStdString());
    }
    void onContentLength(qint64 length) override {
        events.push_back("length " + std::to_string(length));
    }
    void onContent(const char* data, qsizetype size) override {
        // An empty piece would leave no trace in the joined text, so it is refused here. A file of
        // length 0 must therefore cause no onContent call at all, and its record has no content
        // entry.
        EXPECT_GT(size, 0);
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test. Fed byte by byte, ABCDE opens the entry at A and appends B to E to it,
        // giving the same "content ABCDE" as one piece of five.
        if (events.empty() || events.back().rfind("content ", 0) != 0)
            events.push_back("content ");
        events.back().append(data, static_cast<std::size_t>(size));
    }
    void onEnd() override { events.push_back("end"); }
    void onProbe() override { events.push_back("probe"); }
    void onMalformed(const QString& reason) override {
        events.push_back("malformed: " + reason.toStdString());
    }
};

// The separator goes before every event but the first, which is recognised by the text still being
// empty. This works because no recorded event is an empty string.
std::string Joined(const std::vector<std::string>& events) {
    std::string all;
    for (const std::string& event : events)
        all += (all.empty() ? "" : " | ") + event;
    return all;
}

// The size is passed explicitly because messages hold zero bytes, in the content length above all,
// and a plain C string would end at the first of them.
QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The 8-byte content length, most significant byte first.
std::string Length(quint64 value) {
    std::string bytes(8, '\0');
    // Takes the lowest byte first and fills from the end: 300 is 0x012C, so byte 7 gets 2C, byte 6
    // gets 01 and the others stay zero.
    for (int i = 7; i >= 0; --i, value >>= 8)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    return bytes;
}

// Nothing separates the content from the printer line; only the length tells where one ends and
// the other begins. For a.txt, ABCDE and P1 the parts take 8 + 7 + 8 + 5 + 4 = 32 bytes, the same
// as the worked example.
std::string FileMessage(const std::string& name, const std::string& content,
                        const std::string& printer) {
    return "[FILE]\r\n" + name + "\r\n" + Length(content.size()) + content + printer + "\r\n";
}

// The expected text is the whole record as Joined gives it, closing event included, so an extra or
// repeated callback fails the case too.
struct ParserCase {
    const char* label;
    std::string bytes;
    std::string expected;
};

// GoogleTest finds this overload by the argument's type and shows the label for a case instead of
// dumping its fields.
void PrintTo(const ParserCase& c, std::ostream* os) {
    *os << c.label;
}

class ParserCases : public testing::TestWithParam<ParserCase> {};

TEST_P(ParserCases, GiveTheSameEventsWholeAndByteByByte) {
    const ParserCase& c = GetParam();
    const QByteArray bytes = Bytes(c.bytes);

    EventRecord whole;
    TAgentParser wholeParser(whole);
    wholeParser.feed(bytes);
    wholeParser.finish();
    EXPECT_EQ(Joined(whole.events), c.expected);
    // Bytes that arrive after the parser has given up still count: the case that starts with HELLO
    // expects all 15 bytes, though its first line of 7 already decides the outcome.
    EXPECT_EQ(wholeParser.bytesReceived(), bytes.size());

    EventRecord single;
    TAgentParser singleParser(single);
    // Single bytes put a boundary at every possible place, also between CR and LF and inside the
    // content length, so the parser has to carry its state from one feed to the next.
    for (const char byte : bytes)
        singleParser.feed(&byte, 1);
    singleParser.finish();
    EXPECT_EQ(Joined(single.events), c.expected);
}

// The worked example: file a.txt with bytes 41..45 for printer P1, 32 bytes on the wire.
const std::string WorkedExample("\x5B\x46\x49\x4C\x45\x5D\x0D\x0A"
                                "\x61\x2E\x74\x78\x74\x0D\x0A"
                                "\x00\x00\x00\x00\x00\x00\x00\x05"
                                "\x41\x42\x43\x44\x45"
                                "\x50\x31\x0D\x0A",
                                32);
// Stops before the closing event, so a case can add either " | end" or the fault that follows the
// printer line.
const std::string WorkedExampleEvents =
    "header file | name a.txt | length 5 | content ABCDE | printer P1";

// A good message closes with "end", and a stream without a single byte gives "probe" alone. The
// end cannot be reported as soon as the last line is complete, because a later byte would still
// make the message malformed; it has to wait for finish.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, ParserCases,
    testing::Values(
        ParserCase{"worked example", WorkedExample, WorkedExampleEvents + " | end"},
        ParserCase{"empty file", FileMessage("a.txt", "", "P1"),
                   "header file | name a.txt | length 0 | printer P1 | end"},
        ParserCase{"empty printer line", FileMessage("a.txt", "ABC", ""),
                   "header file | name a.txt | length 3 | content ABC | printer  | end"},
        ParserCase{"empty file name", FileMessage("", "A", "P1"),
                   "header file | name  | length 1 | content A | printer P1 | end"},
        // CR LF inside the content means nothing: the length alone delimits it.
        ParserCase{
            "content with CR LF and a header", FileMessage("a", "1\r\n[FILE]\r\n2", "P1"),
            "header file | name a | length 12 | content 1\r\n[FILE]\r\n2 | printer P1 | end"},
        ParserCase{"content ending in CR", FileMessage("a", "x\r", "P1"),
                   "header file | name a | length 2 | content x\r | printer P1 | end"},
        ParserCase{"text message", "[TEXT]\r\nOl? mundo\r\n",
                   "header text | message Ol? mundo | end"},
        ParserCase{"empty text", "[TEXT]\r\n\r\n", "header text | message  | end"},
        // Only CR LF ends a line; a lone CR or LF belongs to it.
        ParserCase{"lone CR and LF in a line", "[TEXT]\r\na\nb\rc\r\n",
                   "header text | message a\nb\rc | end"},
        ParserCase{"test message", "Mensagem teste\r\n", "header test | end"},
        ParserCase{"probe", "", "probe"}));

// Events from before the fault stay in the record, since content is passed on as it arrives: a
// length of 10 followed by ABCDE gives the content first and the fault after it. A receiver must
// be able to undo what it has taken. A fault is reported once, and neither later bytes nor finish
// add anything. "Before" a line means that none of its bytes came, "inside" that some did: the
// first 30 bytes of the worked example end after P1, inside the printer line.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ParserCases,
    testing::Values(
        ParserCase{"random bytes", std::string("\x01\xFE\x00xyz", 6),
                   "malformed: stream ended inside the first line"},
        ParserCase{"unknown first line, later bytes ignored", "HELLO\r\n[FILE]\r\n",
                   "malformed: unknown first line \"HELLO\""},
        ParserCase{"header in other letter case", "[file]\r\na\r\n",
                   "malformed: unknown first line \"[file]\""},
        ParserCase{"header ended by LF alone", "[FILE]\na\r\n",
                   "malformed: unknown first line \"[FILE]\\na\""},
        ParserCase{"header without lines", "[FILE]\r\n",
                   "header file | malformed: stream ended before the file-name line"},
        ParserCase{"file-name line never ends", "[FILE]\r\na.txt",
                   "header file | malformed: stream ended inside the file-name line"},
        ParserCase{"short content length", "[FILE]\r\na\r\n" + std::string(3, '\0'),
                   "header file | name a | malformed: stream ended after 3 of 8 content-length "
                   "bytes"},
        ParserCase{"length exceeds what arrives", "[FILE]\r\na\r\n" + Length(10) + "ABCDE",
                   "header file | name a | length 10 | content ABCDE | malformed: stream ended "
                   "after 5 of 10 content bytes"},
        ParserCase{"negative length", "[FILE]\r\na\r\n" + std::string(8, '\xFF') + "P1\r\n",
                   "header file | name a | malformed: negative content length -1"},
        ParserCase{"no printer line", "[FILE]\r\na\r\n" + Length(1) + "A",
                   "header file | name a | length 1 | content A | malformed: stream ended "
                   "before the printer line"},
        ParserCase{"printer line never ends", WorkedExample.substr(0, 30),
                   "header file | name a.txt | length 5 | content ABCDE | malformed: stream "
                   "ended inside the printer line"},
        ParserCase{"bytes after the printer line", WorkedExample + "X",
                   WorkedExampleEvents + " | malformed: bytes after the printer line"},
        ParserCase{"text without its line", "[TEXT]\r\n",
                   "header text | malformed: stream ended before the message line"},
        ParserCase{"text line never ends", "[TEXT]\r\nabc\r",
                   "header text | malformed: stream ended inside the message line"},
        ParserCase{"bytes after the message line", "[TEXT]\r\na\r\nb\r\n",
                   "header text | message a | malformed: bytes after the message line"},
        ParserCase{"bytes after the test line", "Mensagem teste\r\n\r\n",
                   "header test | malformed: bytes after the test line"},
        ParserCase{"test line without CR LF", "Mensagem teste",
                   "malformed: stream ended inside the first line"}));

// The limit counts the line without its CR LF, so exactly 8 bytes pass. It holds for the first
// line as well, where [TEXT] takes 6.
TEST(AgentParser, BoundsTheLineItHolds) {
    EventRecord record;
    TAgentParser parser(record, 8);
    parser.feed(QByteArray("[TEXT]\r\n12345678\r\n"));
    parser.finish();
    EXPECT_EQ(Joined(record.events), "header text | message 12345678 | end");

    EventRecord tooLong;
    TAgentParser longParser(tooLong, 8);
    // The ninth byte is enough to fail: neither a line end nor finish is needed.
    longParser.feed(QByteArray("[TEXT]\r\n123456789"));
    EXPECT_TRUE(longParser.failed());
    EXPECT_EQ(Joined(tooLong.events), "header text | malformed: line longer than 8 bytes");
}

TEST(AgentParser, GivesUpOnALineThatNeverEndsWithoutHoldingIt) {
    EventRecord record;
    TAgentParser parser(record);
    const QByteArray piece(4096, 'a');
    int fed = 0;
    // The count of 1000 only keeps the test from running forever if the parser never fails.
    while (!parser.failed() && fed < 1000) {
        parser.feed(piece);
        ++fed;
    }
    EXPECT_TRUE(parser.failed());
    // Sixteen pieces make 65536 bytes, which is still a permitted length, so the parser may wait
    // for the 17th. That makes 69632 bytes, just within the bound of 65536 + 2 for CR LF + 4096
    // for the piece that crosses the limit.
    EXPECT_LE(fed * piece.size(), TAgentParser::DefaultMaxLineLength + 2 + piece.size());
    EXPECT_EQ(Joined(record.events), "malformed: line longer than 65536 bytes");
}

// Counts content instead of keeping it: a length past 4 GiB must survive every piece boundary.
class ContentCounter : public EventRecord {
public:
    // The override adds no entry to the record, so the expected text goes straight from the length
    // to the printer.
    qint64 contentBytes = 0;
    void onContent(const char*, qsizetype size) override { contentBytes += size; }
};

TEST(AgentParser, StreamsContentLongerThanFourGiB) {
    // The shift is done in 64 bits because 5 << 30 does not fit an int. The 3 extra bytes make the
    // last piece a short one: 5120 pieces of 1 MiB, then one of 3 bytes.
    const qint64 length = (qint64{5} << 30) + 3;
    ContentCounter record;
    TAgentParser parser(record);
    parser.feed(Bytes("[FILE]\r\nbig.bin\r\n" + Length(static_cast<quint64>(length))));
    const QByteArray piece(1 << 20, 'x');
    qint64 left = length;
    while (left > 0) {
        const qsizetype size = static_cast<qsizetype>(std::min<qint64>(left, piece.size()));
        parser.feed(piece.constData(), size);
        left -= size;
    }
    parser.feed(QByteArray("P1\r\n"));
    parser.finish();
    EXPECT_EQ(record.contentBytes, length);
    EXPECT_EQ(Joined(record.events), "header file | name big.bin | length " +
                                         std::to_string(length) + " | printer P1 | end");
}

} // namespace
