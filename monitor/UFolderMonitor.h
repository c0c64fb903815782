#pragma once

#include "client/UTransportLimits.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <stop_token>

// What the monitor reads from the window at each tick: the controls as they stand.
struct TMonitorSettings {
    QString monitoredFolder;     // eMonitoredFolder as typed
    QString monitoredExtensions; // eMonitoredExtensions as typed
    QString serverHost;          // eServerHost
    QString serverPort;          // eServerPort
    bool serverOK = false;
};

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
    // Awaits the confirmation within the transport's limits: the delivery's result, as SendFile
    // gives it. Raises nothing.
    virtual bool Finish(QString& lastError) = 0;
};

// The deliveries of one tick to one agent. Those begun one after another may await their
// confirmations at the same time.
class IDeliveryBatch {
public:
    virtual ~IDeliveryBatch() = default;
    // Starts a delivery. Null when its result is known at once (in sent and lastError, as
    // SendFile gives them); otherwise the delivery under way. Raises as SendFile does.
    virtual std::unique_ptr<IPendingDelivery>
    Begin(const QString& fileName, const QString& printerName, bool& sent, QString& lastError) = 0;
};

struct TFileStamp;

// Whether a found file is finished and may be sent now; one that is not waits for a later tick.
class IFileReadiness {
public:
    virtual ~IFileReadiness() = default;
    // A scan has found the tree afresh; the files of this tick follow.
    virtual void ScanStarts() {}
    virtual bool Ready(const QString& path, const TFileStamp& stamp) = 0;
};

// Talks to the agent; replaceable so that tests can act while a delivery is under way.
class IDeliveryClient {
public:
    virtual ~IDeliveryClient() = default;
    // The probe: whether a connection can be opened and closed. A port text that is not a port
    // raises.
    virtual bool IsOK(const QString& remoteHost) = 0;
    // The probe with the message of its failure in lastError, where one is known (by default
    // none: IsOK's answer alone).
    virtual bool Probe(const QString& remoteHost, QString& lastError);
    // False with the failure's message in lastError (empty when the file was gone); raises when
    // the file cannot be opened.
    virtual bool SendFile(const QString& remoteHost, const QString& fileName,
                          const QString& printerName, QString& lastError) = 0;
    // A batch for the deliveries of one tick. This one makes each delivery at once with
    // SendFile.
    virtual std::unique_ptr<IDeliveryBatch> NewBatch(const QString& remoteHost);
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
    void Tick(const TMonitorSettings& settings);

    // Whether the agent at host:port answers, as the tick probes it: an address that cannot work
    // is not tried, and a host that is not found is named in the log once per outage.
    bool Probe(const QString& host, const QString& port);

    // How many deliveries of a tick may be under way at once: each one's message goes out while
    // the earlier ones await their confirmations.
    static constexpr int kDeliveriesInFlight = 8;

    // Without one every file found is sent at once. Not owned; it must outlive the monitor's use.
    void SetReadiness(IFileReadiness* readiness);

    // The program's own files (its settings and its log): never sent nor removed, also not as a
    // companion, whatever name or link leads to them.
    void SetProtectedFiles(const QStringList& paths);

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
