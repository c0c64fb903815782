#pragma once

#include "client/UAgentAddress.h"
#include "monitor/UClaim.h"
#include "monitor/UDeliveryClient.h"
#include "monitor/UFolderScan.h"
#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <stop_token>

class IFileReadiness;
class IFileRemover;
class THeldJobs;
class IMonitorReporter;
class TProtectedFiles;
class TQueueBook;

// What the deliveries keep from one tick to the next.
struct TDeliveryMemory {
    // Delivered files that could not be removed, as they were when sent: never sent again
    // while unchanged.
    QHash<QString, TFileStamp> deliveredButKept;
    // Files already named in the log because the wire cannot carry their name.
    QHash<QString, TFileStamp> unsendableNames;
    // Files already reported because they could not be opened; tried again at every tick.
    QHash<QString, TFileStamp> unopenable;
    // Printers already named because the wire changes their name, and whether a file name has
    // been: each once per run of the program.
    QSet<QString> lossyPrinters;
    bool lossyNameNamed = false;

    // This run's claims, kept across ticks: the files it put aside, the removals it owes, the
    // lease that tells other programs on the tree that it lives.
    std::unique_ptr<TClaims> claims = std::make_unique<TClaims>();

    // Whether nothing waits for the file while it stays as it is: delivered already, or never
    // to be sent while unchanged.
    bool WaitsNot(const QString& filePath) const;
    // Bookkeeping for files that are no longer there would only grow. A delivered file that a
    // scan does not find because its folder is away (a share gone for a while) is remembered
    // until the folder is back: it is not sent again then, but removed.
    void Forget(const QList<TFoundFile>& found, IFileRemover* remover = nullptr);
    // The monitored folder is away: what was delivered and kept is to be removed once it is back.
    void FolderAway();

private:
    // Delivered files that a scan could not see because their folder was away.
    QSet<QString> m_keptWhileAway;
};

// What a tick's deliveries work with. Everything outlives the run.
struct TDeliveryParts {
    IMonitorReporter& reporter;
    IFileRemover& remover;
    TQueueBook& queue;
    TDeliveryMemory& memory;
    // Identified by the run as it starts.
    TProtectedFiles& protectedFiles;
    // None: every file found is sent at once.
    IFileReadiness* readiness = nullptr;
    PathStyle style = NativePathStyle();
    // The jobs that failed and the agent's breaker, kept across ticks; none: kept for this run.
    THeldJobs* held = nullptr;
};

// The deliveries of one tick to one agent, in scan order: each file is claimed and its message
// goes out while the earlier ones await their confirmations; a connection the agent broke is
// tried again a few times, then its job is held for a later try while the others go on; each
// outcome is concluded in scan order (the log, the queue, the removal of the file and its
// companion, the box for an agent that cannot be reached).
class TDeliveryRun {
public:
    // How many deliveries the agent may hold at once, unanswered.
    static constexpr int kDeliveriesInFlight = 8;
    // How many may await their confirmations in all. Those the agent has answered hold nothing
    // of it; where only a quiet half second after its close confirms a delivery, they are many.
    static constexpr int kDeliveriesAwaited = 64;
    // How many times a tick sends a file whose connection the agent broke (a reset, a close
    // before reading it) before the job is held; a held job gets one attempt at each later try.
    static constexpr int kAttempts = 3;

    TDeliveryRun(const TDeliveryParts& parts, const TAgentAddress& agent,
                 std::unique_ptr<IDeliveryBatch> batch, const std::stop_token& stop);
    ~TDeliveryRun();
    TDeliveryRun(const TDeliveryRun&) = delete;
    TDeliveryRun& operator=(const TDeliveryRun&) = delete;

    // Delivers found, in its order. monitoredFolder names the printers; extensions are the
    // monitored ones. Returns false when the agent turned out unreachable: the other files
    // wait. A trial (the agent's breaker is open) sends one job alone first: only if it goes
    // through do the others follow.
    bool SendFiles(const QList<TFoundFile>& found, const QString& monitoredFolder,
                   const QStringList& extensions, bool trial = false);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
