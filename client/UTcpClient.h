#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QtGlobal>

#include "client/UEndNews.h"
#include "client/UTransportLimits.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stop_token>

class TFileToSend;

// The IPv4 addresses of host names already looked up. Connections that share one look each name
// up once; a failed lookup is not kept. For one thread at a time.
struct THostAddresses {
    QHash<QString, quint32> ipv4;
};

// When a stop request lets the closing waits of several connections end: one moment for all of
// them, counted from the request, however many are awaited one after another.
class TStopGrace {
public:
    TStopGrace(const std::stop_token& stopToken, std::chrono::milliseconds grace);
    TStopGrace(const TStopGrace&) = delete;
    TStopGrace& operator=(const TStopGrace&) = delete;
    // The end of the grace; the epoch while no stop was requested.
    std::chrono::steady_clock::time_point End() const;

private:
    std::chrono::milliseconds m_grace;
    std::atomic<std::chrono::steady_clock::rep> m_end{0};
    std::stop_callback<std::function<void()>> m_callback;
};

// A TCP client for one connection at a time: plain IPv4, Nagle's rule left on. Every wait is
// bounded by `limits` and ended early by a stop request: a connection attempt, a send during
// which the peer takes no byte, and the closing handshake. Failures raise EDeliveryFailed with
// their outcome (a socket error, a missing host or port, a stop); a failed operation closes the
// connection before it raises.
class TTcpClient {
public:
    TTcpClient();
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    QString host;
    quint16 port = 0;
    TTransportLimits limits;
    // A stop request ends any wait early with a failure.
    std::stop_token stopToken;
    // When set, hears the content bytes of a file handed to the socket so far and the total.
    std::function<void(qint64 sent, qint64 total)> progress;
    // When set, a host name found here is not looked up again, and one looked up is added.
    std::shared_ptr<THostAddresses> hostAddresses;
    // When set, a stop request lets the closing handshake of a message handed over whole go on
    // until the grace ends; without one, a stop ends every wait at once.
    std::shared_ptr<const TStopGrace> stopGrace;

    void Connect();
    // Connect, then WriteBytes, with their failures and limits. Where the system allows, the
    // bytes are handed over without a wait of their own for the connection to be made.
    void ConnectAndWrite(QByteArrayView bytes);
    bool Connected() const;
    // Whether the last connection attempt made a connection (even one that later failed).
    bool WasConnected() const;
    void WriteBytes(const char* data, qint64 size);
    void WriteBytes(const QByteArray& bytes) { WriteBytes(bytes.constData(), bytes.size()); }
    // The pieces in order, handed to the system together.
    void WriteGathered(std::initializer_list<QByteArrayView> pieces);
    // The text as one line of the wire format.
    void WriteLn(const QString& text);
    // head, then size bytes of the file from its first byte, then tail, in as few system calls as
    // the platform allows (the content goes from the file to the socket without passing through
    // this process where the system can do that). Returns the content bytes sent: fewer than
    // size when the file ended first, and then tail was not sent.
    qint64 WriteWithFile(QByteArrayView head, TFileToSend& file, qint64 size, QByteArrayView tail);
    // The first half of Disconnect: shuts down the sending direction and returns at once, so that
    // the peer can take the message while the caller does other work.
    void ShutdownSend();
    // The closing handshake that confirms a delivery: shuts down the sending direction (unless
    // ShutdownSend did), reads and drops whatever the peer sends until its end of stream, and
    // closes once the peer's system has acknowledged every byte sent. A reset or error before
    // that raises, and so does a peer that holds bytes unread (unacknowledged, or its window
    // narrower than when the connection was made) and takes none for limits.stall. A peer that
    // keeps its side open is let go once it has read everything: its window wide open and
    // unmoved for limits.stall, and limits.linger after the shutdown at the least.
    void Disconnect();
    // The same, calling meanwhile now and then while it waits (to look at other connections).
    void Disconnect(const std::function<void()>& meanwhile);
    // Closes without the closing handshake; harmless when not connected.
    void Close() noexcept;
    // After ShutdownSend, notes without waiting whether the peer's end of stream has come, so
    // that the closing handshake, awaited later, counts its time from its arrival. Where only a
    // while without a reset confirms a close, deliveries awaited one after another then wait
    // that while together rather than in turn.
    TEndNews LookForEnd() noexcept;

private:
    void Connect(bool lazy);

    struct Impl;
    std::unique_ptr<Impl> d;
};

// The port text as a port number: "'<text>' is not a valid integer value" for a text that is not
// an integer, "Range check error" for a value outside 0..65535.
quint16 PortFromText(const QString& portText);
