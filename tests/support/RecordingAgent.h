#pragma once

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// A print agent for tests: listens on 127.0.0.1 on a port chosen by the system and records each
// connection's bytes until end of stream. It can also reset connections after some bytes, send
// a reply, or stop listening so that connects are refused.
class RecordingAgent {
public:
    struct Options {
        // Reset (RST) the connection once this many bytes have arrived.
        std::optional<std::size_t> resetAfterBytes;
        // Reset only the connection accepted in this place (from 1), once its first bytes have
        // arrived; the others are served as usual.
        std::optional<std::size_t> resetConnection;
        // Reset every connection whose place is a multiple of this, at resetStage; the others
        // are served as usual.
        std::optional<std::size_t> resetEvery;
        enum class Stage {
            // As soon as it is accepted, before reading a byte.
            Accepted,
            // Once resetEveryAfterBytes have arrived, leaving the rest unread.
            AfterBytes,
            // At the client's end of stream, every byte read: a reset in place of the close.
            EndOfStream,
        };
        Stage resetStage = Stage::AfterBytes;
        std::size_t resetEveryAfterBytes = 4096;
        // Reset every connection whose first bytes hold this text (a job the agent cannot take,
        // among others it takes), once they have arrived.
        QByteArray resetWhenHeadHolds;
        // Sent to every client as soon as it connects.
        QByteArray reply;
        // Only the first and last keepBytes of a connection are kept; its size is always exact.
        std::size_t keepBytes = 64 * 1024 * 1024;
        // Listen on this port (an agent that starts where clients already look); 0: any port.
        unsigned short port = 0;
    };

    struct Connection {
        QByteArray head; // the first keepBytes (all of it for small messages)
        QByteArray tail; // the last keepBytes when the connection was longer
        unsigned long long size = 0;
        bool wasReset = false;
        QByteArray bytes() const { return head; }
    };

    RecordingAgent();
    explicit RecordingAgent(Options options);
    ~RecordingAgent();
    RecordingAgent(const RecordingAgent&) = delete;
    RecordingAgent& operator=(const RecordingAgent&) = delete;

    unsigned short port() const;

    // Waits until at least count connections have ended, at most timeout; returns all ended ones.
    std::vector<Connection>
    waitForConnections(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<Connection> connections() const;
    // Closes the listener: later connects to port() are refused.
    void stopListening();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A loopback port on which nothing listens: connects to it are refused.
unsigned short ClosedPort();

// The bytes of a file message as an agent must receive them, built independently of the client.
QByteArray FileMessage(const QByteArray& name, const QByteArray& content,
                       const QByteArray& printer);
