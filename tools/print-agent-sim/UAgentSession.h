#pragma once

#include "tools/print-agent-sim/UAgentParser.h"
#include "tools/print-agent-sim/UIncomingFile.h"
#include "tools/print-agent-sim/UMessageLog.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// What the agent does with one connection, without the socket: parses the bytes, stores a
// received file under the output folder, appends text and test messages to the message log,
// and sums the connection up in one report line:
//   file printer="P1" name="a.txt" bytes=5 -> OUT/P1/a.txt
//   text "..."   |   test   |   probe
//   malformed: <reason> (<n> bytes)   |   error: <reason> (<n> bytes)
class TAgentSession : private TAgentEvents {
public:
    TAgentSession(const QString& outDir, const TMessageLog& log);

    void feed(const char* data, qsizetype size);
    void feed(const QByteArray& bytes) { feed(bytes.constData(), bytes.size()); }
    // End of stream: completes the message and returns the report line.
    QString finish();
    // The connection ended without end of stream (reset, timeout): the message is dropped.
    QString abort(const QString& reason);

private:
    void onHeader(TAgentMessageKind kind) override;
    void onLine(TAgentLine line, const QByteArray& text) override;
    void onContentLength(qint64 length) override;
    void onContent(const char* data, qsizetype size) override;
    void onEnd() override;
    void onProbe() override;
    void onMalformed(const QString& reason) override;

    QString storeFile();
    QString logMessage(const QString& report) const;
    void fail(const QString& failure);
    QString failureReport() const;

    QString m_outDir;
    const TMessageLog& m_log;
    TAgentParser m_parser;
    TAgentMessageKind m_kind = TAgentMessageKind::File;
    QByteArray m_name;
    QByteArray m_printer;
    QByteArray m_message;
    std::unique_ptr<TIncomingFile> m_file;
    QString m_report;
    // "malformed: ..." or "error: ..."; once set, later bytes are only counted.
    std::optional<QString> m_failure;
    qint64 m_ignored = 0;
};
