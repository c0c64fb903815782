#include "monitor/UFolderMonitor.h"

#include "client/UAgentAddress.h"
#include "monitor/UClaim.h"
#include "monitor/UDeliveryRun.h"
#include "monitor/UFolderScan.h"
#include "monitor/UHeldJobs.h"
#include "monitor/UProtectedFiles.h"
#include "monitor/UQueueBook.h"
#include "monitor/UZorvoDeliveryClient.h"
#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"
#include "util/UTextLines.h"

#include <QSet>

#include <optional>

struct TFolderMonitor::Impl {
    Impl(IMonitorReporter& r, std::unique_ptr<IFileRemover> fr, std::shared_ptr<IDeliveryClient> c)
        : reporter(r), remover(std::move(fr)), client(std::move(c)), queue(r, style) {}

    IMonitorReporter& reporter;
    std::unique_ptr<IFileRemover> remover;
    std::shared_ptr<IDeliveryClient> client;
    const PathStyle style = NativePathStyle();
    TDeliveryMemory deliveries;
    // Scan notices named in the log view: each once, for as long as the scans keep reporting it.
    QSet<QString> namedNotices;
    IFileReadiness* readiness = nullptr;
    // The monitored folder named as missing, until it is there again.
    std::optional<QString> missingFolder;
    QStringList scannedFolders;
    TProtectedFiles protectedFiles{style};
    TQueueBook queue;
    THeldJobs held;
    bool heldStoreFailed = false;

    void NameNotices(const QList<TWalkNotice>& notices) {
        QSet<QString> current;
        for (const TWalkNotice& notice : notices) {
            const QString text = NoticeLogText(notice);
            if (!namedNotices.contains(text))
                reporter.DoLog(text);
            current.insert(text);
        }
        namedNotices = std::move(current);
    }

    void CountQueue(const QList<TFoundFile>& found) {
        queue.Count(found, [this](const QString& path) { return deliveries.WaitsNot(path); });
    }

    // Returns false when the agent turned out unreachable: the other files wait.
    bool SendFiles(const QList<TFoundFile>& found, const QString& monitoredFolder,
                   const QStringList& extensions, const TAgentAddress& agent,
                   const std::stop_token& stop, bool trial) {
        TDeliveryRun run(
            {reporter, *remover, queue, deliveries, protectedFiles, readiness, style, &held}, agent,
            client->NewBatch(agent), stop);
        const bool online = run.SendFiles(found, monitoredFolder, extensions, trial);
        ShowHeld();
        return online;
    }

    // The held jobs as the queue shows them, and kept for the next run.
    void ShowHeld() {
        queue.SetHeld(held.Snapshot());
        const QString failure = held.Save();
        // Said once until it could be written again: the waits then last only this run.
        if (failure.isEmpty()) {
            heldStoreFailed = false;
        } else if (!heldStoreFailed) {
            heldStoreFailed = true;
            reporter.DoLog(QStringLiteral("Não foi possível gravar os arquivos retidos em %1: %2")
                               .arg(held.Store(), OnOneLine(failure)));
        }
    }
};

// The agent's address as the tick takes it: one that cannot work is named once, until it changes
// or has worked in between; the outage that a probe found is named once as well.
struct TFolderMonitor::TAddressNotes {
    std::optional<TAgentAddress> unusable;
    std::optional<TAgentAddress> offline;

    // False for an address that cannot work.
    bool Usable(const TAgentAddress& address, IMonitorReporter& reporter) {
        const QString problem = address.Problem();
        if (problem.isEmpty()) {
            unusable.reset();
            return true;
        }
        if (unusable != address) {
            unusable = address;
            reporter.DoLog(QStringLiteral("Envio automático parado: %1. Corrija o host e a porta "
                                          "do agente.")
                               .arg(problem));
        }
        return false;
    }

    // A failed probe whose cause lies with the address says so, once per outage.
    void ProbeFailed(const TAgentAddress& address, const TDeliveryOutcome& failure,
                     IMonitorReporter& reporter) {
        const QString reason = address.FailureReason(failure);
        if (reason.isEmpty() || offline == address)
            return;
        offline = address;
        reporter.DoLog(QStringLiteral("Serviço offline: não foi possível conectar a %1: %2.")
                           .arg(address.RemoteHost(), reason));
    }
};

TFolderMonitor::TFolderMonitor(IMonitorReporter& reporter, std::unique_ptr<IFileRemover> remover,
                               std::shared_ptr<IDeliveryClient> client)
    : m_notes(std::make_unique<TAddressNotes>()) {
    if (!remover)
        remover = std::make_unique<TNativeFileRemover>();
    if (!client)
        client = NewZorvoDeliveryClient();
    d = std::make_unique<Impl>(reporter, std::move(remover), std::move(client));
}

TFolderMonitor::~TFolderMonitor() = default;

void TFolderMonitor::SetReadiness(IFileReadiness* readiness) {
    d->readiness = readiness;
}

void TFolderMonitor::SetProtectedFiles(const QStringList& paths) {
    d->protectedFiles.Set(paths);
}

const TQueueSnapshot& TFolderMonitor::Queue() const {
    return d->queue.Snapshot();
}

const QStringList& TFolderMonitor::ScannedFolders() const {
    return d->scannedFolders;
}

void TFolderMonitor::SetHeldStore(const QString& path) {
    d->held.SetStore(path);
    d->queue.SetHeld(d->held.Snapshot());
}

void TFolderMonitor::RetryHeldNow() {
    d->held.RetryNow();
    d->ShowHeld();
}

bool TFolderMonitor::Probe(const TAgentAddress& agent) {
    if (!agent.Problem().isEmpty())
        return false;
    const TDeliveryOutcome outcome = d->client->Probe(agent);
    if (outcome.delivered())
        m_notes->offline.reset();
    else if (!stopToken.stop_requested())
        m_notes->ProbeFailed(agent, outcome, d->reporter);
    return outcome.delivered();
}

void TFolderMonitor::Tick(const TTickSettings& settings) {
    const std::stop_token stop = stopToken;
    if (stop.stop_requested())
        return;
    const TAgentAddress address(settings.serverHost, settings.serverPort);
    const bool usable = m_notes->Usable(address, d->reporter);
    THeldJobs& held = d->held;
    held.UseAgent(address.RemoteHost());
    // An agent that breaks every job it takes: a probe it accepts proves nothing. Only a job
    // that goes through, tried alone at growing intervals, brings it back.
    const bool breakerOpen = held.Breaker().open;
    if (breakerOpen && settings.serverOK)
        d->reporter.ServerStateChanged(false);
    const bool trial = breakerOpen && usable && held.TrialDue();
    bool online = settings.serverOK && usable && !breakerOpen;
    if (online)
        m_notes->offline.reset();
    if (!online && usable && !breakerOpen) {
        const bool answered = Probe(address);
        if (stop.stop_requested())
            return;
        if (answered) {
            online = true;
            ReportBackOnline(d->reporter, address.RemoteHost());
        }
    }

    d->scannedFolders.clear();
    const QString& folder = settings.monitoredFolder;
    d->queue.StartFolder(folder);
    d->queue.SetAgentOnline(online);
    const bool folderFound = !folder.isEmpty() && NativeIsDir(folder);
    d->queue.SetFolderFound(folderFound);
    if (!folderFound) {
        // Nothing can be known to wait there.
        d->CountQueue({});
        d->deliveries.FolderAway();
    }
    if (folder.isEmpty())
        return;
    if (!folderFound) {
        // Said once while it is away (missing at start, removed, renamed, unmounted).
        if (d->missingFolder != folder) {
            d->missingFolder = folder;
            d->reporter.DoLog(QStringLiteral("Pasta monitorada não encontrada: %1").arg(folder));
        }
        return;
    }
    if (d->missingFolder) {
        if (*d->missingFolder == folder)
            d->reporter.DoLog(
                QStringLiteral("Pasta monitorada encontrada novamente: %1").arg(folder));
        d->missingFolder.reset();
    }
    const QStringList extensions = GetExtensions(settings.monitoredExtensions);
    QList<TFoundFile> found;
    TScanReport report;
    report.listFolders = true;
    SearchFilesInMonitoredFolder(folder, extensions, found, d->style, &report);
    d->scannedFolders = std::move(report.folders);
    d->NameNotices(report.notices);
    // Files that runs which ended (a stop, a crash, here or on another machine) left claimed go
    // back under their names; the next scan finds them as it would have. Those of live programs
    // on the same tree stay theirs.
    d->deliveries.claims->AfterScan(
        report.claimFolders, report.notClaimFolders,
        [this](const QString& path, const TFileStamp& stamp) {
            const auto kept = d->deliveries.deliveredButKept.constFind(path);
            return kept != d->deliveries.deliveredButKept.cend() && *kept == stamp;
        },
        [this](const QString& line) { d->reporter.DoLog(line); });
    d->deliveries.Forget(found, d->remover.get());
    held.ForgetAllBut(found);
    d->CountQueue(found);
    d->ShowHeld();
    if (d->readiness)
        d->readiness->ScanStarts();
    if ((online || trial) && !found.isEmpty()) {
        OrderForDelivery(found);
        d->SendFiles(found, folder, extensions, address, stop, trial);
    }
}
