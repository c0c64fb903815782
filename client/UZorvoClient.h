#pragma once

#include "client/UTransportLimits.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <stop_token>

// The print-agent client: a connection probe and the delivery of one file. Each call opens and
// closes its own connection.
class TZorvoClient {
public:
    // The failure of the last SendFile: empty after a success and when the file did not exist.
    QString lastError;
    TTransportLimits limits;
    // A stop request ends the delivery early as a failure.
    std::stop_token stopToken;
    // Told the content bytes handed to the socket so far and the content's size, as they go.
    std::function<void(qint64 sent, qint64 total)> progress;

    // Whether a connection to "host:port" can be opened and closed; nothing is written. A port
    // text that is not a port raises.
    static bool IsOK(const QString& pRemoteHost);
    static bool IsOK(const QString& pRemoteHost, const TTransportLimits& limits,
                     std::stop_token stopToken = {});

    // Sends the file as a file message. False with lastError on a transport failure, false with
    // an empty lastError when there is no file; a file that cannot be opened raises.
    bool SendFile(const QString& pRemoteHost, const QString& pFilename,
                  const QString& pPrinterName);
};
