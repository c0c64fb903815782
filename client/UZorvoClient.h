#pragma once

#include "client/UAgentAddress.h"
#include "client/UDeliveryOutcome.h"
#include "client/UEndNews.h"
#include "client/UTransportLimits.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <stop_token>

class TTcpClient;
struct THostAddresses;
class TStopGrace;

// The print-agent client: a connection probe, the delivery of one file, and the text and test
// messages. Each call opens and closes its own connection and hands back how it ended.
class TZorvoClient {
public:
    TZorvoClient();
    ~TZorvoClient();
    TZorvoClient(const TZorvoClient&) = delete;
    TZorvoClient& operator=(const TZorvoClient&) = delete;

    TTransportLimits limits;
    // A stop request ends the call early as a failure.
    std::stop_token stopToken;
    // Told the content bytes handed to the socket so far and the content's size, as they go.
    std::function<void(qint64 sent, qint64 total)> progress;
    // When set, shared with other calls to the same agent: its host name is looked up once.
    std::shared_ptr<THostAddresses> hostAddresses;
    // When set, a stop lets a delivery whose message went out whole be confirmed until it ends.
    std::shared_ptr<const TStopGrace> stopGrace;

    // Whether a connection can be opened and closed; nothing is written.
    TDeliveryOutcome Probe(const TAgentAddress& agent);
    // The file as a file message, confirmed by the agent. FileGone, without a connection, when
    // there is no file; CannotOpen, without a connection, when it cannot be opened.
    TDeliveryOutcome Deliver(const TAgentAddress& agent, const QString& fileName,
                             const QString& printerName);
    // Deliver in two halves, so that deliveries can overlap. Begin writes the whole message and
    // shuts down the sending direction: a failure, or Delivered for a delivery under way, whose
    // confirmation Finish then awaits.
    TDeliveryOutcome Begin(const TAgentAddress& agent, const QString& fileName,
                           const QString& printerName);
    TDeliveryOutcome Finish();
    // The same, calling meanwhile now and then while it waits.
    TDeliveryOutcome Finish(const std::function<void()>& meanwhile);
    // While a delivery begun awaits its turn to be finished: notes, without waiting, whether the
    // agent has closed its side, and whether Finish would return at once.
    TEndNews LookForEnd();
    // The text message, or the test message, confirmed by the agent.
    TDeliveryOutcome SendText(const TAgentAddress& agent, const QString& text);
    TDeliveryOutcome SendTest(const TAgentAddress& agent);

    // The remote-host string's interface: "host:port", as FromRemoteHost reads it.

    // The failure of the last SendFile: empty after a success and when the file did not exist.
    QString lastError;
    // Whether a connection to "host:port" can be opened and closed. A port text that is not a
    // port raises.
    static bool IsOK(const QString& pRemoteHost);
    static bool IsOK(const QString& pRemoteHost, const TTransportLimits& limits,
                     std::stop_token stopToken = {});
    // Deliver: false with lastError on a transport failure, false with an empty lastError when
    // there is no file; a file that cannot be opened raises.
    bool SendFile(const QString& pRemoteHost, const QString& pFilename,
                  const QString& pPrinterName);

private:
    TDeliveryOutcome Begin(const TAgentAddress& agent, const QString& fileName,
                           const QString& printerName, bool shutNow);
    // A connection to the agent for one of the manual messages, run by write.
    TDeliveryOutcome SendMessage(const TAgentAddress& agent,
                                 const std::function<void(TTcpClient&)>& write);
    std::unique_ptr<TTcpClient> NewConnection() const;
    // The connection of a delivery begun and not yet finished.
    std::unique_ptr<TTcpClient> m_connection;
};
