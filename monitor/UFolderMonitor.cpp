#include "monitor/UFolderMonitor.h"

#include "client/UAgentAddress.h"
#include "client/UWireFormat.h"
#include "monitor/UClaim.h"
#include "monitor/UFolderScan.h"
#include "monitor/UZorvoDeliveryClient.h"
#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"
#include "util/UErrors.h"
#include "util/UTextLines.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <deque>
#include <exception>
#include <optional>

namespace {

// A name with its line breaks made visible, so that the log line naming it stays one line.
QString Visible(const QString& path) {
    return BreaksShown(path, u"<CR>", u"<LF>");
}

// Whether this version of the file is news: a file is reported once while it stays unchanged.
bool IsNews(const QHash<QString, TFileStamp>& reported, const QString& path,
            const TFileStamp& stamp) {
    const auto it = reported.constFind(path);
    return it == reported.cend() || *it != stamp;
}

bool FirstReport(QHash<QString, TFileStamp>& reported, const QString& path,
                 const TFileStamp& stamp) {
    if (!IsNews(reported, path, stamp))
        return false;
    reported.insert(path, stamp);
    return true;
}

// The path with "." and ".." resolved and "/" between its parts, to compare spellings.
QString CleanAbsolutePath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// One of the program's own files, and which file it was at the start of the tick.
struct TProtectedFile {
    QString path;
    QString cleanPath;
    // Its name, which any spelling of the path ends with.
    QString name;
    TFileId id;
};

// A file whose message is out, as it was looked at before the send.
struct TSentFile {
    QString fileName;
    // The folder the scan found it in: its row of the queue.
    QString folderPath;
    // Where it lies while it is sent: its claimed path, or fileName where it could not be claimed.
    QString sentPath;
    bool claimed = false;
    QString printerName;
    // Connections that broke while it was sent, this tick.
    int failedAttempts = 0;
    // The name without its folder.
    QString name;
    TFileStamp before;
    TFileId id;
    // Removed with the file once the delivery is confirmed, while it is the file seen before the
    // send (its id known when it was there).
    QString companion;
    TFileId companionId;
    // Both ids are known where there is a file.
    bool identified = false;
    std::unique_ptr<IPendingDelivery> pending;
};

} // namespace

struct TFolderMonitor::Impl {
    Impl(IMonitorReporter& r, std::unique_ptr<IFileRemover> fr, std::shared_ptr<IDeliveryClient> c)
        : reporter(r), remover(std::move(fr)), client(std::move(c)) {}

    IMonitorReporter& reporter;
    std::unique_ptr<IFileRemover> remover;
    std::shared_ptr<IDeliveryClient> client;
    const PathStyle style = NativePathStyle();
    // Delivered files that could not be removed, as they were when sent: never sent again
    // while unchanged.
    QHash<QString, TFileStamp> deliveredButKept;
    // Files already named in the log because the wire cannot carry their name.
    QHash<QString, TFileStamp> unsendableNames;
    // Files already reported because they could not be opened; tried again at every tick.
    QHash<QString, TFileStamp> unopenable;
    // Scan notices named in the log view: each once, for as long as the scans keep reporting it.
    QSet<QString> namedNotices;
    IFileReadiness* readiness = nullptr;
    // Printers already named because the wire changes their name, and whether a file name has
    // been: each once per run.
    QSet<QString> lossyPrinters;
    bool lossyNameNamed = false;
    // The monitored folder named as missing, until it is there again.
    std::optional<QString> missingFolder;
    QStringList scannedFolders;
    QList<TProtectedFile> protectedFiles;
    // What is to be done per printer folder, and each folder's row in it.
    TQueueSnapshot queue;
    QHash<QString, qsizetype> queueRows;
    // Its waiting and under-way files, all rows.
    int queuePending = 0;

    TQueueRow& QueueRow(const QString& folderPath) {
        const auto it = queueRows.constFind(folderPath);
        if (it != queueRows.cend())
            return queue.rows[*it];
        queueRows.insert(folderPath, queue.rows.size());
        TQueueRow& row = queue.rows.emplace_back();
        row.folderPath = folderPath;
        row.printer = PrinterNameFor(folderPath, queue.monitoredFolder, style);
        return row;
    }

    // A new monitored folder starts a queue of its own.
    void QueueFolder(const QString& folder) {
        if (folder == queue.monitoredFolder)
            return;
        queue.rows.clear();
        queueRows.clear();
        queue.monitoredFolder = folder;
    }

    // The files of the scan, counted per folder in one pass: a folder's files come together.
    void CountQueue(const QList<TFoundFile>& found) {
        for (TQueueRow& row : queue.rows)
            row.waiting = row.underway = 0;
        queuePending = 0;
        const QString* folder = nullptr;
        TQueueRow* row = nullptr;
        for (const TFoundFile& entry : found) {
            // Delivered already, or never to be sent while unchanged: nothing waits for them.
            if (deliveredButKept.contains(entry.filePath) ||
                unsendableNames.contains(entry.filePath))
                continue;
            if (!folder || *folder != entry.folderPath) {
                folder = &entry.folderPath;
                row = &QueueRow(entry.folderPath);
            }
            ++row->waiting;
            ++queuePending;
        }
        queue.updated = QDateTime::currentDateTime();
        reporter.QueueChanged(queuePending);
    }

    void QueueAdjust(const QString& folderPath, int waiting, int underway) {
        TQueueRow& row = QueueRow(folderPath);
        const int before = row.waiting + row.underway;
        row.waiting = qMax(0, row.waiting + waiting);
        row.underway = qMax(0, row.underway + underway);
        queuePending += row.waiting + row.underway - before;
        reporter.QueueChanged(queuePending);
    }

    // A found file that turned out to have nothing to send.
    void Unqueue(const QString& folderPath) { QueueAdjust(folderPath, -1, 0); }
    // One that turned out to wait after all.
    void Requeue(const QString& folderPath) { QueueAdjust(folderPath, 1, 0); }
    void QueueStarted(const QString& folderPath) { QueueAdjust(folderPath, -1, 1); }
    // A delivery over; stillWaiting: its file is to be sent at a later try.
    void QueueEnded(const QString& folderPath, bool stillWaiting) {
        QueueAdjust(folderPath, stillWaiting ? 1 : 0, -1);
    }

    void QueueFailure(const QString& folderPath, const QString& text) {
        TQueueRow& row = QueueRow(folderPath);
        row.lastFailure = QDateTime::currentDateTime();
        row.lastFailureReason = text;
    }

    Qt::CaseSensitivity PathCase() const {
        return style == PathStyle::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    }

    // Which files the program's own are now: a save may have put a new file in the old's place.
    void IdentifyProtectedFiles() {
        for (TProtectedFile& file : protectedFiles)
            NativeFileStamp(file.path, file.id);
    }

    // Whether path, the file with this id, is one of the program's own: the same file (through a
    // link, a second hard link), or, where that cannot be told, the same path.
    bool IsProtected(const QString& path, const TFileId& id) const {
        for (const TProtectedFile& file : protectedFiles) {
            if (id.sameFileAs(file.id))
                return true;
            // The cheap test first: most names are not the protected one.
            if (path.endsWith(file.name, PathCase()) &&
                CleanAbsolutePath(path).compare(file.cleanPath, PathCase()) == 0)
                return true;
        }
        return false;
    }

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

    bool Stopped(const std::stop_token& stop) const { return stop.stop_requested(); }

    static QString DeliveryErrorText(const QString& remoteHost, const TDeliveryOutcome& outcome) {
        if (outcome.kind == TDeliveryOutcome::Kind::Refused)
            return QStringLiteral("Houve um erro ao tentar enviar para %1.\r"
                                  "Verifique se o Zorvo está ativo no IP/porta informado.")
                .arg(remoteHost);
        return QStringLiteral("Houve um erro ao tentar enviar para %1. Erro: %2")
            .arg(remoteHost, outcome.message);
    }

    void ShowDeliveryError(const QString& remoteHost, const TDeliveryOutcome& outcome) {
        reporter.ShowSendError(DeliveryErrorText(remoteHost, outcome));
    }

    // Bookkeeping for files that are no longer there would only grow.
    void Forget(const QList<TFoundFile>& found) {
        if (deliveredButKept.isEmpty() && unsendableNames.isEmpty() && unopenable.isEmpty())
            return;
        QSet<QString> present;
        present.reserve(found.size());
        for (const TFoundFile& entry : found)
            present.insert(entry.filePath);
        for (auto* reported : {&deliveredButKept, &unsendableNames, &unopenable})
            reported->removeIf([&](auto it) { return !present.contains(it.key()); });
    }

    // One tick's deliveries: those whose messages are out and whose confirmations are awaited,
    // oldest first, and whether the agent still answers.
    struct TRun {
        const TAgentAddress& agent;
        // Its text, as the log lines name it.
        const QString remoteHost;
        const std::stop_token& stop;
        std::unique_ptr<IDeliveryBatch> batch;
        std::deque<TSentFile> underway;
        // Files whose connection broke, to be sent again at once.
        std::deque<TSentFile> again;
        bool online = true;
        // Claim folders made (or found) in this run, and those that could not be made.
        QSet<QString> claimFolders;
        QSet<QString> unclaimable;
    };

    // How many times a tick sends a file whose connection the agent broke (a reset, a close
    // before reading it) before it waits for the next tick.
    static constexpr int kAttempts = 3;

    // A claimed file goes back under its own name, to be sent at a later tick.
    void Unclaim(const TSentFile& file) {
        if (file.claimed)
            RestoreClaimed(file.sentPath, file.fileName);
    }

    // Moves the file out of its writers' way, into its folder's claim folder, made once a run.
    bool Claim(TRun& run, const QString& fileName, const QString& claimed) {
        const QString folder = ClaimFolderOf(claimed, style);
        if (run.unclaimable.contains(folder))
            return false;
        if (!run.claimFolders.contains(folder)) {
            if (!MakeClaimFolder(folder)) {
                run.unclaimable.insert(folder);
                return false;
            }
            run.claimFolders.insert(folder);
        }
        return ClaimFile(fileName, claimed);
    }

    // Takes the outcome of a delivery, in scan order.
    void Conclude(TRun& run, TSentFile& file, const TDeliveryOutcome& outcome) {
        using Kind = TDeliveryOutcome::Kind;
        const QString& fileName = file.fileName;
        // Gone, or confirmed and removed: nothing waits for it any more.
        QueueEnded(file.folderPath,
                   !outcome.delivered() && outcome.kind != TDeliveryOutcome::Kind::FileGone);
        if (!outcome.delivered()) {
            // The agent took the connection and broke it (a reset, a close before reading the
            // message): that file failed, not the agent. It is sent again at once, a few times.
            if (outcome.connected && !Stopped(run.stop) && run.online &&
                (outcome.kind == Kind::Reset || outcome.kind == Kind::Failed ||
                 outcome.kind == Kind::NotConnected)) {
                ++file.failedAttempts;
                const bool again = file.failedAttempts < kAttempts;
                const QString line = QStringLiteral("Falha ao enviar o arquivo %1 para %2 "
                                                    "(tentativa %3 de %4): %5")
                                         .arg(Visible(file.name), run.remoteHost)
                                         .arg(file.failedAttempts)
                                         .arg(kAttempts)
                                         .arg(OnOneLine(outcome.message));
                QueueFailure(file.folderPath, line);
                reporter.DoLog(line);
                if (again) {
                    file.pending.reset();
                    run.again.push_back(std::move(file));
                    return;
                }
                // Broken every time: whatever listens there does not take messages, and the
                // tick ends as for an agent that cannot be reached.
            }
            Unclaim(file);
            // Stopped, or gone between the look and the send: nothing to say.
            if (Stopped(run.stop) || outcome.kind == Kind::FileGone)
                return;
            // Once the agent is found unreachable, one box has said so for the whole tick.
            if (!run.online)
                return;
            // The one failure that lies with the file rather than with the way to the agent.
            if (outcome.kind == Kind::FileShrank) {
                QueueFailure(file.folderPath, DeliveryErrorText(run.remoteHost, outcome));
                ShowDeliveryError(run.remoteHost, outcome);
                return;
            }
            run.online = false;
            queue.agentOnline = false;
            reporter.ServerStateChanged(false);
            QString line =
                QStringLiteral("Serviço offline: não foi possível enviar para %1. Erro: %2")
                    .arg(run.remoteHost, OnOneLine(outcome.message));
            // A host name that stopped resolving, said in words a person can act on.
            const QString reason = run.agent.FailureReason(outcome);
            if (!reason.isEmpty())
                line += QStringLiteral(" (%1)").arg(reason);
            QueueFailure(file.folderPath, line);
            reporter.DoLog(line);
            ShowDeliveryError(run.remoteHost, outcome);
            return;
        }
        unopenable.remove(fileName);
        QueueRow(file.folderPath).lastDelivery = QDateTime::currentDateTime();
        reporter.DoLog(QStringLiteral("Arquivo %1 enviado com sucesso para %2")
                           .arg(file.name, run.remoteHost));

        TFileId id;
        const TFileStamp after = NativeFileStamp(file.sentPath, id);
        if (!after.exists()) {
            reporter.DoLog(QStringLiteral("Arquivo %1 foi enviado, mas foi removido ou substituído "
                                          "durante o envio")
                               .arg(file.name));
            RemoveCompanion(file);
            return;
        }
        // A file written to during the send may have gone out cut short, and one put in its
        // place (same size and time or not) was not sent at all: keep it, so that it is sent
        // whole at a later tick.
        if (after != file.before || (id.known && file.id.known && id != file.id)) {
            Unclaim(file);
            Requeue(file.folderPath);
            reporter.DoLog(QStringLiteral("Arquivo %1 foi alterado durante o envio e será "
                                          "enviado novamente")
                               .arg(file.name));
            return;
        }
        if (!remover->Remove(file.sentPath) && NativeExists(file.sentPath)) {
            Unclaim(file);
            deliveredButKept.insert(fileName, file.before);
            reporter.DoLog(QStringLiteral("Arquivo %1 foi enviado, mas não pôde ser removido; "
                                          "não será enviado de novo enquanto não mudar")
                               .arg(file.name));
        }
        RemoveCompanion(file);
    }

    void RemoveCompanion(const TSentFile& file) {
        if (file.companion.isEmpty())
            return;
        // One put in its place during the send belongs to a version not sent yet. A companion
        // that was not there before the send is removed without a status call: that just fails
        // when there is none.
        if (file.companionId.known) {
            TFileId id;
            NativeFileStamp(file.companion, id);
            if (!id.sameFileAs(file.companionId))
                return;
        }
        remover->Remove(file.companion);
    }

    // Awaits the oldest `count` deliveries under way (all by default) and takes their outcomes.
    // False when the tick must end: stopped, or the agent unreachable.
    bool Settle(TRun& run, std::size_t count = std::size_t(-1)) {
        for (; count > 0 && !run.underway.empty(); --count) {
            TSentFile file = std::move(run.underway.front());
            run.underway.pop_front();
            // The agent's answers to those behind it are noted as they come, so that their
            // confirmations do not wait in turn.
            const auto lookAhead = [&run] {
                for (TSentFile& behind : run.underway)
                    behind.pending->LookAhead();
            };
            lookAhead();
            const TDeliveryOutcome outcome = file.pending->FinishWhile(lookAhead);
            file.pending.reset();
            Conclude(run, file, outcome);
        }
        return run.online && !Stopped(run.stop);
    }

    // How many of the deliveries under way, oldest first, must be settled before a file with
    // this id is looked at: up to the last one whose outcome decides what is left of it (the
    // same file, or its companion). Where an id is not known, all.
    static std::size_t SettleBefore(const TRun& run, const TFileId& id) {
        for (std::size_t i = run.underway.size(); i > 0; --i) {
            const TSentFile& sent = run.underway[i - 1];
            if (!id.known || !sent.identified || sent.id.sameFileAs(id) ||
                sent.companionId.sameFileAs(id))
                return i;
        }
        return 0;
    }

    // The file as it is now, once every delivery under way that may remove it is settled; an
    // empty stamp when nothing is to be sent (also when the tick must end).
    TFileStamp Look(TRun& run, const QString& fileName, TFileId& id) {
        TFileStamp stamp = NativeFileStamp(fileName, id);
        if (!stamp.exists())
            return stamp;
        // The partner of a pair under way, or another name of a file under way (a link, a
        // second hard link): that delivery removes it when confirmed.
        if (const std::size_t count = SettleBefore(run, id)) {
            if (!Settle(run, count))
                return {};
            stamp = NativeFileStamp(fileName, id);
        }
        return stamp;
    }

    // Sends the file: its message goes out while the deliveries before it await their
    // confirmations. False when the tick must end.
    bool Start(TRun& run, TSentFile file) {
        QueueStarted(file.folderPath);
        TDeliveryStart start = run.batch->Begin(file.sentPath, file.printerName);
        // Refused while others were under way: an agent that takes few connections at a
        // time refuses the rest. Once those are done, it gets this one alone.
        if (!start.pending && start.outcome.kind == TDeliveryOutcome::Kind::Refused &&
            !run.underway.empty() && !Stopped(run.stop)) {
            if (!Settle(run)) {
                Unclaim(file);
                QueueEnded(file.folderPath, true);
                return false;
            }
            start = run.batch->Begin(file.sentPath, file.printerName);
        }
        file.pending = std::move(start.pending);
        if (!file.pending && start.outcome.kind == TDeliveryOutcome::Kind::CannotOpen) {
            Unclaim(file);
            if (!Settle(run)) {
                QueueEnded(file.folderPath, true);
                return false;
            }
            // Taken away between the look and the opening: as if it had gone before.
            const bool there = NativeExists(file.fileName);
            QueueEnded(file.folderPath, there);
            if (!there)
                return true;
            if (FirstReport(unopenable, file.fileName, file.before)) {
                const QString line = QStringLiteral("Arquivo %1 não pôde ser aberto: %2")
                                         .arg(Visible(file.name), OnOneLine(start.outcome.message));
                QueueFailure(file.folderPath, line);
                reporter.DoLog(line);
                reporter.ShowSendError(start.outcome.message);
            }
            return true;
        }
        if (file.pending) {
            run.underway.push_back(std::move(file));
            // The next message goes out while at most this many others await the agent.
            if (run.underway.size() >= std::size_t(kDeliveriesInFlight))
                Settle(run, 1);
            return run.online && !Stopped(run.stop);
        }
        // Known at once: after the outcomes of the deliveries before it.
        Settle(run);
        Conclude(run, file, start.outcome);
        return run.online && !Stopped(run.stop);
    }

    // Sends again, at once, the files whose connection broke. False when the tick must end.
    bool SendAgain(TRun& run) {
        while (!run.again.empty()) {
            if (Stopped(run.stop) || !run.online)
                break;
            TSentFile file = std::move(run.again.front());
            run.again.pop_front();
            if (!Start(run, std::move(file)))
                break;
        }
        // What could not be sent again goes back under its name.
        for (const TSentFile& file : run.again)
            Unclaim(file);
        run.again.clear();
        return run.online && !Stopped(run.stop);
    }

    // Names, once per run, a printer or a file name that reaches the agent with "?" in place of
    // the letters the wire cannot carry: a printer the agent does not know, or a name it shows
    // otherwise.
    void NameLostCharacters(const QString& printerName, const QString& name) {
        if (WireFormat::LosesCharacters(printerName) && !lossyPrinters.contains(printerName)) {
            lossyPrinters.insert(printerName);
            reporter.DoLog(QStringLiteral("Aviso: a impressora \"%1\" chega ao agente como \"%2\" "
                                          "(o protocolo só leva caracteres ASCII)")
                               .arg(printerName, WireFormat::AsSent(printerName)));
        }
        if (!lossyNameNamed && WireFormat::LosesCharacters(name)) {
            lossyNameNamed = true;
            reporter.DoLog(QStringLiteral("Aviso: nomes de arquivo com acentos chegam ao agente "
                                          "com \"?\" no lugar das letras acentuadas (por exemplo "
                                          "\"%1\" chega como \"%2\")")
                               .arg(name, WireFormat::AsSent(name)));
        }
    }

    // Returns false when the agent turned out unreachable: the other files wait.
    bool SendFiles(const QList<TFoundFile>& found, const TMonitorSettings& settings,
                   const TAgentAddress& agent, const std::stop_token& stop) {
        TRun run{agent, agent.RemoteHost(), stop, client->NewBatch(agent), {}, {}, true, {}, {}};
        const QStringList extensions = GetExtensions(settings.monitoredExtensions);
        const QLocale locale = QLocale::system();
        const bool etqMonitored = IsMonitoredExtension(QStringLiteral(".etq"), extensions, locale);
        const bool txtMonitored = IsMonitoredExtension(QStringLiteral(".txt"), extensions, locale);
        const auto sentOnItsOwn = [&](const QString& companion) {
            return companion.endsWith(QStringLiteral(".etq")) ? etqMonitored : txtMonitored;
        };
        IdentifyProtectedFiles();
        for (const TFoundFile& entry : found) {
            if (Stopped(stop) || !run.online || !SendAgain(run))
                break;
            const QString& fileName = entry.filePath;
            // Gone since the scan (the partner of a pair delivered earlier in this tick, a file
            // taken away), a broken link or no regular file: nothing to send, nothing to say.
            TFileId id;
            const TFileStamp before = Look(run, fileName, id);
            if (!before.exists() || IsProtected(fileName, id)) {
                if (run.online && !Stopped(stop))
                    Unqueue(entry.folderPath);
                continue;
            }
            // Still being written: it goes when its writer is done.
            if (readiness && !readiness->Ready(fileName, before, id))
                continue;
            const auto kept = deliveredButKept.constFind(fileName);
            if (kept != deliveredButKept.cend()) {
                if (*kept == before)
                    continue;
                deliveredButKept.erase(kept);
                // Changed since: it waits like any other file.
                Requeue(entry.folderPath);
            }

            const QString name = FileNamePart(fileName, style);
            const QString printerName =
                PrinterNameFor(entry.folderPath, settings.monitoredFolder, style);
            // A line break in a name would end its line early: the agent would take the rest
            // for the next field and throw the message away.
            if (!WireFormat::FitsOnOneLine(name) || !WireFormat::FitsOnOneLine(printerName)) {
                // Said after what the deliveries before it have to say.
                if (!unsendableNames.contains(fileName))
                    Unqueue(entry.folderPath);
                if (IsNews(unsendableNames, fileName, before) && Settle(run)) {
                    unsendableNames.insert(fileName, before);
                    const QString line = QStringLiteral("Arquivo %1 não será enviado: o nome do "
                                                        "arquivo ou da pasta contém uma quebra "
                                                        "de linha")
                                             .arg(Visible(fileName));
                    QueueFailure(entry.folderPath, line);
                    reporter.DoLog(line);
                }
                continue;
            }

            QString companion = CompanionPath(fileName, style);
            TFileId companionId;
            bool companionThere = false;
            if (!companion.isEmpty()) {
                // A partner of a monitored extension is found by the scan and sent on its own.
                if (sentOnItsOwn(companion)) {
                    companion.clear();
                } else {
                    companionThere = NativeFileStamp(companion, companionId).exists();
                    if (IsProtected(companion, companionId)) {
                        companion.clear();
                        companionId = {};
                    }
                }
            }
            TSentFile file{fileName, entry.folderPath, fileName, false,     printerName, 0,
                           name,     before,           id,       companion, companionId, false,
                           nullptr};
            file.identified =
                id.known && (file.companion.isEmpty() || !companionThere || file.companionId.known);
            // Out of the writers' way while it is sent: a version put under its name meanwhile
            // is a file of its own. Where it cannot be moved, it is sent where it lies.
            const QString claimed = ClaimedPath(entry.folderPath, fileName, style);
            if (Claim(run, fileName, claimed)) {
                TFileId claimedId;
                const TFileStamp claimedStamp = NativeFileStamp(claimed, claimedId);
                file.sentPath = claimed;
                file.claimed = true;
                // Another version took the name between the look and the claim: judged afresh.
                if (claimedStamp != before || (claimedId.known && id.known && claimedId != id)) {
                    Unclaim(file);
                    continue;
                }
            }
            NameLostCharacters(printerName, name);
            if (!Start(run, std::move(file)))
                break;
        }
        // What is still under way is awaited: a confirmed delivery is never left to be sent
        // twice. After a stop, only what is already confirmed counts.
        for (;;) {
            Settle(run);
            if (run.again.empty() || !SendAgain(run))
                break;
        }
        Settle(run);
        for (const TSentFile& file : run.again)
            Unclaim(file);
        // Out of the user's way once they hold nothing.
        for (const QString& folder : std::as_const(run.claimFolders))
            TidyClaimFolder(folder);
        return run.online;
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

void TFolderMonitor::DefaultClient(std::unique_ptr<IDeliveryClient>& client,
                                   const TTransportLimits& limits, std::stop_token stopToken) {
    client = NewZorvoDeliveryClient(limits, std::move(stopToken));
}

void TFolderMonitor::SetReadiness(IFileReadiness* readiness) {
    d->readiness = readiness;
}

void TFolderMonitor::SetProtectedFiles(const QStringList& paths) {
    d->protectedFiles.clear();
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QString clean = CleanAbsolutePath(path);
        d->protectedFiles.append({path, clean, clean.mid(clean.lastIndexOf(u'/') + 1), {}});
    }
}

const TQueueSnapshot& TFolderMonitor::Queue() const {
    return d->queue;
}

const QStringList& TFolderMonitor::ScannedFolders() const {
    return d->scannedFolders;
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

void TFolderMonitor::Tick(const TMonitorSettings& settings) {
    const std::stop_token stop = stopToken;
    if (stop.stop_requested())
        return;
    const TAgentAddress address(settings.serverHost, settings.serverPort);
    const bool usable = m_notes->Usable(address, d->reporter);
    bool online = settings.serverOK && usable;
    if (online)
        m_notes->offline.reset();
    if (!online && usable) {
        const bool answered = Probe(address);
        if (stop.stop_requested())
            return;
        if (answered) {
            online = true;
            d->reporter.ServerStateChanged(true);
            d->reporter.DoLog(QStringLiteral("Serviço online: o agente em %1 voltou a responder")
                                  .arg(address.RemoteHost()));
        }
    }

    d->scannedFolders.clear();
    const QString& folder = settings.monitoredFolder;
    TQueueSnapshot& queue = d->queue;
    d->QueueFolder(folder);
    queue.agentOnline = online;
    queue.folderFound = !folder.isEmpty() && NativeIsDir(folder);
    if (!queue.folderFound)
        // Nothing can be known to wait there.
        d->CountQueue({});
    if (folder.isEmpty())
        return;
    if (!queue.folderFound) {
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
    // Files a run left claimed when it ended (a stop, a crash) go back under their names; the
    // next scan finds them as it would have.
    for (const QString& claimFolder : report.claimFolders)
        RestoreLeftovers(claimFolder, d->style);
    d->Forget(found);
    d->CountQueue(found);
    if (d->readiness)
        d->readiness->ScanStarts();
    if (online && !found.isEmpty()) {
        OrderForDelivery(found);
        d->SendFiles(found, settings, address, stop);
    }
}
