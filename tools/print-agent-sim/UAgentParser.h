#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Incremental reader of the messages a print agent receives: one message per connection, read
// to end of stream. Bytes are fed as they arrive, in pieces of any size; the parser reports what
// it recognises through TAgentEvents and never holds file content (content pieces point into
// the fed buffer).

enum class TAgentMessageKind { File, Text, Test };

// Which line of a message a reported line is.
enum class TAgentLine { FileName, Printer, Message };

class TAgentEvents {
public:
    virtual ~TAgentEvents() = default;
    // The first line named the message's kind.
    virtual void onHeader(TAgentMessageKind kind) = 0;
    // A complete line, without its CR LF.
    virtual void onLine(TAgentLine line, const QByteArray& text) = 0;
    virtual void onContentLength(qint64 length) = 0;
    // A piece of file content; data is only valid during the call.
    virtual void onContent(const char* data, qsizetype size) = 0;
    // End of stream right after a complete message.
    virtual void onEnd() = 0;
    // End of stream on a connection that carried no bytes.
    virtual void onProbe() = 0;
    // The bytes cannot be a message; reported once, and nothing else follows.
    virtual void onMalformed(const QString& reason) = 0;
};

class TAgentParser {
public:
    static constexpr qsizetype DefaultMaxLineLength = 64 * 1024;

    // maxLineLength bounds the bytes of one line (CR LF not counted) held while it arrives.
    explicit TAgentParser(TAgentEvents& events, qsizetype maxLineLength = DefaultMaxLineLength);

    void feed(const char* data, qsizetype size);
    void feed(const QByteArray& bytes) { feed(bytes.constData(), bytes.size()); }
    // The peer ended its stream.
    void finish();

    qint64 bytesReceived() const { return m_received; }
    bool failed() const { return m_state == State::Failed; }

private:
    enum class State { FirstLine, FileName, Length, Content, Printer, MessageLine, End, Failed };

    qsizetype takeLine(const char* data, qsizetype size);
    void lineComplete();
    qsizetype takeLength(const char* data, qsizetype size);
    void fail(const QString& reason);
    QString endOfStreamReason() const;

    TAgentEvents& m_events;
    const qsizetype m_maxLineLength;
    State m_state = State::FirstLine;
    TAgentMessageKind m_kind = TAgentMessageKind::File;
    qint64 m_received = 0;
    QByteArray m_line;
    unsigned char m_lengthBytes[8] = {};
    int m_lengthHave = 0;
    qint64 m_contentLength = 0;
    qint64 m_contentLeft = 0;
};
