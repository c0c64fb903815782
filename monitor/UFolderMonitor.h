#pragma once

#include "client/UAgentAddress.h"
#include "client/UDeliveryOutcome.h"
#include "client/UEndNews.h"
#include "client/UTransportLimits.h"
#include "monitor/UMonitorSettings.h"
#include "monitor/UQueueSnapshot.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stop_token>

// Where the monitor reports what happened; the worker implements it, tests replace it. Nothing
// here may wait for the user.
class IMonitorReporter {
public:
    virtual ~IMonitorReporter() = default;
    // A time-stamped line in the log view.
    virtual void DoLog(const QString& text) = 0;
    // Asks for an error box; returns at once.
    virtual void ShowSendError(const QString& text) = 0;
    // The agent was found reachable again, or unreachable.
    virtual void ServerStateChanged(bool online) = 0;
    // The queue (TFolderMonitor::Queue) changed; pending: its files not yet delivered. Called
    // often during a tick, so it must be cheap.
    virtual void QueueChanged(int /*pending*/) {}
};

// Removes files; replaceable so that a failed removal can be tested even as root.
class IFileRemover {
public:
    virtual ~IFileRemover() = default;
    virtual bool Remove(const QString& path) = 0;
};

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

struct TFileStamp;
struct TFileId;

// Whether a found file is finished and may be sent now; one that is not waits for a later tick.
class IFileReadiness {
public:
    virtual ~IFileReadiness() = default;
    // A scan has found the tree afresh; the files of this tick follow.
    virtual void ScanStarts() {}
    // id: which file the path leads to, where the system says.
    virtual bool Ready(const QString& path, const TFileStamp& stamp, const TFileId& id) = 0;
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

// The folder monitor's work for one tick, without the timer: probe an agent found offline, scan
// the monitored tree and deliver what it finds. The caller runs one tick at a time.
class TFolderMonitor {
public:
    explicit TFolderMonitor(IMonitorReporter& reporter,
                            std::unique_ptr<IFileRemover> remover = nullptr,
                            std::shared_ptr<IDeliveryClient> client = nullptr);
    ~TFolderMonitor();

    // A stop request ends the tick before the next file and silences what a stopped delivery
    // reports.
    std::stop_token stopToken;

    // When settings.serverOK is false, probes first; reports a change of the agent's state
    // through the reporter. Offline, the scan runs but sends nothing. An address that cannot
    // work (no host, a port that is no port, IPv6) is never probed or sent to: automatic
    // sending stops, and the log says why once, until the address changes.
    void Tick(const TTickSettings& settings);

    // Whether the agent answers, as the tick probes it: an address that cannot work is not
    // tried, and a host that is not found is named in the log once per outage.
    bool Probe(const TAgentAddress& agent);

    // How many deliveries of a tick the agent may hold at once, unanswered: each one's message
    // goes out while the earlier ones await their confirmations.
    static constexpr int kDeliveriesInFlight = 8;
    // How many may await their confirmations in all. Those the agent has answered hold nothing
    // of it; where only a quiet half second after its close confirms a delivery, they are many.
    static constexpr int kDeliveriesAwaited = 64;

    // Without one every file found is sent at once. Not owned; it must outlive the monitor's use.
    void SetReadiness(IFileReadiness* readiness);

    // The program's own files (its settings and its log): never sent nor removed, also not as a
    // companion, whatever name or link leads to them.
    void SetProtectedFiles(const QStringList& paths);

    // What waits to be sent, per printer folder, as of the last scan and the deliveries since:
    // counted from the tick's own scan, updated as files are sent and confirmed.
    const TQueueSnapshot& Queue() const;

    // The folders that the last tick's scan listed, root first; empty when it scanned nothing.
    const QStringList& ScannedFolders() const;

    // The client used when none is given: a TZorvoClient per call, with these limits and stop
    // token; its batches overlap deliveries.
    static void DefaultClient(std::unique_ptr<IDeliveryClient>& client,
                              const TTransportLimits& limits = {}, std::stop_token stopToken = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    struct TAddressNotes;
    std::unique_ptr<TAddressNotes> m_notes;
};
