#pragma once

#include "util/UErrors.h"

#include <QString>

#include <system_error>

// How a delivery, a probe or a manual send ended: what happened, the system's error where there
// was one, and the message that logs, error boxes and zorvo-send show. Every message is made
// here; callers decide by the kind, never by the text.
struct TDeliveryOutcome {
    enum class Kind {
        Delivered,
        // There was no file to send: nothing is said, no connection was made.
        FileGone,
        // The file ended before the size announced for it: the message was never whole.
        FileShrank,
        // The file is there but cannot be read; the message is the file's own failure.
        CannotOpen,
        // The port text is no port; the message is the conversion's.
        BadPort,
        NoHost,
        NoPort,
        HostNotFound,
        Refused,
        Unreachable,
        TimedOut,
        Reset,
        // A stop request ended the wait.
        Stopped,
        NotConnected,
        // Any other failure of the transport.
        Failed,
    };

    Kind kind = Kind::Delivered;
    std::error_code error;
    // Empty for a delivery and for a file that was gone.
    QString message;
    // A connection to the agent was made before the failure: the agent is there, only this
    // message did not go through.
    bool connected = false;

    bool delivered() const { return kind == Kind::Delivered; }

    static TDeliveryOutcome Success() { return {}; }
    static TDeliveryOutcome Gone() { return {Kind::FileGone, {}, {}}; }
    // "No data to read."
    static TDeliveryOutcome Shrank();
    // "Operation cancelled."
    static TDeliveryOutcome Cancelled();
    // "A Host is required", "A Port is required", "Not Connected".
    static TDeliveryOutcome MissingHost();
    static TDeliveryOutcome MissingPort();
    static TDeliveryOutcome Unconnected();
    // "Socket Error # <number>" CR LF <reason>: the platform's own number, with the reason text
    // tied to the condition so that a refused connection always reads "Connection refused.".
    static TDeliveryOutcome SocketError(const std::error_code& error);
    // A failure that the client raised without an outcome of its own: a file that cannot be
    // opened, a port text that is no port, or anything else.
    static TDeliveryOutcome Raised(Kind kind, const std::exception& failure);
};

// How the client's own code raises an outcome on its way out of nested calls; the client's
// calls hand it back as a value. Its message is the outcome's.
class EDeliveryFailed : public EZorvoError {
public:
    explicit EDeliveryFailed(TDeliveryOutcome outcome)
        : EZorvoError(outcome.message), m_outcome(std::move(outcome)) {}
    const TDeliveryOutcome& outcome() const noexcept { return m_outcome; }
    const char* kind() const noexcept override {
        return m_outcome.kind == TDeliveryOutcome::Kind::FileShrank ? "EFileError" : "ESocketError";
    }

private:
    TDeliveryOutcome m_outcome;
};
