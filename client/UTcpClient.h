#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "client/UTransportLimits.h"

#include <memory>
#include <stop_token>

// A blocking TCP client for one connection at a time: plain IPv4, no time limits of its own, no
// reading. Each write is handed to the socket at once and repeated until all bytes are accepted.
// Failures raise ESocketError ("Socket Error # n" and its reason, "A Host is required",
// "A Port is required"); a failed write closes the connection before it raises.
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

    void Connect();
    bool Connected() const;
    void WriteBytes(const char* data, qint64 size);
    void WriteBytes(const QByteArray& bytes) { WriteBytes(bytes.constData(), bytes.size()); }
    // The text as one line of the wire format.
    void WriteLn(const QString& text);
    // Shuts down the sending direction, so the peer sees end of stream, then closes.
    void Disconnect();
    // Closes without the orderly shutdown; harmless when not connected.
    void Close() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The port text as a port number: "'<text>' is not a valid integer value" for a text that is not
// an integer, "Range check error" for a value outside 0..65535.
quint16 PortFromText(const QString& portText);
