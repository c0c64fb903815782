#include "monitor/UManualSender.h"

#include "client/UMessages.h"
#include "client/UWireFormat.h"
#include "client/UZorvoClient.h"
#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"

namespace {

// A client for one manual send: the sender's limits, and its stop request ends the call.
class TSendClient : public TZorvoClient {
public:
    TSendClient(const TTransportLimits& sendLimits, std::stop_token stop) {
        limits = sendLimits;
        stopToken = std::move(stop);
    }
};

} // namespace

TManualSender::TManualSender(std::stop_token stopToken, const TTransportLimits& limits,
                             QObject* parent)
    : QObject(parent), m_stopToken(std::move(stopToken)), m_limits(limits) {}

void TManualSender::NameAddressFailure(const TAgentAddress& agent,
                                       const TDeliveryOutcome& failure) {
    QString reason = agent.Problem();
    if (reason.isEmpty())
        reason = agent.FailureReason(failure);
    if (!reason.isEmpty())
        Q_EMIT logged(AgentAddressAdvice(reason));
}

void TManualSender::TestConnection(const TAgentAddress& agent) {
    if (Stopping())
        return;
    Q_EMIT serverStateChanged(false);
    TSendClient client(m_limits, m_stopToken);
    const TDeliveryOutcome outcome = client.SendTest(agent);
    if (!outcome.delivered()) {
        if (Stopping())
            return;
        Q_EMIT logged(QStringLiteral("Erro ao conectar: ") + outcome.message);
        NameAddressFailure(agent, outcome);
        Q_EMIT connectionTested(false, QString(), 0, outcome.message);
        return;
    }
    Q_EMIT serverStateChanged(true);
    Q_EMIT logged(QStringLiteral("Teste de conexão realizado com sucesso."));
    Q_EMIT connectionTested(true, agent.Host(), agent.ConnectionPort(), QString());
}

void TManualSender::SendText(const TAgentAddress& agent, const QString& text) {
    if (Stopping())
        return;
    TSendClient client(m_limits, m_stopToken);
    const TDeliveryOutcome outcome = client.SendText(agent, text);
    if (!outcome.delivered()) {
        if (!Stopping()) {
            Q_EMIT logged(QStringLiteral("Erro ao conectar: ") + outcome.message);
            NameAddressFailure(agent, outcome);
        }
        return;
    }
    Q_EMIT logged(QStringLiteral("Mensagem enviada: ") + text);
}

void TManualSender::SendFile(const TAgentAddress& agent, const QString& path) {
    if (Stopping() || !Messages::FileToSendExists(path))
        return;
    const QString name = FileNamePart(path, NativePathStyle());
    // A pipe would hold the send until something writes into it; sockets and devices are no
    // files to print either.
    if (!NativeFileStamp(path).exists()) {
        Q_EMIT logged(
            QStringLiteral("-> ERRO: O caminho não é um arquivo comum e não foi enviado: ") + path);
        return;
    }
    // A line break in the name would break the message apart at the agent.
    if (!WireFormat::FitsOnOneLine(name)) {
        Q_EMIT logged(QStringLiteral("-> ERRO: O nome do arquivo contém uma quebra de linha e "
                                     "não pode ser enviado: ") +
                      QString(name)
                          .replace(u'\r', QStringLiteral("<CR>"))
                          .replace(u'\n', QStringLiteral("<LF>")));
        return;
    }
    TSendClient client(m_limits, m_stopToken);
    const TDeliveryOutcome outcome = client.Deliver(agent, path, QString());
    using Kind = TDeliveryOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Delivered:
        Q_EMIT logged(QStringLiteral("Arquivo enviado para o servidor."));
        return;
    case Kind::FileGone:
        // Taken away since it was looked at: as if it had never been there.
        return;
    case Kind::CannotOpen:
        // Not logged: it goes to the error box, before any connection is made.
        Q_EMIT boxRequested(outcome.message);
        return;
    default:
        if (!Stopping()) {
            Q_EMIT logged(QStringLiteral("-> ERRO: ") + outcome.message);
            NameAddressFailure(agent, outcome);
        }
        return;
    }
}
