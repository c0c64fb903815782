#pragma once

#include "client/UAgentAddress.h"
#include "client/UDeliveryOutcome.h"
#include "client/UEndNews.h"

#include <QString>

#include <functional>
#include <memory>

// How the folder monitor talks to the agent. The real client's side is in
// monitor/UZorvoDeliveryClient.h.

// A delivery whose message is out and whose confirmation by the agent is still to come.
// Dropped unfinished, it closes its connection unconfirmed.
class IPendingDelivery {
public:
    virtual ~IPendingDelivery() = default;
    // Awaits the confirmation within the transport's limits: the delivery's outcome.
    virtual TDeliveryOutcome Finish() = 0;
    // The same, calling meanwhile now and then while it waits.
    virtual TDeliveryOutcome FinishWhile(const std::function<void()>& /*meanwhile*/) {
        return Finish();
    }
    // Takes, without waiting, what the agent has said so far, while earlier deliveries are
    // awaited: whether it has closed its side, and whether Finish would return at once.
    virtual TEndNews LookAhead() { return TEndNews::Open; }
};

// A delivery begun: under way, or over at once with its outcome.
struct TDeliveryStart {
    // Null when the outcome is known at once.
    std::unique_ptr<IPendingDelivery> pending;
    TDeliveryOutcome outcome;
};

// The deliveries of one tick to one agent. Those begun one after another may await their
// confirmations at the same time.
class IDeliveryBatch {
public:
    virtual ~IDeliveryBatch() = default;
    virtual TDeliveryStart Begin(const QString& fileName, const QString& printerName) = 0;
};

// Talks to the agent; replaceable so that tests can act while a delivery is under way.
class IDeliveryClient {
public:
    virtual ~IDeliveryClient() = default;
    // Whether a connection can be opened and closed.
    virtual TDeliveryOutcome Probe(const TAgentAddress& agent) = 0;
    // One delivery, as TZorvoClient::Deliver makes it.
    virtual TDeliveryOutcome SendFile(const TAgentAddress& agent, const QString& fileName,
                                      const QString& printerName) = 0;
    // A batch for the deliveries of one tick. This one makes each delivery at once with
    // SendFile.
    virtual std::unique_ptr<IDeliveryBatch> NewBatch(const TAgentAddress& agent);
};
