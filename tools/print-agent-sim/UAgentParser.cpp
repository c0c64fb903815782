/*
 * Cuts a byte stream into the parts of one message with a state machine. A file message is a
 * header line, a name line, an eight-byte length, the content and a printer line; a text message
 * is a header and one line; a test message is a single line. feed hands the remaining bytes to the
 * step for the current state, and partial lines and lengths wait in members until more arrives.
 * The next state is set before the matching event is raised. finish then judges whether the stream
 * stopped at a valid point.
 */
#include "tools/print-agent-sim/UAgentParser.h"

#include "tools/print-agent-sim/UQuotedBytes.h"

#include <algorithm>
#include <cstring>

namespace {

const QByteArray FileHeader = QByteArrayLiteral("[FILE]");
const QByteArray TextHeader = QByteArrayLiteral("[TEXT]");
const QByteArray TestLine = QByteArrayLiteral("Mensagem teste");
// Must match the size of m_lengthBytes, which takeLength fills up to this count, and the 8 in the
// text of endOfStreamReason.
constexpr qsizetype LengthSize = 8;
// How much of an unknown first line a report shows.
constexpr qsizetype ShownPrefix = 40;

} // namespace

TAgentParser::TAgentParser(TAgentEvents& events, qsizetype maxLineLength)
    : m_events(events), m_maxLineLength(maxLineLength) {}

void TAgentParser::feed(const char* data, qsizetype size) {
    // Counts the whole piece, even bytes that are later rejected; finish needs zero here to
    // recognise a probe.
    m_received += size;
    while (size > 0) {
        qsizetype used = 0;
        switch (m_state) {
        case State::FirstLine:
        case State::FileName:
        case State::Printer:
        case State::MessageLine:
            used = takeLine(data, size);
            break;
        case State::Length:
            used = takeLength(data, size);
            break;
        case State::Content:
            // Content is entered with at least one byte left, so this step always moves forward.
            // Bytes past the content stay in the piece for the printer line.
            used = static_cast<qsizetype>(std::min<qint64>(m_contentLeft, size));
            m_contentLeft -= used;
            if (m_contentLeft == 0)
                m_state = State::Printer;
            m_events.onContent(data, used);
            break;
        case State::End:
            fail(m_kind == TAgentMessageKind::File ? QStringLiteral("bytes after the printer line")
                 : m_kind == TAgentMessageKind::Text
                     ? QStringLiteral("bytes after the message line")
                     : QStringLiteral("bytes after the test line"));
            return;
        case State::Failed:
            return;
        }
        data += used;
        size -= used;
    }
}

qsizetype TAgentParser::takeLine(const char* data, qsizetype size) {
    // Takes no more than one LF at a time, because the bytes behind it may belong to the length or
    // the content.
    const auto* newline = static_cast<const char*>(std::memchr(data, '\n', size));
    const qsizetype take = newline ? newline - data + 1 : size;
    // Room for the line and its CR LF; a longer line can never become valid.
    if (m_line.size() + take > m_maxLineLength + 2) {
        fail(QStringLiteral("line longer than %1 bytes").arg(m_maxLineLength));
        return take;
    }
    m_line.append(data, take);
    // A lone LF is part of the line: only CR LF ends it.
    if (newline && m_line.endsWith("\r\n")) {
        m_line.chop(2);
        lineComplete();
        m_line.clear();
        return take;
    }
    // A trailing CR may be the first half of the line end, so it does not count yet. With a limit
    // of 4, abcd CR waits for more, while abcde fails at once.
    const qsizetype held = m_line.size() - (m_line.endsWith('\r') ? 1 : 0);
    if (held > m_maxLineLength)
        fail(QStringLiteral("line longer than %1 bytes").arg(m_maxLineLength));
    return take;
}

void TAgentParser::lineComplete() {
    switch (m_state) {
    case State::FirstLine:
        if (m_line == FileHeader) {
            m_kind = TAgentMessageKind::File;
            m_state = State::FileName;
        } else if (m_line == TextHeader) {
            m_kind = TAgentMessageKind::Text;
            m_state = State::MessageLine;
        } else if (m_line == TestLine) {
            m_kind = TAgentMessageKind::Test;
            m_state = State::End;
        } else {
            fail(QStringLiteral("unknown first line %1%2")
                     .arg(QuotedBytes(m_line.left(ShownPrefix)),
                          m_line.size() > ShownPrefix ? QStringLiteral("...") : QString()));
            // Leaves before onHeader, since no kind was recognised.
            return;
        }
        m_events.onHeader(m_kind);
        break;
    case State::FileName:
        m_state = State::Length;
        m_events.onLine(TAgentLine::FileName, m_line);
        break;
    case State::Printer:
        m_state = State::End;
        m_events.onLine(TAgentLine::Printer, m_line);
        break;
    case State::MessageLine:
        m_state = State::End;
        m_events.onLine(TAgentLine::Message, m_line);
        break;
    default:
        break;
    }
}

qsizetype TAgentParser::takeLength(const char* data, qsizetype size) {
    // Takes just what is missing: if 3 bytes came earlier, at most 5 are taken now and the rest is
    // left for the content.
    const qsizetype take = std::min<qsizetype>(LengthSize - m_lengthHave, size);
    std::memcpy(m_lengthBytes + m_lengthHave, data, take);
    m_lengthHave += static_cast<int>(take);
    if (m_lengthHave < LengthSize)
        return take;

    quint64 value = 0;
    // The most significant byte comes first: six zero bytes, then 01 and 02, give 1 x 256 + 2 =
    // 258. A set top bit makes the signed value negative, and eight FF bytes read as -1.
    for (const unsigned char byte : m_lengthBytes)
        value = (value << 8) | byte;
    const auto length = static_cast<qint64>(value);
    if (length < 0) {
        fail(QStringLiteral("negative content length %1").arg(length));
        return take;
    }
    m_contentLength = length;
    m_contentLeft = length;
    // An empty file goes straight to the printer line, with no onContent call.
    m_state = length > 0 ? State::Content : State::Printer;
    m_events.onContentLength(length);
    return take;
}

// Call it once, after the last feed: a complete message or a probe leaves the state as it is, so a
// second call would repeat the event.
void TAgentParser::finish() {
    if (m_state == State::Failed)
        return;
    if (m_state == State::End) {
        m_events.onEnd();
        return;
    }
    if (m_state == State::FirstLine && m_received == 0) {
        m_events.onProbe();
        return;
    }
    // The reason is built before fail runs, because fail clears the m_line that it looks at.
    fail(endOfStreamReason());
}

QString TAgentParser::endOfStreamReason() const {
    const auto lineReason = [this](const char* name) {
        return m_line.isEmpty()
                   ? QStringLiteral("stream ended before the %1 line").arg(QLatin1String(name))
                   : QStringLiteral("stream ended inside the %1 line").arg(QLatin1String(name));
    };
    switch (m_state) {
    case State::FirstLine:
        return lineReason("first");
    case State::FileName:
        return lineReason("file-name");
    case State::Length:
        return QStringLiteral("stream ended after %1 of 8 content-length bytes").arg(m_lengthHave);
    case State::Content:
        // Reports the bytes that arrived: with a length of 10 and 4 left, 6 of 10.
        return QStringLiteral("stream ended after %1 of %2 content bytes")
            .arg(m_contentLength - m_contentLeft)
            .arg(m_contentLength);
    case State::Printer:
        return lineReason("printer");
    case State::MessageLine:
        return lineReason("message");
    default:
        return {};
    }
}

// The Failed state makes feed and finish return without an event, which keeps this report the last
// one.
void TAgentParser::fail(const QString& reason) {
    m_state = State::Failed;
    m_line.clear();
    m_line.squeeze();
    m_events.onMalformed(reason);
}
