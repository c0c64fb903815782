#include "app/UStatus.h"

#include "app/USingleInstance.h"
#include "client/UAgentAddress.h"
#include "client/UZorvoClient.h"
#include "config/UConfigJson.h"
#include "platform/UNativeFile.h"
#include "util/UErrors.h"
#include "util/UTextLines.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

struct TAgentState {
    bool known = false;
    bool online = false;
    QString line;
    // Where the monitored folder stands; empty when none is set or the settings are unknown.
    QString folderLine;
};

QString FolderLine(const TConfigJson& config) {
    const QString& folder = config.automaticSend.monitoredFolder;
    if (folder.isEmpty())
        return QString();
    return QStringLiteral("Pasta monitorada %1: %2")
        .arg(QDir::toNativeSeparators(folder),
             NativeIsDir(folder) ? QStringLiteral("encontrada") : QStringLiteral("não encontrada"));
}

TAgentState AgentState(const QString& settingsFile, std::chrono::milliseconds probeLimit) {
    const QFileInfo info(settingsFile);
    if (!info.exists() && !info.isSymLink())
        return {false, false,
                QStringLiteral("Agente: desconhecido (o arquivo de configurações "
                               "não existe)"),
                QString()};
    try {
        // Read only when it is there: a missing file would be created with the defaults.
        const TConfigJson config(settingsFile);
        if (!config.IsOK())
            return {false, false,
                    QStringLiteral("Agente: desconhecido (Erro ao ler configurações: %1)")
                        .arg(OnOneLine(config.error)),
                    QString()};
        const QString folderLine = FolderLine(config);
        const TAgentAddress address(config.server.host, QString::number(config.server.port));
        if (!address.Problem().isEmpty())
            return {true, false,
                    QStringLiteral("Agente: não pode ser usado: %1").arg(address.Problem()),
                    folderLine};
        // An agent that accepts and never closes holds the probe no longer than one that does
        // not answer.
        TZorvoClient client;
        client.limits.connect = client.limits.stall = client.limits.linger = probeLimit;
        const TDeliveryOutcome outcome = client.Probe(address);
        if (outcome.delivered())
            return {true, true, QStringLiteral("Agente %1: online").arg(address.RemoteHost()),
                    folderLine};
        const QString reason = address.FailureReason(outcome);
        return {
            true, false,
            QStringLiteral("Agente %1: offline (%2)")
                .arg(address.RemoteHost(), OnOneLine(reason.isEmpty() ? outcome.message : reason)),
            folderLine};
    } catch (const std::exception& e) {
        return {false, false,
                QStringLiteral("Agente: desconhecido (Erro ao ler configurações: %1)")
                    .arg(OnOneLine(ErrorMessage(e))),
                QString()};
    }
}

} // namespace

TProgramStatus ProgramStatus(const QString& settingsFile, std::chrono::milliseconds probeLimit) {
    const bool running = TSingleInstance(settingsFile).IsServed();
    const TAgentState agent = AgentState(settingsFile, probeLimit);
    TProgramStatus status;
    status.text =
        QStringLiteral("Configurações: %1\nPrograma: %2\n%3\n")
            .arg(QDir::toNativeSeparators(settingsFile),
                 running ? QStringLiteral("em execução") : QStringLiteral("não está em execução"),
                 agent.line);
    if (!agent.folderLine.isEmpty())
        status.text += agent.folderLine + u'\n';
    if (!running)
        status.exitCode = kStatusNotRunning;
    else if (!agent.known)
        status.exitCode = kStatusUnknown;
    else
        status.exitCode = agent.online ? kStatusRunning : kStatusAgentOffline;
    return status;
}
