/*
 * Turns the bytes of one connection into one report line. Bytes go into the parser, which calls
 * back into the private on... methods of the same object; these keep the names, stream file
 * content to a temporary file and set the report at the end of the message. The first failure
 * drops the partial file and takes the place of the report. A caller feeds bytes, then ends with
 * finish() or abort().
 */
#include "tools/print-agent-sim/UAgentSession.h"

#include "tools/print-agent-sim/UQuotedBytes.h"
#include "tools/print-agent-sim/USafeNames.h"

#include <exception>

namespace {

const QString UnnamedFile = QStringLiteral("unnamed");

QString ErrorText(const std::exception& e) {
    return QStringLiteral("error: ") + QString::fromUtf8(e.what());
}

} // namespace

TAgentSession::TAgentSession(const QString& outDir, const TMessageLog& log)
    : m_outDir(outDir), m_log(log), m_parser(*this) {}

void TAgentSession::feed(const char* data, qsizetype size) {
    if (m_failure) {
        m_ignored += size;
        return;
    }
    // The callbacks run inside this call, so an EFileError from creating, writing or moving the
    // file surfaces here and becomes this connection's report.
    try {
        m_parser.feed(data, size);
    } catch (const std::exception& e) {
        fail(ErrorText(e));
    }
}

QString TAgentSession::finish() {
    if (!m_failure) {
        try {
            m_parser.finish();
        } catch (const std::exception& e) {
            fail(ErrorText(e));
        }
    }
    return m_failure ? failureReport() : m_report;
}

QString TAgentSession::abort(const QString& reason) {
    // An earlier failure keeps its own text; the reason passed in is then dropped.
    if (!m_failure)
        fail(QStringLiteral("malformed: ") + reason);
    return failureReport();
}

void TAgentSession::onHeader(TAgentMessageKind kind) {
    m_kind = kind;
}

void TAgentSession::onLine(TAgentLine line, const QByteArray& text) {
    switch (line) {
    case TAgentLine::FileName:
        m_name = text;
        break;
    case TAgentLine::Printer:
        m_printer = text;
        break;
    case TAgentLine::Message:
        m_message = text;
        break;
    }
}

void TAgentSession::onContentLength(qint64) {
    // onContent and storeFile dereference m_file, so this has to run before both. The announced
    // length is not used.
    m_file = std::make_unique<TIncomingFile>(m_outDir);
}

void TAgentSession::onContent(const char* data, qsizetype size) {
    m_file->write(data, size);
}

void TAgentSession::onEnd() {
    switch (m_kind) {
    case TAgentMessageKind::File:
        m_report = storeFile();
        break;
    case TAgentMessageKind::Text:
        m_report = logMessage(QStringLiteral("text ") + QuotedBytes(m_message));
        break;
    case TAgentMessageKind::Test:
        m_report = logMessage(QStringLiteral("test"));
        break;
    }
}

void TAgentSession::onProbe() {
    m_report = QStringLiteral("probe");
}

void TAgentSession::onMalformed(const QString& reason) {
    fail(QStringLiteral("malformed: ") + reason);
}

QString TAgentSession::storeFile() {
    const QString printer = SafeName(QString::fromUtf8(m_printer), QString());
    const QString name = SafeName(QString::fromUtf8(m_name), UnnamedFile);
    const QString path = m_file->commit(printer, name);
    // Read before the reset destroys the file object. When commit throws, m_file is still set and
    // fail() drops it.
    const qint64 size = m_file->size();
    m_file.reset();
    return QStringLiteral("file printer=%1 name=%2 bytes=%3 -> %4")
        .arg(QuotedBytes(m_printer), QuotedBytes(m_name), QString::number(size), path);
}

QString TAgentSession::logMessage(const QString& report) const {
    m_log.append(report);
    return report;
}

void TAgentSession::fail(const QString& failure) {
    // Dropping the file removes its partial content.
    m_file.reset();
    m_failure = failure;
}

QString TAgentSession::failureReport() const {
    // Needs m_failure to be set. The parser sees nothing after a failure, so the counts do not
    // overlap: 10 bytes parsed and 5 ignored give 15.
    return QStringLiteral("%1 (%2 bytes)")
        .arg(*m_failure, QString::number(m_parser.bytesReceived() + m_ignored));
}
