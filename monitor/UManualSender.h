#pragma once

#include "client/UAgentAddress.h"
#include "client/UTransportLimits.h"

#include <QObject>
#include <QString>

#include <stop_token>

// The window's manual sends and its connection test, one at a time on the thread it lives on.
// Each makes its own connection and says how it went; a stop request silences what a stopped
// send would say.
class TManualSender : public QObject {
    Q_OBJECT
public:
    TManualSender(std::stop_token stopToken, const TTransportLimits& limits,
                  QObject* parent = nullptr);

    // The test message; the agent is offline until it went through.
    void TestConnection(const TAgentAddress& agent);
    void SendText(const TAgentAddress& agent, const QString& text);
    void SendFile(const TAgentAddress& agent, const QString& path);

Q_SIGNALS:
    // A line for the log view as it is.
    void logged(const QString& line);
    // An error box to show.
    void boxRequested(const QString& text);
    void serverStateChanged(bool online);
    // The end of a connection test: the host and port reached, or the failure's message.
    void connectionTested(bool ok, const QString& host, quint16 port, const QString& error);

private:
    bool Stopping() const { return m_stopToken.stop_requested(); }
    // After a failed connection: a line on why, where the cause lies with the agent's address.
    void NameAddressFailure(const TAgentAddress& agent, const TDeliveryOutcome& failure);

    std::stop_token m_stopToken;
    TTransportLimits m_limits;
};
