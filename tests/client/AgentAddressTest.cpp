/*
 * Checks how the text of an agent's host and port becomes a fault, a port number and a message for
 * the user. The first three tests build addresses from two separate texts or from one command-line
 * text, and compare what the address says about itself or about a delivery's outcome. The last
 * takes the remote-host string instead, where a bad port comes back as a delivery outcome carrying
 * an integer conversion's message. Apart from the test of failure reasons, the tests loop over a
 * table whose rows are independent, with a trace naming the row that failed.
 */
#include "client/UAgentAddress.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>

namespace {

using Fault = TAgentAddress::Fault;

struct AddressCase {
    const char* host;
    const char* port;
    Fault fault;
    // Stays 0 in the rows with a fault, even where the port text is good: "::1" with "9100"
    // expects 0, not 9100.
    quint16 portNumber;
    const char* problem; // empty when usable
};

// The rows also fix which fault wins. With both texts empty the host is reported, not the port,
// and "::1" counts as IPv6 although it breaks the rule against colons too, which "agente:1" is
// reported for. Spaces are not treated alike: " 9100" is a port, "9100 " is not.
TEST(AgentAddress, EachFieldIsCheckedAndTheReasonIsPortuguese) {
    const AddressCase cases[] = {
        {"127.0.0.1", "9100", Fault::None, 9100, ""},
        {"agente.loja", "65535", Fault::None, 65535, ""},
        // The integer syntax of the settings takes leading spaces.
        {"127.0.0.1", " 9100", Fault::None, 9100, ""},
        {"127.0.0.1", "1", Fault::None, 1, ""},
        {"", "9100", Fault::NoHost, 0, "o endereço do agente não tem host"},
        {"", "", Fault::NoHost, 0, "o endereço do agente não tem host"},
        {"127.0.0.1", "", Fault::NoPort, 0, "a porta do agente está vazia"},
        {"127.0.0.1", "0", Fault::BadPort, 0,
         "a porta do agente deve ser um número de 1 a 65535 (\"0\")"},
        {"127.0.0.1", "-1", Fault::BadPort, 0,
         "a porta do agente deve ser um número de 1 a 65535 (\"-1\")"},
        {"127.0.0.1", "65536", Fault::BadPort, 0,
         "a porta do agente deve ser um número de 1 a 65535 (\"65536\")"},
        {"127.0.0.1", "abc", Fault::BadPort, 0,
         "a porta do agente deve ser um número de 1 a 65535 (\"abc\")"},
        {"127.0.0.1", "9100 ", Fault::BadPort, 0,
         "a porta do agente deve ser um número de 1 a 65535 (\"9100 \")"},
        {"::1", "9100", Fault::Ipv6Host, 0,
         "o agente deve ter um endereço IPv4 (IPv6 não é suportado): \"::1\""},
        {"[::1]", "9100", Fault::Ipv6Host, 0,
         "o agente deve ter um endereço IPv4 (IPv6 não é suportado): \"[::1]\""},
        {"fe80::1%eth0", "9100", Fault::Ipv6Host, 0,
         "o agente deve ter um endereço IPv4 (IPv6 não é suportado): \"fe80::1%eth0\""},
        // "host:port" would lose what follows the colon, or the port inside the quotes.
        {"agente:1", "9100", Fault::BadHost, 0,
         "o host do agente não pode ter dois-pontos nem aspas: \"agente:1\""},
        {"\"agente\"", "9100", Fault::BadHost, 0,
         "o host do agente não pode ter dois-pontos nem aspas: \"\"agente\"\""},
        {"age\"nte", "9100", Fault::BadHost, 0,
         "o host do agente não pode ter dois-pontos nem aspas: \"age\"nte\""},
    };
    for (const AddressCase& c : cases) {
        const TAgentAddress address(QString::fromUtf8(c.host), QString::fromUtf8(c.port));
        SCOPED_TRACE(std::string(c.host) + " / " + c.port);
        EXPECT_EQ(address.fault(), c.fault);
        EXPECT_EQ(address.Port(), c.portNumber);
        EXPECT_EQ(address.Problem(), QString::fromUtf8(c.problem));
        // The remote-host string is the two texts joined unchanged, faulty or not: " 9100" keeps
        // its space and two empty texts give ":". Passing both to one arg call fills the places in
        // a single pass, so a percent sign in the host cannot disturb the port.
        EXPECT_EQ(address.RemoteHost(), QStringLiteral("%1:%2").arg(QString::fromUtf8(c.host),
                                                                    QString::fromUtf8(c.port)));
    }
}

// Brackets are removed only when they are closed. "[::1" is split at its colons into "[", "" and
// "1", so the host is "[", the port is empty and the third field is dropped. A bare "::1" is kept
// whole as the host, and its IPv6 fault comes before the missing port.
TEST(AgentAddress, CommandLineTextTakesBracketedAndBareIpv6) {
    const struct {
        const char* text;
        const char* host;
        const char* port;
        Fault fault;
    } cases[] = {
        {"127.0.0.1:9100", "127.0.0.1", "9100", Fault::None},
        // The remote-host string's rule: a third field is ignored.
        {"agente:4000:x", "agente", "4000", Fault::None},
        {"[::1]:9100", "::1", "9100", Fault::Ipv6Host},
        {"[::1]", "::1", "", Fault::Ipv6Host},
        {"::1", "::1", "", Fault::Ipv6Host},
        {"[127.0.0.1]:9100", "127.0.0.1", "9100", Fault::None},
        {"[::1", "[", "", Fault::NoPort},
        {"127.0.0.1", "127.0.0.1", "", Fault::NoPort},
        {":9100", "", "9100", Fault::NoHost},
        {"", "", "", Fault::NoHost},
    };
    for (const auto& c : cases) {
        const TAgentAddress address = TAgentAddress::FromText(QString::fromUtf8(c.text));
        SCOPED_TRACE(c.text);
        EXPECT_EQ(address.Host(), QString::fromUtf8(c.host));
        EXPECT_EQ(address.PortText(), QString::fromUtf8(c.port));
        EXPECT_EQ(address.fault(), c.fault);
    }
}

TEST(AgentAddress, OnlyAHostThatWasNotFoundIsTheAddresssFault) {
    const TAgentAddress address(QStringLiteral("agente.loja"), QStringLiteral("9100"));
    // Both resolver errors, the final one and the one that suggests trying again, must give the
    // same advice about the name.
    for (const asio::error::netdb_errors notFound :
         {asio::error::host_not_found, asio::error::host_not_found_try_again})
        EXPECT_EQ(address.FailureReason(TDeliveryOutcome::SocketError(notFound)),
                  QStringLiteral("o host \"agente.loja\" não foi encontrado; confira o nome ou "
                                 "use o endereço IP do agente"));
    // An empty reason means the address is not to blame, which holds for a refused or timed-out
    // connection as well as for success.
    for (const TDeliveryOutcome& other :
         {TDeliveryOutcome::SocketError(asio::error::connection_refused),
          TDeliveryOutcome::SocketError(asio::error::timed_out), TDeliveryOutcome::MissingHost(),
          TDeliveryOutcome::Cancelled(), TDeliveryOutcome::Shrank(), TDeliveryOutcome::Gone(),
          TDeliveryOutcome::Success()})
        EXPECT_TRUE(address.FailureReason(other).isEmpty()) << other.message.toStdString();
    // The advice supplies the full stop after the reason, so the problem texts end without one.
    EXPECT_EQ(AgentAddressAdvice(QStringLiteral("a porta do agente está vazia")),
              QStringLiteral("Não foi possível usar o agente: a porta do agente está vazia. "
                             "Corrija o host e a porta do agente."));
}

TEST(AgentAddress, APortTextThatIsNoPortFailsAConnectionWithTheConversionsMessage) {
    const struct {
        const char* text;
        const char* failure; // empty: the port converts
        // 0 stands both for a port that failed to convert and for a plain "0", so only PortFailure
        // tells the two apart.
        quint16 connectionPort;
    } cases[] = {
        {"127.0.0.1:9100", "", 9100},
        // Port 0 and a missing host are for the connection itself to refuse.
        {"127.0.0.1:0", "", 0},
        {":9100", "", 9100},
        {"127.0.0.1:65536", "Range check error", 0},
        {"127.0.0.1:-1", "Range check error", 0},
        {"127.0.0.1:abc", "'abc' is not a valid integer value", 0},
        {"127.0.0.1", "'' is not a valid integer value", 0},
        {":x", "'x' is not a valid integer value", 0},
    };
    for (const auto& c : cases) {
        const TAgentAddress address = TAgentAddress::FromRemoteHost(QString::fromUtf8(c.text));
        SCOPED_TRACE(c.text);
        EXPECT_EQ(address.ConnectionPort(), c.connectionPort);
        if (*c.failure == 0) {
            EXPECT_FALSE(address.PortFailure());
            continue;
        }
        // An assertion rather than an expectation, because the lines below dereference the result;
        // a failure here ends the whole test, leaving later rows unchecked.
        ASSERT_TRUE(address.PortFailure());
        EXPECT_EQ(address.PortFailure()->kind, TDeliveryOutcome::Kind::BadPort);
        EXPECT_EQ(address.PortFailure()->message, QString::fromUtf8(c.failure));
    }
}

} // namespace
