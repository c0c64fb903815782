/*
 * Checks how the outcome of a delivery is built and read. Factory calls on TDeliveryOutcome yield
 * a kind, a message and a system error code, and the tables below fix all three for socket errors
 * and for the client's own failures. Wrapping an outcome in EDeliveryFailed turns it into an
 * exception that still hands the outcome back.
 */
#include "client/UDeliveryOutcome.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>

#include <stdexcept>

namespace {

using Kind = TDeliveryOutcome::Kind;

// Several system codes share one kind but keep their own number, so the three name lookup errors
// are all HostNotFound while their messages differ after "Socket Error # ".
TEST(DeliveryOutcome, SocketErrorsAreSortedByConditionAndKeepTheSystemsNumber) {
    const struct {
        std::error_code error;
        Kind kind;
        const char* reason;
    } cases[] = {
        {asio::error::connection_refused, Kind::Refused, "Connection refused."},
        {asio::error::timed_out, Kind::TimedOut, "Connection timed out."},
        {asio::error::network_unreachable, Kind::Unreachable, "Network is unreachable."},
        {asio::error::host_unreachable, Kind::Unreachable, "No route to host."},
        {asio::error::host_not_found, Kind::HostNotFound, "Host not found."},
        {asio::error::host_not_found_try_again, Kind::HostNotFound, "Host not found."},
        {asio::error::no_data, Kind::HostNotFound, "Host not found."},
        {asio::error::connection_reset, Kind::Reset, "Connection reset by peer."},
        {asio::error::connection_aborted, Kind::Reset, "Software caused connection abort."},
        // Anything else keeps the system's own words, ended by a full stop.
        {asio::error::broken_pipe, Kind::Failed, nullptr},
    };
    for (const auto& c : cases) {
        const TDeliveryOutcome outcome = TDeliveryOutcome::SocketError(c.error);
        SCOPED_TRACE(c.error.message());
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.delivered());
        QString reason =
            c.reason ? QString::fromLatin1(c.reason) : QString::fromStdString(c.error.message());
        // Only the broken_pipe row can need this, since the reasons written in the table already
        // end in a full stop.
        if (!reason.endsWith(u'.'))
            reason.append(u'.');
        EXPECT_EQ(outcome.message,
                  QStringLiteral("Socket Error # %1\r\n%2").arg(c.error.value()).arg(reason));
    }
}

TEST(DeliveryOutcome, EachOfTheClientsOwnFailuresHasItsKindAndText) {
    const struct {
        TDeliveryOutcome outcome;
        Kind kind;
        const char* message;
    } cases[] = {
        {TDeliveryOutcome::Success(), Kind::Delivered, ""},
        {TDeliveryOutcome::Gone(), Kind::FileGone, ""},
        {TDeliveryOutcome::Shrank(), Kind::FileShrank, "No data to read."},
        {TDeliveryOutcome::Cancelled(), Kind::Stopped, "Operation cancelled."},
        {TDeliveryOutcome::MissingHost(), Kind::NoHost, "A Host is required"},
        {TDeliveryOutcome::MissingPort(), Kind::NoPort, "A Port is required"},
        {TDeliveryOutcome::Unconnected(), Kind::NotConnected, "Not Connected"},
        {TDeliveryOutcome::Raised(Kind::CannotOpen,
                                  EFileError(QStringLiteral("Cannot open file \"a\". Busy"))),
         Kind::CannotOpen, "Cannot open file \"a\". Busy"},
        {TDeliveryOutcome::Raised(Kind::Failed, std::runtime_error("falhou")), Kind::Failed,
         "falhou"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.outcome.kind, c.kind);
        // The kind alone tells success: Success() and Gone() both have an empty message, yet only
        // the first counts as delivered.
        EXPECT_EQ(c.outcome.delivered(), c.kind == Kind::Delivered);
        EXPECT_EQ(c.outcome.message, QString::fromUtf8(c.message));
        // None of these failures comes from a system call on the socket, so the error code stays
        // zero.
        EXPECT_FALSE(c.outcome.error);
    }
}

// The name given by kind() follows the outcome: a file that shrank reads as EFileError, a refused
// connection as ESocketError.
TEST(DeliveryOutcome, ARaisedOutcomeReadsAsItsMessage) {
    const EDeliveryFailed shrank(TDeliveryOutcome::Shrank());
    EXPECT_STREQ(shrank.what(), "No data to read.");
    EXPECT_STREQ(shrank.kind(), "EFileError");
    EXPECT_EQ(shrank.outcome().kind, Kind::FileShrank);
    const EDeliveryFailed refused(TDeliveryOutcome::SocketError(asio::error::connection_refused));
    EXPECT_STREQ(refused.kind(), "ESocketError");
    EXPECT_EQ(refused.message(), refused.outcome().message);
}

} // namespace
