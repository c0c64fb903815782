#pragma once

#include "tools/print-agent-sim/UMessageLog.h"

#include <QString>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <functional>

struct TAgentServerSettings {
    asio::ip::tcp::endpoint endpoint;
    QString outDir;
    // Connections to take before the server stops listening; 0 for no limit.
    qint64 maxConnections = 0;
    // A connection that brings no byte for this long is dropped.
    std::chrono::seconds idleTimeout{60};
};

// The listening side: accepts connections on one io_context and runs each through its own
// TAgentSession concurrently, so a slow or silent peer holds up nobody else. Reports one line per
// connection through report. With maxConnections set, the io_context runs out of work once that
// many connections have been accepted and handled.
class TAgentServer {
public:
    using Report = std::function<void(const QString&)>;

    // Binds and listens at once; throws asio::system_error when the endpoint is not available.
    TAgentServer(asio::io_context& io, const TAgentServerSettings& settings, Report report);

    asio::ip::tcp::endpoint localEndpoint() const { return m_acceptor.local_endpoint(); }
    void start();
    // Stops accepting; connections in progress run to their end.
    void stopAccepting();

    // Stopped serving: no longer accepting, and no connection in progress.
    std::function<void()> onIdle;

private:
    class Connection;

    void accept();
    void connectionDone(const QString& line);
    void checkIdle();

    asio::io_context& m_io;
    TAgentServerSettings m_settings;
    Report m_report;
    TMessageLog m_log;
    asio::ip::tcp::acceptor m_acceptor;
    qint64 m_accepted = 0;
    qint64 m_active = 0;
};
