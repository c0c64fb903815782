#pragma once

#include "client/UDeliveryOutcome.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// The print agent's address as the settings, the window's fields or a command line give it: a
// host and a port text, read once, with what is wrong with them. The client connects to it;
// RemoteHost() is its one text form, "host:port", for logs and for SendFile's remote-host string.
// Problem() says in Portuguese, for a log line, why an address cannot work, so that nobody waits
// for an agent that can never answer.
class TAgentAddress {
public:
    enum class Fault { None, NoHost, Ipv6Host, BadHost, NoPort, BadPort };

    TAgentAddress() = default;
    TAgentAddress(const QString& host, const QString& portText);
    // HOST:PORT as typed on a command line. An IPv6 literal may stand in brackets
    // ([::1]:9100), or alone; otherwise FromRemoteHost's split applies.
    static TAgentAddress FromText(const QString& text);
    // A remote-host string "host:port" by the client's own rule: the first field is the host, the
    // second the port, and any further field is ignored.
    static TAgentAddress FromRemoteHost(const QString& remoteHost);

    const QString& Host() const { return m_host; }
    const QString& PortText() const { return m_portText; }
    // The port once there is no fault; 0 otherwise.
    quint16 Port() const { return m_fault == Fault::None ? m_port : 0; }
    // "host:port".
    QString RemoteHost() const;

    Fault fault() const { return m_fault; }
    // Empty when the client can try this address; otherwise why not, a phrase in lower case
    // such as "a porta do agente está vazia".
    QString Problem() const;
    // Why the port text is no port, as the client says it (the conversion's message); nothing
    // when it converts. A connection to port 0 or to no host is refused by the connection itself.
    const std::optional<TDeliveryOutcome>& PortFailure() const { return m_portFailure; }
    // The port a connection uses: the port text's number, whatever the other faults.
    quint16 ConnectionPort() const { return m_port; }
    // Why a connection to this address failed, where the cause lies with the address: a host
    // name that was not found. Empty otherwise.
    QString FailureReason(const TDeliveryOutcome& failure) const;

    bool operator==(const TAgentAddress& other) const {
        return m_host == other.m_host && m_portText == other.m_portText;
    }

private:
    QString m_host;
    QString m_portText;
    quint16 m_port = 0;
    // Why the port text is no port, as the port's conversion says it.
    std::optional<TDeliveryOutcome> m_portFailure;
    Fault m_fault = Fault::NoHost;
};

// The line that the window and the manual sends log for a reason of TAgentAddress.
QString AgentAddressAdvice(const QString& reason);
