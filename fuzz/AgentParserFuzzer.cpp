// The stand-in agent's parser on any byte stream: fed whole or in pieces of any size it reports
// the same events, never reports content beyond what it was given or what the length announced,
// and reports nothing after a malformed stream. The names it hands on become one safe path
// component each.
#include "tools/print-agent-sim/UAgentParser.h"
#include "tools/print-agent-sim/USafeNames.h"

#include "FuzzCheck.h"

#include <QCryptographicHash>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class CheckedRecord final : public TAgentEvents {
public:
    std::string record;
    // The piece being fed, so that content can be checked to point inside it.
    const char* pieceBegin = nullptr;
    const char* pieceEnd = nullptr;
    qint64 announced = -1;
    qint64 content = 0;
    bool over = false;

    void onHeader(TAgentMessageKind kind) override { Event("header " + std::to_string(int(kind))); }
    void onLine(TAgentLine line, const QByteArray& text) override {
        Event("line " + std::to_string(int(line)) + " " + text.toStdString());
        if (line != TAgentLine::Message)
            CheckSafeName(SafeName(QString::fromUtf8(text), QStringLiteral("sem-nome")));
    }
    void onContentLength(qint64 length) override {
        FUZZ_CHECK(length >= 0 && announced < 0);
        announced = length;
        Event("length " + std::to_string(length));
    }
    void onContent(const char* data, qsizetype size) override {
        FUZZ_CHECK(!over && size > 0 && announced >= 0);
        FUZZ_CHECK(data >= pieceBegin && data + size <= pieceEnd);
        content += size;
        FUZZ_CHECK(content <= announced);
        // Pieces are joined: how the stream was cut must not show.
        if (record.empty() || record.back() != '\x01')
            record += "content ";
        else
            record.pop_back();
        record.append(data, std::size_t(size));
        record += '\x01';
    }
    void onEnd() override {
        FUZZ_CHECK(announced < 0 || content == announced);
        Event("end");
        over = true;
    }
    void onProbe() override {
        Event("probe");
        over = true;
    }
    void onMalformed(const QString& reason) override {
        FUZZ_CHECK(!reason.isEmpty());
        Event("malformed " + reason.toStdString());
        over = true;
    }

private:
    static void CheckSafeName(const QString& name) {
        FUZZ_CHECK(!name.isEmpty() && !name.startsWith(u'.'));
        FUZZ_CHECK(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0)));
        FUZZ_CHECK(name.toUtf8().size() <= MaxSafeNameBytes);
    }
    void Event(const std::string& text) {
        FUZZ_CHECK(!over);
        record += text;
        record += '\n';
    }
};

// Feeds the stream in pieces whose sizes come from cuts (an empty cuts feeds it whole).
std::string Parse(const QByteArray& stream, qsizetype maxLine, const QByteArray& cuts) {
    CheckedRecord events;
    TAgentParser parser(events, maxLine);
    qsizetype at = 0;
    for (qsizetype i = 0; at < stream.size(); ++i) {
        const qsizetype piece =
            cuts.isEmpty()
                ? stream.size() - at
                : qMin<qsizetype>(1 + quint8(cuts.at(i % cuts.size())) % 24, stream.size() - at);
        // A copy of exactly the piece, so that a read beyond it is caught.
        const QByteArray copy = stream.mid(at, piece);
        events.pieceBegin = copy.constData();
        events.pieceEnd = copy.constData() + copy.size();
        parser.feed(copy);
        at += piece;
    }
    FUZZ_CHECK(parser.bytesReceived() == stream.size());
    FUZZ_CHECK(events.content <= stream.size());
    parser.finish();
    FUZZ_CHECK(events.over || parser.failed());
    return events.record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray stream = FuzzBytes(data, size);
    // Cuts and a short line limit that vary with the input but need no bytes of their own.
    const QByteArray cuts = QCryptographicHash::hash(stream, QCryptographicHash::Md5);
    const qsizetype shortLine = 1 + quint8(cuts.at(0)) % 40;
    for (const qsizetype maxLine : {TAgentParser::DefaultMaxLineLength, shortLine})
        FUZZ_CHECK(Parse(stream, maxLine, {}) == Parse(stream, maxLine, cuts));
    return 0;
}
