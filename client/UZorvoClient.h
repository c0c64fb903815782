#pragma once

#include "client/UTransportLimits.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <stop_token>

class TTcpClient;
struct THostAddresses;

// What the deliveries of one batch to one agent share, so that its remote-host string is taken
// apart once and its host name looked up once. For one thread at a time.
struct TRemoteHostCache {
    QString remoteHost;
    QString host;
    QString portText;
    bool split = false;
    std::shared_ptr<THostAddresses> addresses;
};

// The print-agent client: a connection probe and the delivery of one file. Each call opens and
// closes its own connection.
class TZorvoClient {
public:
    TZorvoClient();
    ~TZorvoClient();
    TZorvoClient(const TZorvoClient&) = delete;
    TZorvoClient& operator=(const TZorvoClient&) = delete;

    // The failure of the last SendFile: empty after a success and when the file did not exist.
    QString lastError;
    TTransportLimits limits;
    // A stop request ends the delivery early as a failure.
    std::stop_token stopToken;
    // Told the content bytes handed to the socket so far and the content's size, as they go.
    std::function<void(qint64 sent, qint64 total)> progress;
    // When set, shared with other deliveries to the same agent.
    std::shared_ptr<TRemoteHostCache> remoteHostCache;

    // Whether a connection to "host:port" can be opened and closed; nothing is written. A port
    // text that is not a port raises. When failure is given, it gets the message of a failed
    // connection.
    static bool IsOK(const QString& pRemoteHost);
    static bool IsOK(const QString& pRemoteHost, const TTransportLimits& limits,
                     std::stop_token stopToken = {}, QString* failure = nullptr);

    // Sends the file as a file message. False with lastError on a transport failure, false with
    // an empty lastError when there is no file; a file that cannot be opened raises.
    bool SendFile(const QString& pRemoteHost, const QString& pFilename,
                  const QString& pPrinterName);

    // SendFile in two halves, so that deliveries can overlap. BeginSendFile writes the whole
    // message and shuts down the sending direction; false (and a raised error) as SendFile.
    // FinishSendFile then awaits the agent's confirmation: SendFile's result.
    bool BeginSendFile(const QString& pRemoteHost, const QString& pFilename,
                       const QString& pPrinterName);
    bool FinishSendFile();

private:
    bool Begin(const QString& pRemoteHost, const QString& pFilename, const QString& pPrinterName,
               bool shutNow);
    // The connection of a delivery begun and not yet finished.
    std::unique_ptr<TTcpClient> m_connection;
};
