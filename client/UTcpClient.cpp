#include "client/UTcpClient.h"

#include "client/USocketErrors.h"
#include "client/UWireFormat.h"
#include "util/UErrors.h"
#include "util/UIntegerText.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

struct TTcpClient::Impl {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
};

TTcpClient::TTcpClient() : d(std::make_unique<Impl>()) {}

TTcpClient::~TTcpClient() {
    Close();
}

void TTcpClient::Connect() {
    if (host.isEmpty())
        throw ESocketError(QStringLiteral("A Host is required"));
    if (port == 0)
        throw ESocketError(QStringLiteral("A Port is required"));
    Close();

    std::error_code error;
    asio::ip::tcp::resolver resolver(d->io);
    // IPv4 only: a literal passes through unchanged, a name takes the resolver's first IPv4
    // address.
    const auto endpoints =
        resolver.resolve(asio::ip::tcp::v4(), host.toStdString(), std::to_string(port),
                         asio::ip::resolver_base::numeric_service, error);
    if (error)
        throw ESocketError(SocketErrorMessage(error));
    if (endpoints.empty())
        throw ESocketError(SocketErrorMessage(asio::error::host_not_found));

    d->socket.open(asio::ip::tcp::v4(), error);
    if (!error)
        d->socket.connect(endpoints.begin()->endpoint(), error);
    if (error) {
        Close();
        throw ESocketError(SocketErrorMessage(error));
    }
}

bool TTcpClient::Connected() const {
    return d->socket.is_open();
}

void TTcpClient::WriteBytes(const char* data, qint64 size) {
    if (!Connected())
        throw ESocketError(QStringLiteral("Not Connected"));
    std::error_code error;
    asio::write(d->socket, asio::buffer(data, std::size_t(size)), error);
    if (error) {
        Close();
        throw ESocketError(SocketErrorMessage(error));
    }
}

void TTcpClient::WriteLn(const QString& text) {
    WriteBytes(WireFormat::TextLine(text));
}

void TTcpClient::Disconnect() {
    if (!Connected())
        return;
    std::error_code error;
    d->socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    Close();
    // A peer that reset the connection may not have taken the message: never report that as
    // delivered.
    if (error)
        throw ESocketError(SocketErrorMessage(error));
}

void TTcpClient::Close() noexcept {
    std::error_code ignored;
    if (d && d->socket.is_open())
        d->socket.close(ignored);
}

quint16 PortFromText(const QString& portText) {
    const qint32 value = StrToInt(portText);
    if (value < 0 || value > 65535)
        throw ERangeError(QStringLiteral("Range check error"));
    return quint16(value);
}
