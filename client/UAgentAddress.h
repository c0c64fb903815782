#pragma once

#include <QString>
#include <QtGlobal>

// The print agent's address as the settings, the window's fields or a command line give it:
// a host and a port text, checked once, before anything is sent. The client reads the
// remote-host string "host:port" by its own rules; this says in Portuguese, for a log line,
// why an address cannot work, so that nobody waits for an agent that can never answer.
class TAgentAddress {
public:
    enum class Fault { None, NoHost, Ipv6Host, BadHost, NoPort, BadPort };

    TAgentAddress() = default;
    TAgentAddress(const QString& host, const QString& portText);
    // HOST:PORT as typed on a command line. An IPv6 literal may stand in brackets
    // ([::1]:9100), or alone; otherwise the remote-host string's own split applies.
    static TAgentAddress FromText(const QString& text);

    const QString& Host() const { return m_host; }
    const QString& PortText() const { return m_portText; }
    // The port once there is no fault; 0 otherwise.
    quint16 Port() const { return m_port; }
    // "host:port", as the client takes it.
    QString RemoteHost() const;

    Fault fault() const { return m_fault; }
    // Empty when the client can try this address; otherwise why not, a phrase in lower case
    // such as "a porta do agente está vazia".
    QString Problem() const;
    // Why a connection to this address failed, where the failure's message (the client's,
    // in English) shows that the cause lies with the address: a host name that was not found.
    // Empty otherwise.
    QString FailureReason(const QString& failure) const;

    bool operator==(const TAgentAddress& other) const {
        return m_host == other.m_host && m_portText == other.m_portText;
    }

private:
    QString m_host;
    QString m_portText;
    quint16 m_port = 0;
    Fault m_fault = Fault::NoHost;
};

// The line that the window and the manual sends log for a reason of TAgentAddress.
QString AgentAddressAdvice(const QString& reason);
