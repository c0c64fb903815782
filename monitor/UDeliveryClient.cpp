/*
 * Gives clients that don't override NewBatch a batch whose Begin completes the delivery through
 * SendFile, so its outcome returns at once with nothing pending.
 */
#include "monitor/UDeliveryClient.h"

namespace {

// Each delivery made at once through the client's SendFile.
class SendFileBatch : public IDeliveryBatch {
public:
    SendFileBatch(IDeliveryClient& client, const TAgentAddress& agent)
        : m_client(client), m_agent(agent) {}

    TDeliveryStart Begin(const QString& fileName, const QString& printerName) override {
        return {nullptr, m_client.SendFile(m_agent, fileName, printerName)};
    }

private:
    // Held by reference, while the agent is copied: the client must outlive the batch.
    IDeliveryClient& m_client;
    const TAgentAddress m_agent;
};

} // namespace

std::unique_ptr<IDeliveryBatch> IDeliveryClient::NewBatch(const TAgentAddress& agent) {
    return std::make_unique<SendFileBatch>(*this, agent);
}
