/*
 * Reports on the program and its agent from a separate process. ProgramStatus first asks the
 * running program for its queue over the single-instance channel; AgentState then reads the
 * settings file and probes the agent itself, so the agent's state is found even when no program
 * runs. Both results are rendered as Portuguese text or as JSON, and together they choose the exit
 * code, which is the same for either format.
 */
#include "app/UStatus.h"

#include "app/USingleInstance.h"
#include "client/UAgentAddress.h"
#include "client/UZorvoClient.h"
#include "config/UConfigJson.h"
#include "platform/UNativeFile.h"
#include "util/UErrors.h"
#include "util/ULog.h"
#include "util/UTerminalSafe.h"
#include "util/UTextLines.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <exception>

namespace {

// known says that the settings could be read, not that the agent answered. An address that cannot
// be used leaves known true and online false, which counts as an agent offline and not as an
// unknown state.
struct TAgentState {
    bool known = false;
    bool online = false;
    QString line;
    // Where the monitored folder stands; empty when none is set or the settings are unknown.
    QString folderLine;
    // The same for --json: the address ("host:port") when the settings could be read, why the
    // agent is not online, the monitored folder.
    QString address;
    QString detail;
    QString folder;
    bool folderFound = false;
};

// Each way out fills line, because ProgramStatus prints it without a test; folderLine may stay
// empty and is tested there.
TAgentState AgentState(const QString& settingsFile, std::chrono::milliseconds probeLimit) {
    TAgentState state;
    // Used only while known is false, so a running program whose settings cannot be read ends in
    // kStatusUnknown.
    const auto unknown = [&state](const QString& detail) {
        state.detail = detail;
        state.line = QStringLiteral("Agente: desconhecido (%1)").arg(detail);
        return state;
    };
    const QFileInfo info(settingsFile);
    if (!info.exists() && !info.isSymLink())
        return unknown(QStringLiteral("o arquivo de configurações não existe"));
    try {
        // Read only when it is there: a missing file would be created with the defaults.
        const TConfigJson config(settingsFile);
        if (!config.IsOK())
            return unknown(
                QStringLiteral("Erro ao ler configurações: %1").arg(OnOneLine(config.error)));
        state.known = true;
        state.folder = config.automaticSend.monitoredFolder;
        if (!state.folder.isEmpty()) {
            // Looked up by this process, with its own rights and drives, not by the running
            // program.
            state.folderFound = NativeIsDir(state.folder);
            state.folderLine = QStringLiteral("Pasta monitorada %1: %2")
                                   .arg(TerminalSafe(QDir::toNativeSeparators(state.folder)),
                                        state.folderFound ? QStringLiteral("encontrada")
                                                          : QStringLiteral("não encontrada"));
        }
        const TAgentAddress address(config.server.host, QString::number(config.server.port));
        // Set before the address is judged, so the JSON output names the address even when it
        // cannot be used.
        state.address = address.RemoteHost();
        if (!address.Problem().isEmpty()) {
            state.detail = address.Problem();
            state.line = QStringLiteral("Agente: não pode ser usado: %1").arg(state.detail);
            return state;
        }
        // An agent that accepts and never closes holds the probe no longer than one that does
        // not answer.
        TZorvoClient client;
        client.limits.connect = client.limits.stall = client.limits.linger = probeLimit;
        const TDeliveryOutcome outcome = client.Probe(address);
        if (outcome.delivered()) {
            state.online = true;
            state.line = QStringLiteral("Agente %1: online").arg(state.address);
            return state;
        }
        // The address may have no reason of its own for this outcome; the client's message then
        // stands in. OnOneLine keeps the detail from breaking the line-by-line report.
        const QString reason = address.FailureReason(outcome);
        state.detail = OnOneLine(reason.isEmpty() ? outcome.message : reason);
        state.line = QStringLiteral("Agente %1: offline (%2)").arg(state.address, state.detail);
        return state;
    } catch (const std::exception& e) {
        // The exception may come after known and the folder were filled. Clearing them keeps a
        // half-filled state from being reported as settings that were read.
        state = {};
        return unknown(
            QStringLiteral("Erro ao ler configurações: %1").arg(OnOneLine(ErrorMessage(e))));
    }
}

// The jobs of one printer folder that the agent broke, a line each, under the printer's line.
QString HeldText(const TQueueSnapshot& queue, const QString& folderPath, const QLocale& locale) {
    // Stays empty when the folder has no held job, so QueueText can append the result to each
    // printer without a test. Folders are matched by exact text, so both paths must still be in
    // the form the snapshot gave them.
    QString text;
    for (const TQueueHeld& job : queue.held) {
        if (job.folderPath != folderPath)
            continue;
        const QString next =
            job.nextTry.isValid()
                ? QStringLiteral("nova tentativa %1").arg(TLog::TimeStamp(job.nextTry, locale))
                : QStringLiteral("tentando de novo agora");
        text +=
            QStringLiteral("    retido: %1 (%2 tentativas desde %3, %4): %5\n")
                .arg(TerminalSafe(QDir::toNativeSeparators(job.filePath)))
                .arg(job.attempts)
                .arg(TLog::TimeStamp(job.since, locale), next, TerminalSafe(OnOneLine(job.reason)));
    }
    return text;
}

// The queue's lines, after the others: a total, then one line per printer.
QString QueueText(const std::optional<TQueueSnapshot>& queue) {
    // No value here means that the program was reached but sent no usable answer in time;
    // QueueText is not called when no program was reached.
    if (!queue)
        return QStringLiteral("Fila: desconhecida (o programa não respondeu)\n");
    // No scan yet, or a run that monitors nothing.
    if (!queue->updated.isValid())
        return QStringLiteral("Fila: ainda não contada\n");
    // Tested after updated: a snapshot that was never filled may have no rows either, and would
    // otherwise be reported as an empty queue.
    if (queue->rows.isEmpty())
        return QStringLiteral("Fila: vazia\n");
    // Totals over the printers: rows with 3 and 0 waiting and 1 and 1 under way give "Fila: 3 na
    // fila, 2 enviando".
    int waiting = 0;
    int underway = 0;
    for (const TQueueRow& row : queue->rows) {
        waiting += row.waiting;
        underway += row.underway;
    }
    QString text = QStringLiteral("Fila: %1 na fila, %2 enviando").arg(waiting).arg(underway);
    // A count of 1 adds ", 1 retido", 2 adds ", 2 retidos", and 0 adds nothing.
    if (const int held = queue->Held())
        text += QStringLiteral(", %1 %2").arg(held).arg(held == 1 ? QStringLiteral("retido")
                                                                  : QStringLiteral("retidos"));
    text += u'\n';
    const QLocale locale = QLocale::system();
    // Sorted in a copy, as the snapshot is const.
    QList<TQueueRow> rows = queue->rows;
    SortForDisplay(rows);
    for (const TQueueRow& row : rows) {
        text += QStringLiteral("  %1: %2 na fila, %3 enviando")
                    .arg(TerminalSafe(row.DisplayName()))
                    .arg(row.waiting)
                    .arg(row.underway);
        // An invalid time means that there is nothing to report, so that part of the line is left
        // out; the same holds for the failure and the oldest waiting file.
        if (row.lastDelivery.isValid())
            text +=
                QStringLiteral(", último envio %1").arg(TLog::TimeStamp(row.lastDelivery, locale));
        if (row.lastFailure.isValid())
            text += QStringLiteral(", última falha %1: %2")
                        .arg(TLog::TimeStamp(row.lastFailure, locale),
                             TerminalSafe(OnOneLine(row.lastFailureReason)));
        // The time may lie ahead of this clock, for instance after the clock was set back: 10 s
        // ahead makes secsTo return -10, which is shown as 0.
        if (row.oldestWaiting.isValid())
            text +=
                QStringLiteral(", o mais antigo espera há %1 s")
                    .arg(qMax<qint64>(0, row.oldestWaiting.secsTo(QDateTime::currentDateTime())));
        text += u'\n';
        text += HeldText(*queue, row.folderPath, locale);
    }
    return text;
}

QJsonValue TextOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// running is null, not false, when the channel could not be asked. Without a queue, queueKnown is
// false, printers and held are null, and queueUpdated is absent.
QString StatusJson(const QString& settingsFile, bool running, const TAgentState& agent,
                   const std::optional<TQueueSnapshot>& queue, const QString& unreachable) {
    QJsonObject status{
        {QStringLiteral("running"),
         unreachable.isEmpty() ? QJsonValue(running) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("programDetail"), TextOrNull(unreachable)},
        {QStringLiteral("settingsFile"), QDir::toNativeSeparators(settingsFile)},
        {QStringLiteral("agent"),
         QJsonObject{{QStringLiteral("address"), TextOrNull(agent.address)},
                     {QStringLiteral("online"), agent.online},
                     {QStringLiteral("detail"), TextOrNull(agent.detail)}}},
        {QStringLiteral("monitoredFolder"),
         agent.folder.isEmpty()
             ? QJsonValue(QJsonValue::Null)
             : QJsonValue(
                   QJsonObject{{QStringLiteral("path"), QDir::toNativeSeparators(agent.folder)},
                               {QStringLiteral("found"), agent.folderFound}})},
        {QStringLiteral("queueKnown"), bool(queue)},
    };
    // null keeps an unknown queue apart from one that is known and empty.
    QJsonValue printers = QJsonValue::Null;
    QJsonValue held = QJsonValue::Null;
    if (queue) {
        // Changed in a copy. The folder paths of rows and held jobs are converted alike, so a held
        // job can still be matched to its printer.
        TQueueSnapshot shown = *queue;
        SortForDisplay(shown.rows);
        for (TQueueRow& row : shown.rows)
            row.folderPath = QDir::toNativeSeparators(row.folderPath);
        for (TQueueHeld& job : shown.held) {
            job.filePath = QDir::toNativeSeparators(job.filePath);
            job.folderPath = QDir::toNativeSeparators(job.folderPath);
        }
        // The same QueueToJson writes the running program's answer on the channel, so a change to
        // its field names alters both that exchange and this output, and the lookups below must
        // follow.
        const QJsonObject answer = QueueToJson(shown);
        printers = answer.value(QStringLiteral("printers"));
        held = answer.value(QStringLiteral("held"));
        status.insert(QStringLiteral("queueUpdated"), answer.value(QStringLiteral("updated")));
    }
    status.insert(QStringLiteral("printers"), printers);
    status.insert(QStringLiteral("held"), held);
    return QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Indented));
}

} // namespace

TProgramStatus ProgramStatus(const QString& settingsFile, std::chrono::milliseconds probeLimit,
                             StatusFormat format) {
    // AskStatus uses its own default wait; probeLimit bounds only the agent's probe.
    const TSingleInstance::TStatusAnswer program = TSingleInstance(settingsFile).AskStatus();
    // False also when the channel could not be asked. served and unreachable exclude each other,
    // as ConnectToProgram reports a problem only when it reached no program of this user.
    const bool running = program.served;
    // Another user's answer is never shown: whether the program runs is then unknown.
    const bool unknown = !program.unreachable.isEmpty();
    const TAgentState agent = AgentState(settingsFile, probeLimit);
    TProgramStatus status;
    if (format == StatusFormat::Json) {
        status.text = StatusJson(settingsFile, running, agent, program.queue, program.unreachable);
    } else {
        // The three texts go in through one arg call, so a "%2" inside the settings path is not
        // taken for a place marker.
        status.text =
            QStringLiteral("Configurações: %1\nPrograma: %2\n%3\n")
                .arg(TerminalSafe(QDir::toNativeSeparators(settingsFile)),
                     unknown ? QStringLiteral("desconhecido (não foi possível consultar o "
                                              "programa em execução: %1)")
                                   .arg(program.unreachable)
                     : running ? QStringLiteral("em execução")
                               : QStringLiteral("não está em execução"),
                     agent.line);
        if (!agent.folderLine.isEmpty())
            status.text += agent.folderLine + u'\n';
        if (running)
            status.text += QueueText(program.queue);
    }
    // The program's state outranks the agent's. With unreadable settings, a program that is not
    // running gives kStatusNotRunning and a running one gives kStatusUnknown; with readable
    // settings and an agent that does not answer, a running one gives kStatusAgentOffline. A
    // missing queue does not change the code.
    if (unknown)
        status.exitCode = kStatusUnknown;
    else if (!running)
        status.exitCode = kStatusNotRunning;
    else if (!agent.known)
        status.exitCode = kStatusUnknown;
    else
        status.exitCode = agent.online ? kStatusRunning : kStatusAgentOffline;
    return status;
}
