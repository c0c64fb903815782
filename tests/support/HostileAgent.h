#pragma once

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

// A print agent that misbehaves the way real peers do, for fault tests. It listens on 127.0.0.1
// on a port chosen by the system, records what it read on every connection, and lets go of every
// connection after `lifetime` at the latest, so that no test can hang on it.
class HostileAgent {
public:
    enum class Kind {
        // Writes a greeting as soon as it accepts, reads after readDelay, closes at end of stream.
        GreetsFirst,
        // Reads `piece` bytes at a time with `pause` between reads; closes at end of stream
        // unless `keepsOpen`.
        ReadsSlowly,
        // Reads until resetAfter bytes have arrived, then resets the connection.
        ResetsAfter,
        // Accepts and holds the connection without ever reading.
        NeverReads,
        // Never answers a connection attempt: its one-place queue is kept full.
        NeverAnswers,
        // Reads to end of stream and keeps its own side open.
        KeepsOpen,
        // Accepts and closes at once without reading.
        ClosesAtOnce,
        // Accepts, reads nothing and resets after readDelay: a frozen agent that is killed.
        ResetsUnread,
    };

    struct Options {
        Kind kind = Kind::GreetsFirst;
        QByteArray greeting = "OK\r\n";
        std::chrono::milliseconds readDelay{300};
        std::size_t piece = 8192;
        std::chrono::milliseconds pause{10};
        bool keepsOpen = false;
        // At end of stream, waits this long before it closes its own side.
        std::chrono::milliseconds closeDelay{0};
        std::size_t resetAfter = 1000;
        // The listener's receive buffer (inherited by accepted connections); 0 keeps the system's.
        int receiveBuffer = 0;
        // Only the first keepBytes of a connection are kept; `received` is always exact.
        std::size_t keepBytes = 4 * 1024 * 1024;
        std::chrono::milliseconds lifetime{30000};
    };

    struct Connection {
        QByteArray head;
        unsigned long long received = 0;
        // The client's end of stream arrived.
        bool endOfStream = false;
        // The agent reset the connection.
        bool reset = false;
    };

    explicit HostileAgent(Options options);
    explicit HostileAgent(Kind kind) : HostileAgent(Options{kind}) {}
    ~HostileAgent();
    HostileAgent(const HostileAgent&) = delete;
    HostileAgent& operator=(const HostileAgent&) = delete;

    unsigned short port() const;
    // The bytes the agent itself has read so far, over all connections.
    unsigned long long readSoFar() const;
    // Waits until at least count connections have been dealt with (read to their end, reset,
    // closed or, for an agent that never reads, accepted), at most timeout; returns all of them.
    std::vector<Connection>
    waitForConnections(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
