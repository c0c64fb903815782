/*
 * Gives the monitor its deliveries by wrapping TZorvoClient behind the IDeliveryClient interfaces.
 * Probes and single sends use a fresh client for each call and block until it answers. A batch
 * splits a delivery in two: Begin sends the message, and the returned pending object, which owns
 * the client, collects the confirmation later. Deliveries of one batch share an address lookup and
 * a stop grace; the limits and stop token are copied down from the factory's arguments.
 */
#include "monitor/UZorvoDeliveryClient.h"

#include "client/UTcpClient.h"
#include "client/UZorvoClient.h"

namespace {

// A delivery of the real client: its connection, shut down for sending, awaiting the agent.
class ZorvoPending : public IPendingDelivery {
public:
    explicit ZorvoPending(std::unique_ptr<TZorvoClient> client) : m_client(std::move(client)) {}

    TDeliveryOutcome Finish() override { return m_client->Finish(); }
    TDeliveryOutcome FinishWhile(const std::function<void()>& meanwhile) override {
        return m_client->Finish(meanwhile);
    }
    TEndNews LookAhead() override { return m_client->LookForEnd(); }

private:
    std::unique_ptr<TZorvoClient> m_client;
};

// The real client's deliveries of one tick: they share the agent's address, looked up once, and
// each message leaves while the earlier ones await their confirmations.
class ZorvoBatch : public IDeliveryBatch {
public:
    ZorvoBatch(const TAgentAddress& agent, const TTransportLimits& limits,
               const std::stop_token& stopToken)
        : m_agent(agent), m_limits(limits), m_stopToken(stopToken) {}

    // Each message needs a client of its own, since several deliveries are outstanding at once. A
    // failed start gives a null pending object and the outcome that explains it, and the client is
    // destroyed on return; a good start gives the pending object with a default outcome. Callers
    // must test the pointer before finishing.
    TDeliveryStart Begin(const QString& fileName, const QString& printerName) override {
        auto client = std::make_unique<TZorvoClient>();
        client->limits = m_limits;
        client->stopToken = m_stopToken;
        // The shared objects are handed over before Begin runs, so that the connection it makes
        // already uses them.
        client->hostAddresses = m_addresses;
        client->stopGrace = m_stopGrace;
        TDeliveryOutcome begun = client->Begin(m_agent, fileName, printerName);
        if (!begun.delivered())
            return {nullptr, std::move(begun)};
        return {std::make_unique<ZorvoPending>(std::move(client)), {}};
    }

private:
    const TAgentAddress m_agent;
    const TTransportLimits m_limits;
    const std::stop_token m_stopToken;
    // Held by shared_ptr because pending deliveries keep their clients, and these may outlive the
    // batch.
    const std::shared_ptr<THostAddresses> m_addresses = std::make_shared<THostAddresses>();
    // Messages already out when a stop comes may still be confirmed, all within one grace.
    const std::shared_ptr<const TStopGrace> m_stopGrace =
        std::make_shared<TStopGrace>(m_stopToken, m_limits.stopGrace);
};

class ZorvoDeliveryClient : public IDeliveryClient {
public:
    ZorvoDeliveryClient(const TTransportLimits& limits, std::stop_token stopToken)
        : m_limits(limits), m_stopToken(std::move(stopToken)) {}

    TDeliveryOutcome Probe(const TAgentAddress& agent) override {
        TZorvoClient client;
        Configure(client);
        return client.Probe(agent);
    }

    TDeliveryOutcome SendFile(const TAgentAddress& agent, const QString& fileName,
                              const QString& printerName) override {
        TZorvoClient client;
        Configure(client);
        return client.Deliver(agent, fileName, printerName);
    }

    std::unique_ptr<IDeliveryBatch> NewBatch(const TAgentAddress& agent) override {
        return std::make_unique<ZorvoBatch>(agent, m_limits, m_stopToken);
    }

private:
    // Single calls set just the limits and the stop token; the shared lookup and grace belong to
    // batches.
    void Configure(TZorvoClient& client) const {
        client.limits = m_limits;
        client.stopToken = m_stopToken;
    }

    TTransportLimits m_limits;
    std::stop_token m_stopToken;
};

} // namespace

std::unique_ptr<IDeliveryClient> NewZorvoDeliveryClient(const TTransportLimits& limits,
                                                        std::stop_token stopToken) {
    return std::make_unique<ZorvoDeliveryClient>(limits, std::move(stopToken));
}
