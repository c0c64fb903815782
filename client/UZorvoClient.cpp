/*
 * Runs each exchange with the print agent over a new TTcpClient and turns the exceptions it raises
 * into outcomes. Probe, SendText and SendTest pass through SendMessage, which connects, writes and
 * awaits the close in one call. A file delivery has two halves: Begin sends the message and parks
 * the connection in m_connection, and Finish takes it out and awaits the confirmation. IsOK and
 * SendFile put a "host:port" interface on top.
 */
#include "client/UZorvoClient.h"

#include "client/UMessages.h"
#include "client/UTcpClient.h"
#include "platform/UPathRules.h"

#include <QDir>

#include <exception>

namespace {

// What a failed call raised, as its outcome: the client's own failures carry theirs.
TDeliveryOutcome OutcomeOf(const std::exception& failure) {
    // The pointer form of the cast yields null for a foreign exception instead of throwing, which
    // leads to the general Failed outcome below.
    if (const auto* own = dynamic_cast<const EDeliveryFailed*>(&failure))
        return own->outcome();
    return TDeliveryOutcome::Raised(TDeliveryOutcome::Kind::Failed, failure);
}

} // namespace

TZorvoClient::TZorvoClient() = default;

TZorvoClient::~TZorvoClient() = default;

// The limits are copied, so changing them later leaves a connection already begun as it was; the
// address cache and the grace are shared through their pointers.
std::unique_ptr<TTcpClient> TZorvoClient::NewConnection() const {
    auto client = std::make_unique<TTcpClient>();
    client->limits = limits;
    client->stopToken = stopToken;
    client->hostAddresses = hostAddresses;
    client->stopGrace = stopGrace;
    return client;
}

TDeliveryOutcome TZorvoClient::Probe(const TAgentAddress& agent) {
    return SendMessage(agent, nullptr);
}

TDeliveryOutcome TZorvoClient::SendText(const TAgentAddress& agent, const QString& text) {
    // Capturing text by reference holds because SendMessage runs the function before it returns.
    return SendMessage(agent,
                       [&text](TTcpClient& client) { Messages::WriteTextMessage(client, text); });
}

TDeliveryOutcome TZorvoClient::SendTest(const TAgentAddress& agent) {
    return SendMessage(agent, [](TTcpClient& client) { Messages::WriteTestMessage(client); });
}

TDeliveryOutcome TZorvoClient::SendMessage(const TAgentAddress& agent,
                                           const std::function<void(TTcpClient&)>& write) {
    if (agent.PortFailure())
        return *agent.PortFailure();
    const std::unique_ptr<TTcpClient> client = NewConnection();
    client->host = agent.Host();
    client->port = agent.ConnectionPort();
    try {
        client->Connect();
        if (write)
            write(*client);
        // Kept inside the try: a reset during the closing handshake raises, and the message then
        // counts as failed although it was written.
        client->Disconnect();
    } catch (const std::exception& e) {
        return OutcomeOf(e);
    }
    return TDeliveryOutcome::Success();
}

TDeliveryOutcome TZorvoClient::Deliver(const TAgentAddress& agent, const QString& fileName,
                                       const QString& printerName) {
    // Without shutNow the sending direction stays open until Finish, whose Disconnect shuts it
    // down itself.
    const TDeliveryOutcome begun = Begin(agent, fileName, printerName, false);
    return begun.delivered() ? Finish() : begun;
}

TDeliveryOutcome TZorvoClient::Begin(const TAgentAddress& agent, const QString& fileName,
                                     const QString& printerName) {
    return Begin(agent, fileName, printerName, true);
}

TDeliveryOutcome TZorvoClient::Begin(const TAgentAddress& agent, const QString& fileName,
                                     const QString& printerName, bool shutNow) {
    // Drops a delivery begun but never finished, so its confirmation is lost; should this Begin
    // fail, a following Finish reports Unconnected rather than the older delivery's result.
    m_connection.reset();
    // Opened before connecting, so a file that cannot be read never costs a connection.
    std::unique_ptr<TFileToSend> file;
    try {
        file = TFileToSend::OpenIfExists(fileName);
    } catch (const std::exception& e) {
        return TDeliveryOutcome::Raised(TDeliveryOutcome::Kind::CannotOpen, e);
    }
    if (!file)
        return TDeliveryOutcome::Gone();
    // Checked after the file, so a missing file with a bad port is reported as gone.
    if (agent.PortFailure())
        return *agent.PortFailure();
    auto client = NewConnection();
    try {
        client->host = agent.Host();
        client->port = agent.ConnectionPort();
        // Qt's own paths use "/" on Windows too (a file dialog's, a folder's entries).
        const QString name = FileNamePart(QDir::toNativeSeparators(fileName), NativePathStyle());
        // A small file is read before connecting: its message then follows the connection at
        // once, and a file that cannot be read whole costs no connection.
        const QByteArray message = Messages::SmallFileMessage(*file, name, printerName);
        // A null message, as opposed to an empty one, selects the streaming path, where progress
        // is told as the content goes; the other path reports once, with the full size.
        if (!message.isNull()) {
            client->ConnectAndWrite(message);
            if (progress)
                progress(file->SizeAtOpen(), file->SizeAtOpen());
        } else {
            client->Connect();
            Messages::WriteFileMessage(*client, *file, name, printerName, progress);
        }
        if (shutNow)
            client->ShutdownSend();
    } catch (const std::exception& e) {
        TDeliveryOutcome outcome = OutcomeOf(e);
        // Lets the caller tell a failure to connect from one that came after the agent was
        // reached.
        outcome.connected = client->WasConnected();
        return outcome;
    }
    // Reached only once the whole message was handed over; Success here means under way, not yet
    // confirmed.
    m_connection = std::move(client);
    return TDeliveryOutcome::Success();
}

TDeliveryOutcome TZorvoClient::Finish() {
    return Finish(nullptr);
}

TDeliveryOutcome TZorvoClient::Finish(const std::function<void()>& meanwhile) {
    // Moved out before waiting, so m_connection is empty however the wait ends, and a second
    // Finish gets Unconnected.
    const std::unique_ptr<TTcpClient> connection = std::move(m_connection);
    if (!connection)
        return TDeliveryOutcome::Unconnected();
    try {
        connection->Disconnect(meanwhile);
    } catch (const std::exception& e) {
        TDeliveryOutcome outcome = OutcomeOf(e);
        // A parked connection was made in Begin, so this holds whatever the failure itself says.
        outcome.connected = true;
        return outcome;
    }
    return TDeliveryOutcome::Success();
}

TEndNews TZorvoClient::LookForEnd() {
    // With nothing parked, Finish would return at once, hence Ready.
    return m_connection ? m_connection->LookForEnd() : TEndNews::Ready;
}

bool TZorvoClient::IsOK(const QString& pRemoteHost) {
    return IsOK(pRemoteHost, TTransportLimits{});
}

bool TZorvoClient::IsOK(const QString& pRemoteHost, const TTransportLimits& limits,
                        std::stop_token stopToken) {
    const TAgentAddress agent = TAgentAddress::FromRemoteHost(pRemoteHost);
    // A port text that is no port raises, as it always has.
    PortFromText(agent.PortText());
    TZorvoClient client;
    client.limits = limits;
    client.stopToken = std::move(stopToken);
    return client.Probe(agent).delivered();
}

bool TZorvoClient::SendFile(const QString& pRemoteHost, const QString& pFilename,
                            const QString& pPrinterName) {
    lastError.clear();
    const TDeliveryOutcome outcome =
        Deliver(TAgentAddress::FromRemoteHost(pRemoteHost), pFilename, pPrinterName);
    if (outcome.kind == TDeliveryOutcome::Kind::CannotOpen)
        throw EFileError(outcome.message);
    // Not reached when CannotOpen raises, which leaves lastError empty from the clear above.
    lastError = outcome.message;
    return outcome.delivered();
}
