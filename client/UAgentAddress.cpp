/*
 * Turns a host and a port text into an address with at most one recorded fault, and words that
 * fault, or a later failed name lookup, in Portuguese. The constructor does the checking; FromText
 * only decides where to cut the typed text before handing it over. Host and port text are kept as
 * given, so a faulty address can still be quoted in its message. Nothing here resolves a name or
 * connects.
 */
#include "client/UAgentAddress.h"

#include "client/UTcpClient.h"
#include "util/UString.h"

#include <asio/ip/address_v6.hpp>

#include <exception>

namespace {

bool IsIpv6Literal(const QString& host) {
    // The zone ("%eth0") does not decide, and Windows' parser takes only a number there.
    const qsizetype zone = host.indexOf(u'%');
    std::error_code error;
    asio::ip::make_address_v6(host.left(zone >= 0 ? zone : host.size()).toStdString(), error);
    return !error;
}

QString WithoutBrackets(const QString& host) {
    if (host.size() >= 2 && host.startsWith(u'[') && host.endsWith(u']'))
        return host.mid(1, host.size() - 2);
    return host;
}

} // namespace

// The first fault found ends the checks, so m_port stays 0 unless the host passed. The IPv6 test
// must precede the colon test, or "::1" would be reported as BadHost.
TAgentAddress::TAgentAddress(const QString& host, const QString& portText)
    : m_host(host), m_portText(portText) {
    if (host.isEmpty()) {
        m_fault = Fault::NoHost;
        return;
    }
    // The transport speaks IPv4 only.
    if (IsIpv6Literal(WithoutBrackets(host))) {
        m_fault = Fault::Ipv6Host;
        return;
    }
    // A colon would end the host early in "host:port"; a quote would take the port into it.
    if (host.contains(u':') || host.contains(u'"')) {
        m_fault = Fault::BadHost;
        return;
    }
    if (portText.isEmpty()) {
        m_fault = Fault::NoPort;
        return;
    }
    // Text that PortFromText rejects by throwing and a port of 0 both end as BadPort.
    try {
        m_port = PortFromText(portText);
    } catch (const std::exception&) {
        m_port = 0;
    }
    m_fault = m_port == 0 ? Fault::BadPort : Fault::None;
}

TAgentAddress TAgentAddress::FromText(const QString& text) {
    if (text.startsWith(u'[')) {
        // For "[::1]:9100" close is 4, which gives host "::1" and port "9100". For "[::1]" the
        // port is empty, yet the fault is still Ipv6Host because the host is checked first.
        const qsizetype close = text.indexOf(u']');
        if (close > 0 && (close + 1 == text.size() || text.at(close + 1) == u':'))
            return TAgentAddress(text.mid(1, close - 1), text.mid(close + 2));
    }
    // Split at its colons, a bare "::1" would look like an address without a host.
    if (IsIpv6Literal(text))
        return TAgentAddress(text, QString());
    return TAgentAddress(TString::GetValueFromSplit(text, QStringLiteral(":"), 1),
                         TString::GetValueFromSplit(text, QStringLiteral(":"), 2));
}

QString TAgentAddress::RemoteHost() const {
    // Both values go in with one arg call, so a "%2" inside the host is not replaced by the port.
    return QStringLiteral("%1:%2").arg(m_host, m_portText);
}

QString TAgentAddress::Problem() const {
    switch (m_fault) {
    case Fault::None:
        return QString();
    case Fault::NoHost:
        return QStringLiteral("o endereço do agente não tem host");
    case Fault::Ipv6Host:
        return QStringLiteral("o agente deve ter um endereço IPv4 (IPv6 não é suportado): \"%1\"")
            .arg(m_host);
    case Fault::BadHost:
        return QStringLiteral("o host do agente não pode ter dois-pontos nem aspas: \"%1\"")
            .arg(m_host);
    case Fault::NoPort:
        return QStringLiteral("a porta do agente está vazia");
    case Fault::BadPort:
        return QStringLiteral("a porta do agente deve ser um número de 1 a 65535 (\"%1\")")
            .arg(m_portText);
    }
    return QString();
}

// Depends on the exact wording that TDeliveryOutcome::SocketError builds; change the two together.
QString TAgentAddress::FailureReason(const QString& failure) const {
    // The socket error's reason text for a name the resolver does not know.
    if (failure.startsWith(QLatin1String("Socket Error # ")) &&
        failure.endsWith(QLatin1String("\nHost not found.")))
        return QStringLiteral("o host \"%1\" não foi encontrado; confira o nome ou use o endereço "
                              "IP do agente")
            .arg(m_host);
    return QString();
}

QString AgentAddressAdvice(const QString& reason) {
    return QStringLiteral("Não foi possível usar o agente: %1. Corrija o host e a porta do agente.")
        .arg(reason);
}
