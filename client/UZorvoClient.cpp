#include "client/UZorvoClient.h"

#include "client/UMessages.h"
#include "client/UTcpClient.h"
#include "platform/UPathRules.h"
#include "util/UString.h"

#include <exception>

namespace {

QString HostOf(const QString& remoteHost) {
    return TString::GetValueFromSplit(remoteHost, QStringLiteral(":"), 1);
}

QString PortTextOf(const QString& remoteHost) {
    return TString::GetValueFromSplit(remoteHost, QStringLiteral(":"), 2);
}

} // namespace

bool TZorvoClient::IsOK(const QString& pRemoteHost) {
    return IsOK(pRemoteHost, TTransportLimits{});
}

bool TZorvoClient::IsOK(const QString& pRemoteHost, const TTransportLimits& limits,
                        std::stop_token stopToken) {
    TTcpClient client;
    client.limits = limits;
    client.stopToken = std::move(stopToken);
    client.host = HostOf(pRemoteHost);
    client.port = PortFromText(PortTextOf(pRemoteHost));
    try {
        client.Connect();
        client.Disconnect();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TZorvoClient::SendFile(const QString& pRemoteHost, const QString& pFilename,
                            const QString& pPrinterName) {
    lastError.clear();
    const QString host = HostOf(pRemoteHost);
    const QString portText = PortTextOf(pRemoteHost);
    // Opened before connecting, so a file that cannot be read never costs a connection. No file
    // there is a quiet false.
    const auto file = TFileToSend::OpenIfExists(pFilename);
    if (!file)
        return false;
    TTcpClient client;
    client.limits = limits;
    client.stopToken = stopToken;
    try {
        client.host = host;
        client.port = PortFromText(portText);
        client.Connect();
        Messages::WriteFileMessage(client, *file, FileNamePart(pFilename, NativePathStyle()),
                                   pPrinterName, progress);
        client.Disconnect();
        return true;
    } catch (const std::exception& e) {
        lastError = QString::fromUtf8(e.what());
        return false;
    }
}
