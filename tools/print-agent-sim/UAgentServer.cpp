/*
 * Accepts print-agent connections and runs each one as a chain of asynchronous reads that feed a
 * TAgentSession. An idle timer closes a silent socket, which ends the pending read and so brings
 * the connection to its single exit, end. From there the session's closing line goes to the
 * server's report callback. Once the acceptor is closed and no connection is active, onIdle runs.
 * Handlers hold plain references to the server, so it must outlive them.
 */
#include "tools/print-agent-sim/UAgentServer.h"

#include "tools/print-agent-sim/UAgentSession.h"

#include <QDir>

#include <asio/steady_timer.hpp>

#include <memory>
#include <vector>

namespace {

constexpr std::size_t ReadPieceSize = 64 * 1024;
// Pause after a failed accept (such as too many open files) before trying again.
constexpr std::chrono::milliseconds AcceptRetryDelay{100};

} // namespace

// Pending handlers hold the shared pointer that keeps the object alive. start is separate from the
// constructor because shared_from_this works only once a shared_ptr owns the object.
class TAgentServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(TAgentServer& server, asio::ip::tcp::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_timer(m_socket.get_executor()),
          m_session(server.m_settings.outDir, server.m_log), m_buffer(ReadPieceSize) {}

    void start() {
        armTimer();
        read();
    }

private:
    void armTimer() {
        // Setting a new expiry cancels the wait in progress, so every successful read restarts the
        // full timeout.
        m_timer.expires_after(m_server.m_settings.idleTimeout);
        m_timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
            // A wait that was already due when a read re-armed the timer still runs: the expiry
            // check tells it apart.
            if (ec || self->m_done ||
                self->m_timer.expiry() > asio::steady_timer::clock_type::now())
                return;
            // Set before the close, so that end can tell a timeout from other errors when the
            // aborted read comes back.
            self->m_timedOut = true;
            std::error_code ignored;
            self->m_socket.close(ignored);
        });
    }

    void read() {
        m_socket.async_read_some(
            asio::buffer(m_buffer),
            [self = shared_from_this()](const std::error_code& ec, std::size_t size) {
                // Bytes that come together with an error are still fed before the connection ends.
                if (size > 0)
                    self->m_session.feed(self->m_buffer.data(), static_cast<qsizetype>(size));
                if (!ec) {
                    self->armTimer();
                    self->read();
                    return;
                }
                self->end(ec);
            });
    }

    void end(const std::error_code& ec) {
        // Stops a timer handler that is already queued, which cancel can no longer call back.
        m_done = true;
        m_timer.cancel();
        std::error_code ignored;
        m_socket.close(ignored);
        QString line;
        if (ec == asio::error::eof)
            line = m_session.finish();
        else if (m_timedOut)
            line = m_session.abort(
                QStringLiteral("no data for %1 s").arg(m_server.m_settings.idleTimeout.count()));
        else
            line = m_session.abort(QString::fromStdString(ec.message()));
        m_server.connectionDone(line);
    }

    TAgentServer& m_server;
    // Must stay declared before m_timer, which is built from this socket's executor.
    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_timer;
    TAgentSession m_session;
    std::vector<char> m_buffer;
    bool m_timedOut = false;
    bool m_done = false;
};

// Building the acceptor opens, binds and listens, and throws if the endpoint cannot be used.
TAgentServer::TAgentServer(asio::io_context& io, const TAgentServerSettings& settings,
                           Report report)
    : m_io(io), m_settings(settings), m_report(std::move(report)),
      m_log(QDir(settings.outDir).filePath(QStringLiteral("messages.log"))),
      m_acceptor(io, settings.endpoint) {}

void TAgentServer::start() {
    accept();
}

void TAgentServer::stopAccepting() {
    std::error_code ignored;
    m_acceptor.close(ignored);
    checkIdle();
}

void TAgentServer::accept() {
    m_acceptor.async_accept([this](const std::error_code& ec, asio::ip::tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (ec) {
            m_report(QStringLiteral("accept failed: %1").arg(QString::fromStdString(ec.message())));
            // The handler holds the timer's shared pointer, so the timer lives through the pause.
            // The acceptor is checked again afterwards because it may have been closed meanwhile.
            auto timer = std::make_shared<asio::steady_timer>(m_io, AcceptRetryDelay);
            timer->async_wait([this, timer](const std::error_code&) {
                if (m_acceptor.is_open())
                    accept();
            });
            return;
        }
        ++m_accepted;
        // Counted before stopAccepting can run, or its idle check would see zero with this
        // connection just begun.
        ++m_active;
        std::make_shared<Connection>(*this, std::move(socket))->start();
        // A limit of zero or less means no limit; failed accepts do not count towards it.
        if (m_settings.maxConnections > 0 && m_accepted >= m_settings.maxConnections)
            stopAccepting();
        else
            accept();
    });
}

void TAgentServer::connectionDone(const QString& line) {
    --m_active;
    // Reported before the idle check, so the last connection's line comes ahead of onIdle.
    m_report(line);
    checkIdle();
}

void TAgentServer::checkIdle() {
    if (!m_acceptor.is_open() && m_active == 0 && onIdle)
        onIdle();
}
