#pragma once

#include "client/UAgentAddress.h"
#include "client/UDeliveryOutcome.h"
#include "client/UTransportLimits.h"
#include "monitor/UDeliveryClient.h"
#include "monitor/UDeliveryRun.h"
#include "monitor/UFileReadiness.h"
#include "monitor/UFileRemover.h"
#include "monitor/UMonitorReporter.h"
#include "monitor/UMonitorSettings.h"
#include "monitor/UQueueSnapshot.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stop_token>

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
    static constexpr int kDeliveriesInFlight = TDeliveryRun::kDeliveriesInFlight;
    // How many may await their confirmations in all.
    static constexpr int kDeliveriesAwaited = TDeliveryRun::kDeliveriesAwaited;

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

    // Where the jobs that failed, and the agent's breaker, are kept across runs (a file beside
    // the log); reads what is there. Empty: kept for this run only.
    void SetHeldStore(const QString& path);
    // Every held job, and the trial of an agent that broke every job, is tried at the next tick.
    void RetryHeldNow();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    struct TAddressNotes;
    std::unique_ptr<TAddressNotes> m_notes;
};
