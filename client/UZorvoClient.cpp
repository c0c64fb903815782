#include "client/UZorvoClient.h"

#include "client/UMessages.h"
#include "client/UTcpClient.h"
#include "platform/UPathRules.h"
#include "util/UString.h"

#include <QDir>

#include <exception>

namespace {

QString HostOf(const QString& remoteHost) {
    return TString::GetValueFromSplit(remoteHost, QStringLiteral(":"), 1);
}

QString PortTextOf(const QString& remoteHost) {
    return TString::GetValueFromSplit(remoteHost, QStringLiteral(":"), 2);
}

} // namespace

TZorvoClient::TZorvoClient() = default;

TZorvoClient::~TZorvoClient() = default;

bool TZorvoClient::IsOK(const QString& pRemoteHost) {
    return IsOK(pRemoteHost, TTransportLimits{});
}

bool TZorvoClient::IsOK(const QString& pRemoteHost, const TTransportLimits& limits,
                        std::stop_token stopToken, QString* failure) {
    TTcpClient client;
    client.limits = limits;
    client.stopToken = std::move(stopToken);
    client.host = HostOf(pRemoteHost);
    client.port = PortFromText(PortTextOf(pRemoteHost));
    try {
        client.Connect();
        client.Disconnect();
        return true;
    } catch (const std::exception& e) {
        if (failure)
            *failure = QString::fromUtf8(e.what());
        return false;
    }
}

bool TZorvoClient::SendFile(const QString& pRemoteHost, const QString& pFilename,
                            const QString& pPrinterName) {
    return Begin(pRemoteHost, pFilename, pPrinterName, false) && FinishSendFile();
}

bool TZorvoClient::BeginSendFile(const QString& pRemoteHost, const QString& pFilename,
                                 const QString& pPrinterName) {
    return Begin(pRemoteHost, pFilename, pPrinterName, true);
}

bool TZorvoClient::Begin(const QString& pRemoteHost, const QString& pFilename,
                         const QString& pPrinterName, bool shutNow) {
    lastError.clear();
    m_connection.reset();
    TRemoteHostCache* const cache = remoteHostCache.get();
    if (cache && (!cache->split || cache->remoteHost != pRemoteHost)) {
        *cache = {pRemoteHost, HostOf(pRemoteHost), PortTextOf(pRemoteHost), true,
                  std::make_shared<THostAddresses>()};
    }
    const QString host = cache ? cache->host : HostOf(pRemoteHost);
    const QString portText = cache ? cache->portText : PortTextOf(pRemoteHost);
    // Opened before connecting, so a file that cannot be read never costs a connection. No file
    // there is a quiet false.
    const auto file = TFileToSend::OpenIfExists(pFilename);
    if (!file)
        return false;
    auto client = std::make_unique<TTcpClient>();
    client->limits = limits;
    client->stopToken = stopToken;
    if (cache)
        client->hostAddresses = cache->addresses;
    try {
        client->host = host;
        client->port = PortFromText(portText);
        // Qt's own paths use "/" on Windows too (a file dialog's, a folder's entries).
        const QString name = FileNamePart(QDir::toNativeSeparators(pFilename), NativePathStyle());
        // A small file is read before connecting: its message then follows the connection at
        // once, and a file that cannot be read whole costs no connection.
        const QByteArray message = Messages::SmallFileMessage(*file, name, pPrinterName);
        if (!message.isNull()) {
            client->ConnectAndWrite(message);
            if (progress)
                progress(file->SizeAtOpen(), file->SizeAtOpen());
        } else {
            client->Connect();
            Messages::WriteFileMessage(*client, *file, name, pPrinterName, progress);
        }
        if (shutNow)
            client->ShutdownSend();
    } catch (const std::exception& e) {
        lastError = QString::fromUtf8(e.what());
        return false;
    }
    m_connection = std::move(client);
    return true;
}

bool TZorvoClient::FinishSendFile() {
    const std::unique_ptr<TTcpClient> connection = std::move(m_connection);
    if (!connection)
        return false;
    try {
        connection->Disconnect();
        return true;
    } catch (const std::exception& e) {
        lastError = QString::fromUtf8(e.what());
        return false;
    }
}
