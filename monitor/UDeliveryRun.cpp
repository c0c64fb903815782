#include "monitor/UDeliveryRun.h"

#include "client/UWireFormat.h"
#include "monitor/UClaim.h"
#include "monitor/UCompanion.h"
#include "monitor/UFileReadiness.h"
#include "monitor/UFileRemover.h"
#include "monitor/UHeldJobs.h"
#include "monitor/UMonitorReporter.h"
#include "monitor/UProtectedFiles.h"
#include "monitor/UQueueBook.h"
#include "util/UTextLines.h"

#include <QLocale>

#include <deque>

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

QString DeliveryErrorText(const QString& remoteHost, const TDeliveryOutcome& outcome) {
    if (outcome.kind == TDeliveryOutcome::Kind::Refused)
        return QStringLiteral("Houve um erro ao tentar enviar para %1.\r"
                              "Verifique se o Zorvo está ativo no IP/porta informado.")
            .arg(remoteHost);
    return QStringLiteral("Houve um erro ao tentar enviar para %1. Erro: %2")
        .arg(remoteHost, outcome.message);
}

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

bool TDeliveryMemory::WaitsNot(const QString& filePath) const {
    return deliveredButKept.contains(filePath) || unsendableNames.contains(filePath);
}

void TDeliveryMemory::Forget(const QList<TFoundFile>& found, IFileRemover* remover) {
    if (deliveredButKept.isEmpty() && unsendableNames.isEmpty() && unopenable.isEmpty()) {
        m_keptWhileAway.clear();
        return;
    }
    QSet<QString> present;
    present.reserve(found.size());
    for (const TFoundFile& entry : found)
        present.insert(entry.filePath);
    const PathStyle style = NativePathStyle();
    for (auto it = deliveredButKept.begin(); it != deliveredButKept.end();) {
        const QString& path = it.key();
        if (!present.contains(path)) {
            const QString name = FileNamePart(path, style);
            // Its folder away (a share gone for a while): not gone, and not to be sent again.
            if (!NativeIsDir(path.left(path.size() - name.size()))) {
                m_keptWhileAway.insert(path);
                ++it;
                continue;
            }
            m_keptWhileAway.remove(path);
            it = deliveredButKept.erase(it);
            continue;
        }
        // Back as it was delivered: its removal failed only because it was away.
        if (m_keptWhileAway.remove(path) && remover && NativeFileStamp(path) == *it &&
            remover->Remove(path)) {
            it = deliveredButKept.erase(it);
            continue;
        }
        ++it;
    }
    for (auto* reported : {&unsendableNames, &unopenable})
        reported->removeIf([&](auto it) { return !present.contains(it.key()); });
}

void TDeliveryMemory::FolderAway() {
    for (const QString& path : deliveredButKept.keys())
        m_keptWhileAway.insert(path);
}

// The run's deliveries: those whose messages are out and whose confirmations are awaited, oldest
// first, and whether the agent still answers.
struct TDeliveryRun::Impl {
    Impl(const TDeliveryParts& p, const TAgentAddress& a, std::unique_ptr<IDeliveryBatch> b,
         const std::stop_token& s)
        : parts(p), reporter(p.reporter), queue(p.queue), memory(p.memory),
          held(p.held ? *p.held : ownHeld), agent(a), remoteHost(a.RemoteHost()), stop(s),
          batch(std::move(b)) {}

    const TDeliveryParts parts;
    IMonitorReporter& reporter;
    TQueueBook& queue;
    TDeliveryMemory& memory;
    THeldJobs ownHeld;
    THeldJobs& held;
    const TAgentAddress agent;
    // Its text, as the log lines name it.
    const QString remoteHost;
    const std::stop_token stop;
    std::unique_ptr<IDeliveryBatch> batch;
    std::deque<TSentFile> underway;
    // Files whose connection broke, to be sent again at once.
    std::deque<TSentFile> again;
    bool online = true;
    // The agent's breaker is open: one job goes alone, and the rest only if it went through.
    bool trial = false;
    // A connection broke and none has gone through since: the agent may break every job, so
    // one goes at a time until it takes one.
    bool breaking = false;

    bool Stopped() const { return stop.stop_requested(); }

    void ShowDeliveryError(const TDeliveryOutcome& outcome) {
        reporter.ShowSendError(DeliveryErrorText(remoteHost, outcome));
    }

    // A claimed file goes back under its own name, to be sent at a later tick.
    void Unclaim(const TSentFile& file) {
        if (file.claimed)
            memory.claims->GiveBack(file.sentPath, file.fileName);
    }

    // Moves the file out of its writers' way, into this run's folder of its folder's claim
    // folder.
    TClaimOutcome Claim(const QString& folderPath, const QString& fileName, QString& claimed) {
        return memory.claims->Claim(folderPath, fileName, claimed);
    }

    // The agent is out: the other files wait, and one line and one box say so for the outage.
    void Outage(const TSentFile& file, const TDeliveryOutcome& outcome, const QString& reason) {
        online = false;
        queue.SetAgentOnline(false);
        reporter.ServerStateChanged(false);
        QString line = QStringLiteral("Serviço offline: não foi possível enviar para %1. Erro: %2")
                           .arg(remoteHost, OnOneLine(outcome.message));
        if (!reason.isEmpty())
            line += QStringLiteral(" (%1)").arg(reason);
        queue.Failed(file.folderPath, line);
        reporter.DoLog(line);
        ShowDeliveryError(outcome);
    }

    // A connection the agent took and broke: that job's failure. It is sent again at once a few
    // times, then held for a later try while the others go on; several jobs broken in a row
    // mean the agent breaks every job, an outage. Returns true when the file is sent again.
    bool JobBroke(TSentFile& file, const TDeliveryOutcome& outcome) {
        breaking = true;
        ++file.failedAttempts;
        bool firstFailure = false;
        const QString reason = OnOneLine(outcome.message);
        THeldJob& job =
            held.Failed(file.fileName, file.folderPath, file.before, reason, &firstFailure);
        const QString line = QStringLiteral("Falha ao enviar o arquivo %1 para %2 "
                                            "(tentativa %3 de %4): %5")
                                 .arg(Visible(file.name), remoteHost)
                                 .arg(file.failedAttempts)
                                 .arg(kAttempts)
                                 .arg(reason);
        queue.Failed(file.folderPath, line);
        // Said once per job: its later attempts show in the queue, not in the log.
        if (firstFailure)
            reporter.DoLog(line);
        if (trial) {
            held.TrialFailed();
            online = false;
            return false;
        }
        if (!job.Held() && file.failedAttempts < kAttempts) {
            file.pending.reset();
            again.push_back(std::move(file));
            return true;
        }
        const bool firstHold = job.holds == 0;
        held.Hold(job);
        if (firstHold) {
            const QString heldLine =
                QStringLiteral("Arquivo %1 retido após %2 tentativas; nova tentativa às %3. "
                               "Erro: %4")
                    .arg(Visible(file.name))
                    .arg(job.attempts)
                    .arg(job.nextTry.toLocalTime().toString(QStringLiteral("HH:mm:ss")), reason);
            queue.Failed(file.folderPath, heldLine);
            reporter.DoLog(heldLine);
            // Each job counts once: a job tried again after its wait proves nothing new.
            if (++held.Breaker().brokenInARow >= THeldJobs::kBrokenJobsForOutage) {
                held.TrialFailed();
                Outage(file, outcome,
                       QStringLiteral("o agente aceita a conexão, mas interrompe todos os envios"));
            }
        }
        return false;
    }

    // A trial job went through: the agent takes jobs again, and the jobs it broke meanwhile are
    // tried again at once.
    void TrialWentThrough() {
        trial = false;
        held.Close();
        held.RetryNow();
        queue.SetAgentOnline(true);
        ReportBackOnline(reporter, remoteHost);
    }

    // Takes the outcome of a delivery, in scan order.
    void Conclude(TSentFile& file, const TDeliveryOutcome& outcome) {
        using Kind = TDeliveryOutcome::Kind;
        const QString& fileName = file.fileName;
        // Gone, or confirmed and removed: nothing waits for it any more.
        queue.Ended(file.folderPath,
                    !outcome.delivered() && outcome.kind != TDeliveryOutcome::Kind::FileGone);
        if (!outcome.delivered()) {
            // The agent took the connection and broke it (a reset, a close before reading the
            // message): that file failed, not the agent.
            if (outcome.connected && !Stopped() && online &&
                (outcome.kind == Kind::Reset || outcome.kind == Kind::Failed ||
                 outcome.kind == Kind::NotConnected)) {
                if (JobBroke(file, outcome))
                    return;
                Unclaim(file);
                return;
            }
            Unclaim(file);
            // Stopped, or gone between the look and the send: nothing to say.
            if (Stopped() || outcome.kind == Kind::FileGone)
                return;
            // Once the agent is found unreachable, one box has said so for the whole tick.
            if (!online)
                return;
            // The one failure that lies with the file rather than with the way to the agent.
            if (outcome.kind == Kind::FileShrank) {
                queue.Failed(file.folderPath, DeliveryErrorText(remoteHost, outcome));
                ShowDeliveryError(outcome);
                return;
            }
            // The breaker's trial could not even connect: the outage goes on, already said.
            if (trial) {
                held.TrialFailed();
                online = false;
                return;
            }
            // A host name that stopped resolving, said in words a person can act on.
            Outage(file, outcome, agent.FailureReason(outcome));
            return;
        }
        breaking = false;
        if (trial)
            TrialWentThrough();
        else if (held.Breaker().brokenInARow > 0)
            held.Close();
        held.Forget(fileName);
        memory.unopenable.remove(fileName);
        queue.Delivered(file.folderPath);
        reporter.DoLog(
            QStringLiteral("Arquivo %1 enviado com sucesso para %2").arg(file.name, remoteHost));

        TFileId id;
        const TFileStamp after = NativeFileStamp(file.sentPath, id);
        if (!after.exists()) {
            reporter.DoLog(QStringLiteral("Arquivo %1 foi enviado, mas foi removido ou substituído "
                                          "durante o envio")
                               .arg(file.name));
            RemoveCompanion(parts.remover, file.companion, file.companionId);
            return;
        }
        // A file written to during the send may have gone out cut short, and one put in its
        // place (same size and time or not) was not sent at all: keep it, so that it is sent
        // whole at a later tick.
        if (after != file.before || (id.known && file.id.known && id != file.id)) {
            Unclaim(file);
            queue.Requeue(file.folderPath);
            reporter.DoLog(QStringLiteral("Arquivo %1 foi alterado durante o envio e será "
                                          "enviado novamente")
                               .arg(file.name));
            return;
        }
        if (!parts.remover.Remove(file.sentPath) && NativeExists(file.sentPath)) {
            Unclaim(file);
            memory.deliveredButKept.insert(fileName, file.before);
            reporter.DoLog(QStringLiteral("Arquivo %1 foi enviado, mas não pôde ser removido; "
                                          "não será enviado de novo enquanto não mudar")
                               .arg(file.name));
        }
        RemoveCompanion(parts.remover, file.companion, file.companionId);
    }

    // Awaits the oldest `count` deliveries under way (all by default) and takes their outcomes.
    // False when the tick must end: stopped, or the agent unreachable.
    bool Settle(std::size_t count = std::size_t(-1)) {
        for (; count > 0 && !underway.empty(); --count) {
            TSentFile file = std::move(underway.front());
            underway.pop_front();
            // While it waits, the agent's answers to those behind it are noted as they come, so
            // that their confirmations do not wait in turn. An agent mostly answers in the order
            // it was sent the messages: behind one it has not answered, a look is seldom news.
            const auto lookAhead = [this] {
                for (TSentFile& behind : underway) {
                    if (behind.pending->LookAhead() == TEndNews::Open)
                        break;
                }
            };
            const TDeliveryOutcome outcome = file.pending->FinishWhile(lookAhead);
            file.pending.reset();
            Conclude(file, outcome);
        }
        return online && !Stopped();
    }

    // How many of the deliveries under way, oldest first, must be settled before a file with
    // this id is looked at: up to the last one whose outcome decides what is left of it (the
    // same file, or its companion). Where an id is not known, all.
    std::size_t SettleBefore(const TFileId& id) const {
        for (std::size_t i = underway.size(); i > 0; --i) {
            const TSentFile& sent = underway[i - 1];
            if (!id.known || !sent.identified || sent.id.sameFileAs(id) ||
                sent.companionId.sameFileAs(id))
                return i;
        }
        return 0;
    }

    // The file as it is now, once every delivery under way that may remove it is settled; an
    // empty stamp when nothing is to be sent (also when the tick must end).
    TFileStamp Look(const QString& fileName, TFileId& id) {
        TFileStamp stamp = NativeFileStamp(fileName, id);
        if (!stamp.exists())
            return stamp;
        // The partner of a pair under way, or another name of a file under way (a link, a
        // second hard link): that delivery removes it when confirmed.
        if (const std::size_t count = SettleBefore(id)) {
            if (!Settle(count))
                return {};
            stamp = NativeFileStamp(fileName, id);
        }
        return stamp;
    }

    // Whether the oldest delivery under way is to be settled before the next message goes out:
    // while the agent is breaking jobs, when its outcome is there for the taking, when the agent
    // holds as many unanswered as it may, or when as many as may be await their confirmations.
    bool MustSettle() {
        if (breaking)
            return !underway.empty();
        if (underway.size() < std::size_t(kDeliveriesInFlight))
            return false;
        if (underway.size() >= std::size_t(kDeliveriesAwaited))
            return true;
        int unanswered = 0;
        for (TSentFile& file : underway) {
            const TEndNews news = file.pending->LookAhead();
            if (news == TEndNews::Ready && &file == &underway.front())
                return true;
            if (news == TEndNews::Open && ++unanswered >= kDeliveriesInFlight)
                return true;
        }
        return false;
    }

    // Sends the file: its message goes out while the deliveries before it await their
    // confirmations. False when the tick must end.
    bool Start(TSentFile file) {
        queue.Started(file.folderPath);
        TDeliveryStart start = batch->Begin(file.sentPath, file.printerName);
        // Refused while others were under way: an agent that takes few connections at a
        // time refuses the rest. Once those are done, it gets this one alone.
        if (!start.pending && start.outcome.kind == TDeliveryOutcome::Kind::Refused &&
            !underway.empty() && !Stopped()) {
            if (!Settle()) {
                Unclaim(file);
                queue.Ended(file.folderPath, true);
                return false;
            }
            start = batch->Begin(file.sentPath, file.printerName);
        }
        file.pending = std::move(start.pending);
        if (!file.pending && start.outcome.kind == TDeliveryOutcome::Kind::CannotOpen) {
            Unclaim(file);
            if (!Settle()) {
                queue.Ended(file.folderPath, true);
                return false;
            }
            // Taken away between the look and the opening: as if it had gone before.
            const bool there = NativeExists(file.fileName);
            queue.Ended(file.folderPath, there);
            if (!there)
                return true;
            if (FirstReport(memory.unopenable, file.fileName, file.before)) {
                const QString line = QStringLiteral("Arquivo %1 não pôde ser aberto: %2")
                                         .arg(Visible(file.name), OnOneLine(start.outcome.message));
                queue.Failed(file.folderPath, line);
                reporter.DoLog(line);
                reporter.ShowSendError(start.outcome.message);
            }
            return true;
        }
        if (file.pending) {
            underway.push_back(std::move(file));
            while (MustSettle() && Settle(1)) {
            }
            return online && !Stopped();
        }
        // Known at once: after the outcomes of the deliveries before it.
        Settle();
        Conclude(file, start.outcome);
        return online && !Stopped();
    }

    // Sends again, at once, the files whose connection broke. False when the tick must end.
    bool SendAgain() {
        while (!again.empty()) {
            if (Stopped() || !online)
                break;
            TSentFile file = std::move(again.front());
            again.pop_front();
            if (!Start(std::move(file)))
                break;
        }
        // What could not be sent again goes back under its name.
        for (const TSentFile& file : again)
            Unclaim(file);
        again.clear();
        return online && !Stopped();
    }

    // Names, once per run, a printer or a file name that reaches the agent with "?" in place of
    // the letters the wire cannot carry: a printer the agent does not know, or a name it shows
    // otherwise.
    void NameLostCharacters(const QString& printerName, const QString& name) {
        if (WireFormat::LosesCharacters(printerName) &&
            !memory.lossyPrinters.contains(printerName)) {
            memory.lossyPrinters.insert(printerName);
            reporter.DoLog(QStringLiteral("Aviso: a impressora \"%1\" chega ao agente como \"%2\" "
                                          "(o protocolo só leva caracteres ASCII)")
                               .arg(printerName, WireFormat::AsSent(printerName)));
        }
        if (!memory.lossyNameNamed && WireFormat::LosesCharacters(name)) {
            memory.lossyNameNamed = true;
            reporter.DoLog(QStringLiteral("Aviso: nomes de arquivo com acentos chegam ao agente "
                                          "com \"?\" no lugar das letras acentuadas (por exemplo "
                                          "\"%1\" chega como \"%2\")")
                               .arg(name, WireFormat::AsSent(name)));
        }
    }

    bool SendFiles(const QList<TFoundFile>& found, const QString& monitoredFolder,
                   const QStringList& extensions, bool trialRun) {
        trial = trialRun;
        const PathStyle style = parts.style;
        const TCompanionRule companions(extensions, QLocale::system());
        parts.protectedFiles.Identify();
        for (const TFoundFile& entry : found) {
            if (Stopped() || !online || !SendAgain())
                break;
            const QString& fileName = entry.filePath;
            // Gone since the scan (the partner of a pair delivered earlier in this tick, a file
            // taken away), a broken link or no regular file: nothing to send, nothing to say.
            TFileId id;
            const TFileStamp before = Look(fileName, id);
            if (!before.exists() || parts.protectedFiles.Contains(fileName, id)) {
                if (online && !Stopped())
                    queue.Unqueue(entry.folderPath);
                continue;
            }
            // Still being written: it goes when its writer is done.
            if (parts.readiness && !parts.readiness->Ready(fileName, before, id))
                continue;
            // Broken by the agent before: it waits for its next try while the others go. The
            // breaker's trial may take any job.
            if (held.Waits(fileName, before) && !trial)
                continue;
            const auto kept = memory.deliveredButKept.constFind(fileName);
            if (kept != memory.deliveredButKept.cend()) {
                if (*kept == before)
                    continue;
                memory.deliveredButKept.erase(kept);
                // Changed since: it waits like any other file.
                queue.Requeue(entry.folderPath);
            }

            const QString name = FileNamePart(fileName, style);
            const QString printerName = PrinterNameFor(entry.folderPath, monitoredFolder, style);
            // A line break in a name would end its line early: the agent would take the rest
            // for the next field and throw the message away.
            if (!WireFormat::FitsOnOneLine(name) || !WireFormat::FitsOnOneLine(printerName)) {
                // Said after what the deliveries before it have to say.
                if (!memory.unsendableNames.contains(fileName))
                    queue.Unqueue(entry.folderPath);
                if (IsNews(memory.unsendableNames, fileName, before) && Settle()) {
                    memory.unsendableNames.insert(fileName, before);
                    const QString line = QStringLiteral("Arquivo %1 não será enviado: o nome do "
                                                        "arquivo ou da pasta contém uma quebra "
                                                        "de linha")
                                             .arg(Visible(fileName));
                    queue.Failed(entry.folderPath, line);
                    reporter.DoLog(line);
                }
                continue;
            }

            QString companion = companions.CompanionOf(fileName, style);
            TFileId companionId;
            bool companionThere = false;
            if (!companion.isEmpty()) {
                companionThere = NativeFileStamp(companion, companionId).exists();
                if (parts.protectedFiles.Contains(companion, companionId)) {
                    companion.clear();
                    companionId = {};
                }
            }
            TSentFile file{fileName, entry.folderPath, fileName, false,     printerName, 0,
                           name,     before,           id,       companion, companionId, false,
                           nullptr};
            file.identified =
                id.known && (file.companion.isEmpty() || !companionThere || file.companionId.known);
            // Out of the writers' way while it is sent: a version put under its name meanwhile
            // is a file of its own. Where it cannot be moved, it is sent where it lies.
            QString claimed;
            switch (Claim(entry.folderPath, fileName, claimed)) {
            case TClaimOutcome::Claimed: {
                TFileId claimedId;
                const TFileStamp claimedStamp = NativeFileStamp(claimed, claimedId);
                file.sentPath = claimed;
                file.claimed = true;
                // Another version took the name between the look and the claim: judged afresh.
                if (claimedStamp != before || (claimedId.known && id.known && claimedId != id)) {
                    Unclaim(file);
                    continue;
                }
                break;
            }
            case TClaimOutcome::Gone:
                // Another program on the tree claimed it meanwhile: it is that one's to send.
                if (online && !Stopped())
                    queue.Unqueue(entry.folderPath);
                continue;
            case TClaimOutcome::Busy:
                // Held open by another program (a writer on another machine): not finished.
                if (parts.readiness)
                    parts.readiness->InUse(fileName, before, id);
                continue;
            case TClaimOutcome::Unclaimable:
                break;
            }
            NameLostCharacters(printerName, name);
            if (!Start(std::move(file)))
                break;
            // The trial's outcome decides whether anything else goes.
            if (trial && !Settle())
                break;
        }
        // What is still under way is awaited: a confirmed delivery is never left to be sent
        // twice. After a stop, only what is already confirmed counts.
        for (;;) {
            Settle();
            if (again.empty() || !SendAgain())
                break;
        }
        Settle();
        for (const TSentFile& file : again)
            Unclaim(file);
        // Claim folders out of the user's way once they hold nothing.
        memory.claims->DeliveriesEnded();
        return online;
    }
};

TDeliveryRun::TDeliveryRun(const TDeliveryParts& parts, const TAgentAddress& agent,
                           std::unique_ptr<IDeliveryBatch> batch, const std::stop_token& stop)
    : d(std::make_unique<Impl>(parts, agent, std::move(batch), stop)) {}

TDeliveryRun::~TDeliveryRun() = default;

bool TDeliveryRun::SendFiles(const QList<TFoundFile>& found, const QString& monitoredFolder,
                             const QStringList& extensions, bool trial) {
    return d->SendFiles(found, monitoredFolder, extensions, trial);
}
