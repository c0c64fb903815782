/*
 * Builds the outcome values that report how a delivery ended, each with a kind for callers to
 * decide by and a message to show. Socket errors go through one table that fixes both kind and
 * English reason; an error outside it becomes Failed with the system's own text. No outcome made
 * here sets connected, so it stays false until other code changes it.
 */
#include "client/UDeliveryOutcome.h"

#include <asio/error.hpp>

namespace {

using Kind = TDeliveryOutcome::Kind;

struct Known {
    std::error_code code;
    Kind kind;
    const char* reason;
};

const Known* KnownError(const std::error_code& error) {
    using namespace asio::error;
    // Static, so the pointer returned into it stays valid after the call. The three resolver codes
    // share one text, which TAgentAddress::FailureReason looks for.
    static const Known known[] = {
        {make_error_code(connection_refused), Kind::Refused, "Connection refused."},
        {make_error_code(timed_out), Kind::TimedOut, "Connection timed out."},
        {make_error_code(network_unreachable), Kind::Unreachable, "Network is unreachable."},
        {make_error_code(host_unreachable), Kind::Unreachable, "No route to host."},
        {make_error_code(host_not_found), Kind::HostNotFound, "Host not found."},
        {make_error_code(host_not_found_try_again), Kind::HostNotFound, "Host not found."},
        {make_error_code(no_data), Kind::HostNotFound, "Host not found."},
        {make_error_code(connection_reset), Kind::Reset, "Connection reset by peer."},
        {make_error_code(connection_aborted), Kind::Reset, "Software caused connection abort."},
    };
    for (const Known& k : known) {
        // Equality covers the category as well as the number, so the same number from another
        // category does not match.
        if (error == k.code)
            return &k;
    }
    return nullptr;
}

QString ReasonText(const std::error_code& error, const Known* known) {
    if (known)
        return QString::fromLatin1(known->reason);
    // System messages often lack the final full stop that the table's texts have; an empty message
    // stays empty.
    QString text = QString::fromStdString(error.message());
    if (!text.isEmpty() && !text.endsWith(u'.'))
        text.append(u'.');
    return text;
}

} // namespace

TDeliveryOutcome TDeliveryOutcome::Shrank() {
    return {Kind::FileShrank, {}, QStringLiteral("No data to read.")};
}

TDeliveryOutcome TDeliveryOutcome::Cancelled() {
    return {Kind::Stopped, {}, QStringLiteral("Operation cancelled.")};
}

TDeliveryOutcome TDeliveryOutcome::MissingHost() {
    return {Kind::NoHost, {}, QStringLiteral("A Host is required")};
}

TDeliveryOutcome TDeliveryOutcome::MissingPort() {
    return {Kind::NoPort, {}, QStringLiteral("A Port is required")};
}

TDeliveryOutcome TDeliveryOutcome::Unconnected() {
    return {Kind::NotConnected, {}, QStringLiteral("Not Connected")};
}

TDeliveryOutcome TDeliveryOutcome::SocketError(const std::error_code& error) {
    const Known* const known = KnownError(error);
    // On Linux a refused connection, error 111, reads "Socket Error # 111", CR LF, "Connection
    // refused." The reason is inserted last, so a percent sign in it is left alone.
    return {
        known ? known->kind : Kind::Failed, error,
        QStringLiteral("Socket Error # %1\r\n%2").arg(error.value()).arg(ReasonText(error, known))};
}

TDeliveryOutcome TDeliveryOutcome::Raised(Kind kind, const std::exception& failure) {
    return {kind, {}, ErrorMessage(failure)};
}
