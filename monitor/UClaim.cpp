#include "monitor/UClaim.h"

#include "platform/UDirectoryWalker.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace {

// The folder part of a path: everything before its name.
QString FolderOf(const QString& path, PathStyle style) {
    const QString name = FileNamePart(path, style);
    QString folder = path.left(path.size() - name.size());
    while (folder.size() > 1 &&
           (folder.endsWith(u'/') || (style == PathStyle::Windows && folder.endsWith(u'\\'))))
        folder.chop(1);
    return folder;
}

// What lies directly in a folder: files (links to files in it included), subfolders, and links
// to folders, which are never followed.
struct TFolderEntries {
    QStringList files;
    QStringList folders;
    QStringList linkedFolders;
    bool Empty() const { return files.isEmpty() && folders.isEmpty() && linkedFolders.isEmpty(); }
};

class EntriesVisitor : public IDirectoryVisitor {
public:
    TFolderEntries entries;
    bool EnterFolder(const QString&, QStringView name) override {
        entries.folders.append(name.toString());
        return false;
    }
    bool EnterLinkedFolder(const QString&, QStringView name) override {
        entries.linkedFolders.append(name.toString());
        return false;
    }
    void File(const QString&, QStringView name) override { entries.files.append(name.toString()); }
};

TFolderEntries EntriesOf(const QString& folder, PathStyle style) {
    EntriesVisitor visitor;
    WalkDirectoryTree(folder, visitor, style);
    return std::move(visitor.entries);
}

// Letters, digits and '-' only: the name part must read the same on every system.
QString Tidied(const QString& text, qsizetype maxLength) {
    QString result;
    for (const QChar c : text) {
        if (result.size() >= maxLength)
            break;
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                           (u >= u'0' && u <= u'9') || u == u'-';
        result.append(plain ? c : QChar(u'-'));
    }
    return result.isEmpty() ? QStringLiteral("host") : result;
}

bool IsHex(QStringView text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

// Bytes to write: some share clients leave a file's time as it was when nothing is written.
QByteArray MarkBytes() {
    return QByteArrayLiteral("Zorvo Client\n");
}

QByteArray LeaseBytes() {
    return QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '\n';
}

bool IsPlainFolder(const QString& path) {
    return !NativeIsLink(path) && NativeIsDir(path);
}

bool IsPlainFile(const QString& path) {
    return !NativeIsLink(path) && NativeFileStamp(path).exists();
}

} // namespace

QString TClaimOwner::FolderName() const {
    return QStringLiteral("%1~%2~%3~%4~%5")
        .arg(host, machine)
        .arg(pid)
        .arg(started, 0, 16)
        .arg(nonce);
}

std::optional<TClaimOwner> TClaimOwner::FromFolderName(QStringView name) {
    const QList<QStringView> parts = name.split(u'~');
    if (parts.size() != 5 || parts[0].isEmpty() || !IsHex(parts[1]) || parts[4].isEmpty() ||
        !IsHex(parts[4]))
        return std::nullopt;
    TClaimOwner owner;
    bool pidOk = false;
    bool startOk = false;
    owner.host = parts[0].toString();
    owner.machine = parts[1].toString();
    owner.pid = parts[2].toLongLong(&pidOk);
    owner.started = parts[3].toULongLong(&startOk, 16);
    owner.nonce = parts[4].toString();
    if (!pidOk || !startOk || owner.FolderName() != name)
        return std::nullopt;
    return owner;
}

TClaimOwner TClaimOwner::ThisRun() {
    TClaimOwner self;
    self.host = Tidied(QSysInfo::machineHostName(), 40);
    const QByteArray machine = QSysInfo::machineUniqueId();
    if (IsHex(QString::fromLatin1(machine)))
        self.machine = QString::fromLatin1(machine.left(16));
    self.pid = NativeProcessId();
    self.started = NativeProcessStart(self.pid);
    self.nonce = QString::number(QRandomGenerator::system()->generate(), 16);
    return self;
}

bool TClaimOwner::SameMachineAs(const TClaimOwner& other) const {
    return !machine.isEmpty() && machine == other.machine && host == other.host;
}

TClaimFolderKind JudgeClaimFolder(const QString& path, PathStyle style) {
    if (NativeIsLink(path))
        return TClaimFolderKind::Link;
    switch (NativeKindOf(path)) {
    case TNativeKind::Missing:
        return TClaimFolderKind::Missing;
    case TNativeKind::Regular:
    case TNativeKind::Other:
        return TClaimFolderKind::NotAFolder;
    case TNativeKind::Folder:
        break;
    }
    if (IsPlainFile(JoinPath(path, kClaimMarkName, style)))
        return TClaimFolderKind::Own;
    // A run's folder in it: the mark was taken away by a run tidying up while another came in.
    for (const QString& folder : EntriesOf(path, style).folders) {
        if (TClaimOwner::FromFolderName(folder))
            return TClaimFolderKind::Own;
    }
    return TClaimFolderKind::NotOwn;
}

bool RestoreClaimed(const QString& claimedPath, const QString& filePath) {
    QString error;
    TMoveFailure why = TMoveFailure::Other;
    TMoveOutcome outcome = NativeMoveWithoutReplacing(claimedPath, filePath, error, &why);
    // Without renames that refuse to replace, a look first: the race with a writer is far
    // smaller than never putting the file back.
    if (outcome == TMoveOutcome::Failed && why != TMoveFailure::SourceGone &&
        !NativeExists(filePath) && !NativeIsLink(filePath) &&
        NativeRename(claimedPath, filePath, error))
        outcome = TMoveOutcome::Moved;
    return outcome == TMoveOutcome::Moved;
}

void TClaims::TidyClaimFolder(const QString& claimFolder, PathStyle style) {
    if (!IsPlainFolder(claimFolder))
        return;
    const TFolderEntries entries = EntriesOf(claimFolder, style);
    if (!entries.folders.isEmpty() || !entries.linkedFolders.isEmpty() ||
        entries.files != QStringList{kClaimMarkName.toString()})
        return;
    const QString mark = JoinPath(claimFolder, kClaimMarkName, style);
    NativeRemoveFile(mark);
    // Another run came in meanwhile: its folder is there, and the mark goes back.
    if (!NativeRemoveEmptyFolder(claimFolder) && IsPlainFolder(claimFolder))
        NativeWriteFile(mark, MarkBytes());
}

// Rewrites the leases of this run's folders while they are there, on a thread of its own: a
// delivery may wait for its agent far longer than a lease lasts.
class TLeaseRenewer {
public:
    explicit TLeaseRenewer(std::chrono::milliseconds every) : m_every(every) {}
    ~TLeaseRenewer() {
        if (m_thread.joinable()) {
            m_thread.request_stop();
            m_thread.join();
        }
    }

    void Add(const QString& lease) {
        std::lock_guard lock(m_mutex);
        m_leases.insert(lease);
        if (!m_thread.joinable())
            m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    }

    // Once this returns, the lease is never written again.
    void Remove(const QString& lease) {
        std::lock_guard lock(m_mutex);
        m_leases.remove(lease);
    }

private:
    const std::chrono::milliseconds m_every;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    QSet<QString> m_leases;
    std::jthread m_thread;

    void Run(std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        while (!stop.stop_requested()) {
            m_wake.wait_for(lock, stop, m_every, [] { return false; });
            if (stop.stop_requested())
                break;
            for (const QString& lease : std::as_const(m_leases))
                NativeWriteFile(lease, LeaseBytes());
        }
    }
};

struct TClaims::Impl {
    Impl(TClaimOwner s, TLeaseTimes t, RunState r, PathStyle st, Mover m)
        : self(std::move(s)), selfName(self.FolderName()), times(t), runState(std::move(r)),
          style(st), mover(std::move(m)), renewer(t.renewEvery) {}

    const TClaimOwner self;
    const QString selfName;
    const TLeaseTimes times;
    const RunState runState;
    const PathStyle style;
    const Mover mover;
    TLeaseRenewer renewer;

    // This run's folder in each claim folder where it made one.
    QHash<QString, QString> ownFolders;
    // Claim folders that cannot be used, until the deliveries of this tick are over.
    QSet<QString> unusable;
    struct TClaimed {
        QString filePath;
        TFileStamp stamp;
    };
    // Claims not given back yet, by claimed path.
    QHash<QString, TClaimed> open;
    // Delivered files whose removal is owed, by claimed path.
    QHash<QString, TClaimed> owed;
    // Places named in the log as not being claim folders, while the scans find them.
    QSet<QString> named;

    QString LeaseOf(const QString& ownerFolder) const {
        return JoinPath(ownerFolder, kLeaseName, style);
    }

    // Whether a folder of that name another program is making or tidying up: empty and unmarked
    // for a moment only.
    bool InFlux(const QString& claimFolder) const {
        return IsPlainFolder(claimFolder) && EntriesOf(claimFolder, style).Empty();
    }

    // The claim folder, made with its mark when missing; false when there is none to use.
    bool UsableClaimFolder(const QString& claimFolder) {
        // Another program may be between making the folder and marking it, or between taking
        // its mark away and removing it: a moment, looked at a few times.
        constexpr int kLooks = 25;
        for (int look = 0; look < kLooks; ++look) {
            switch (JudgeClaimFolder(claimFolder, style)) {
            case TClaimFolderKind::Own:
                return true;
            case TClaimFolderKind::Link:
            case TClaimFolderKind::NotAFolder:
                return false;
            case TClaimFolderKind::Missing:
                switch (NativeMakeFolder(claimFolder, true)) {
                case TMakeFolder::Made:
                    if (NativeWriteFile(JoinPath(claimFolder, kClaimMarkName, style), MarkBytes()))
                        return true;
                    // Taken away at once by another program, or no file may be written there.
                    if (NativeIsDir(claimFolder)) {
                        NativeRemoveEmptyFolder(claimFolder);
                        return false;
                    }
                    continue;
                case TMakeFolder::Exists:
                    continue;
                case TMakeFolder::ParentMissing:
                case TMakeFolder::Failed:
                    return false;
                }
                return false;
            case TClaimFolderKind::NotOwn:
                if (!InFlux(claimFolder))
                    return false;
                // Empty and unmarked for longer than a moment (a run cut short between the
                // two): removing it loses nothing, and one of the program's takes its place.
                if (look >= kLooks / 2)
                    NativeRemoveEmptyFolder(claimFolder);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
        }
        return false;
    }

    // This run's folder in the claim folder, made with its lease when missing; empty when there
    // is none to use.
    QString OwnFolderIn(const QString& claimFolder) {
        if (const auto known = ownFolders.constFind(claimFolder); known != ownFolders.cend()) {
            if (IsPlainFolder(*known))
                return *known;
            ForgetOwnFolder(claimFolder);
        }
        const QString folder = JoinPath(claimFolder, selfName, style);
        // The claim folder may go between the look and the making (a run tidying it up).
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!UsableClaimFolder(claimFolder))
                return {};
            const TMakeFolder made = NativeMakeFolder(folder, false);
            if (made == TMakeFolder::ParentMissing)
                continue;
            if (made == TMakeFolder::Failed ||
                (made == TMakeFolder::Exists && !IsPlainFolder(folder)))
                return {};
            const QString lease = LeaseOf(folder);
            if (!NativeWriteFile(lease, LeaseBytes())) {
                NativeRemoveEmptyFolder(folder);
                return {};
            }
            renewer.Add(lease);
            // A run tidying up may have taken the mark away meanwhile: this folder makes the
            // claim folder one of the program's again.
            const QString mark = JoinPath(claimFolder, kClaimMarkName, style);
            if (!IsPlainFile(mark))
                NativeWriteFile(mark, MarkBytes());
            ownFolders.insert(claimFolder, folder);
            return folder;
        }
        return {};
    }

    void ForgetOwnFolder(const QString& claimFolder) {
        const QString folder = ownFolders.take(claimFolder);
        if (!folder.isEmpty())
            renewer.Remove(LeaseOf(folder));
    }

    // This run's folder goes once it holds nothing but its lease, then the claim folder once it
    // holds nothing of anyone's.
    void TidyOwnFolder(const QString& claimFolder) {
        const auto it = ownFolders.constFind(claimFolder);
        if (it == ownFolders.cend())
            return;
        const QString folder = *it;
        const TFolderEntries entries = EntriesOf(folder, style);
        if (!entries.folders.isEmpty() || !entries.linkedFolders.isEmpty() ||
            entries.files.size() > 1 ||
            (entries.files.size() == 1 && entries.files[0] != kLeaseName))
            return;
        for (const auto& [claimed, _] : owed.asKeyValueRange()) {
            if (FolderOf(claimed, style) == folder)
                return;
        }
        ForgetOwnFolder(claimFolder);
        NativeRemoveFile(LeaseOf(folder));
        NativeRemoveEmptyFolder(folder);
        TidyClaimFolder(claimFolder, style);
    }

    // Whether the run whose folder this is has ended. now: the claim folder's clock, read once.
    bool Ended(const TClaimOwner& owner, const QString& ownerFolder, const QString& claimFolder,
               std::optional<qint64>& now) {
        if (owner.SameMachineAs(self)) {
            switch (runState(owner.pid, owner.started)) {
            case TRunState::Gone:
                return true;
            case TRunState::Lives:
                return false;
            case TRunState::Unknown:
                break;
            }
        }
        // Without its lease (made a moment ago, or a run cut short in between), the folder's own
        // time.
        std::optional<qint64> renewed = NativeModifiedNs(LeaseOf(ownerFolder));
        if (!renewed)
            renewed = NativeModifiedNs(ownerFolder);
        if (!renewed)
            return false;
        if (!now) {
            // A lease of this run written just now there: the two times come from one clock.
            const QString folder = OwnFolderIn(claimFolder);
            if (folder.isEmpty())
                return false;
            const QString lease = LeaseOf(folder);
            NativeWriteFile(lease, LeaseBytes());
            now = NativeModifiedNs(lease);
            if (!now)
                return false;
        }
        const qint64 lapseNs = qint64(times.lapseAfter.count()) * 1000000;
        return *now - *renewed > lapseNs;
    }

    // Puts the files of a run's folder back under their names in parent. Those this run
    // delivered are removed instead.
    void PutBack(const QString& ownerFolder, const QString& parent, bool ownRun,
                 const Delivered& delivered, const Log& log) {
        for (const QString& name : EntriesOf(ownerFolder, style).files) {
            if (name == kLeaseName)
                continue;
            const QString claimed = JoinPath(ownerFolder, name, style);
            const QString filePath = JoinPath(parent, name, style);
            if (ownRun) {
                TFileId id;
                const TFileStamp stamp = NativeFileStamp(claimed, id);
                const auto owedIt = owed.constFind(claimed);
                const bool wasDelivered =
                    (owedIt != owed.cend() && owedIt->stamp == stamp) ||
                    (delivered && stamp.exists() && delivered(filePath, stamp));
                if (wasDelivered) {
                    if (NativeRemoveFile(claimed)) {
                        owed.remove(claimed);
                        if (log)
                            log(QStringLiteral("Arquivo %1, já enviado, foi removido").arg(name));
                    }
                    continue;
                }
                owed.remove(claimed);
            }
            RestoreClaimed(claimed, filePath);
        }
    }

    void RemoveOwed() {
        for (auto it = owed.begin(); it != owed.end();) {
            const QString& claimed = it.key();
            if (!IsPlainFolder(FolderOf(claimed, style))) {
                ++it; // away: once it is back
                continue;
            }
            const TFileStamp stamp = NativeFileStamp(claimed);
            if (!stamp.exists() || (stamp == it->stamp && NativeRemoveFile(claimed)) ||
                stamp != it->stamp)
                it = owed.erase(it);
            else
                ++it;
        }
    }
};

TClaims::TClaims(TClaimOwner self, TLeaseTimes times, RunState runState, PathStyle style,
                 Mover mover)
    : d(std::make_unique<Impl>(std::move(self), times, std::move(runState), style,
                               std::move(mover))) {}

TClaims::~TClaims() = default;

const TClaimOwner& TClaims::Self() const {
    return d->self;
}

TClaimOutcome TClaims::Claim(const QString& folderPath, const QString& filePath,
                             QString& claimedPath) {
    // A folder of that name that is not the program's holds its files where they lie.
    if (FileNamePart(folderPath, d->style) == kClaimFolderName)
        return TClaimOutcome::Unclaimable;
    const QString claimFolder = JoinPath(folderPath, kClaimFolderName, d->style);
    if (d->unusable.contains(claimFolder))
        return TClaimOutcome::Unclaimable;
    const QString name = FileNamePart(filePath, d->style);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString folder = d->OwnFolderIn(claimFolder);
        if (folder.isEmpty()) {
            d->unusable.insert(claimFolder);
            return TClaimOutcome::Unclaimable;
        }
        claimedPath = JoinPath(folder, name, d->style);
        QString error;
        TMoveFailure why = TMoveFailure::Other;
        TMoveOutcome outcome = d->mover(filePath, claimedPath, error, &why);
        // Where no rename refuses to replace (a share), a plain one: only this run puts files in
        // its folder, so a name free there now stays free.
        if (outcome == TMoveOutcome::Failed && why == TMoveFailure::Unsupported) {
            if (NativeExists(claimedPath) || NativeIsLink(claimedPath))
                outcome = TMoveOutcome::TargetExists;
            else if (NativeRename(filePath, claimedPath, error, &why))
                outcome = TMoveOutcome::Moved;
        }
        switch (outcome) {
        case TMoveOutcome::Moved:
            d->open.insert(claimedPath, {filePath, NativeFileStamp(claimedPath)});
            return TClaimOutcome::Claimed;
        case TMoveOutcome::TargetExists:
            // A file of this run that could not go back holds the name.
            return TClaimOutcome::Unclaimable;
        case TMoveOutcome::Failed:
            break;
        }
        if (why == TMoveFailure::Busy)
            return TClaimOutcome::Busy;
        if (why == TMoveFailure::SourceGone)
            return TClaimOutcome::Gone;
        // The run's folder taken away meanwhile: made again once.
        if (IsPlainFolder(folder))
            break;
        d->ForgetOwnFolder(claimFolder);
    }
    return TClaimOutcome::Unclaimable;
}

bool TClaims::GiveBack(const QString& claimedPath, const QString& filePath) {
    d->open.remove(claimedPath);
    return RestoreClaimed(claimedPath, filePath);
}

void TClaims::DeliveriesEnded() {
    for (const auto& [claimed, claim] : d->open.asKeyValueRange()) {
        const TFileStamp stamp = NativeFileStamp(claimed);
        if (stamp.exists() ? !NativeRemoveFile(claimed)
                           : !IsPlainFolder(FolderOf(claimed, d->style)))
            d->owed.insert(claimed, claim);
    }
    d->open.clear();
    d->unusable.clear();
    const QStringList claimFolders = d->ownFolders.keys();
    for (const QString& claimFolder : claimFolders)
        d->TidyOwnFolder(claimFolder);
}

void TClaims::AfterScan(const QStringList& ownFolders, const QList<TNotClaimFolder>& notOwn,
                        const Delivered& delivered, const Log& log) {
    const PathStyle style = d->style;
    // Between ticks nothing is under way: a claim still open belongs to deliveries cut short,
    // and goes back below like any file this run left.
    d->open.clear();
    d->RemoveOwed();
    for (const QString& claimFolder : ownFolders) {
        const QString parent = FolderOf(claimFolder, style);
        const TFolderEntries entries = EntriesOf(claimFolder, style);
        // Left directly in it by the version before run folders.
        for (const QString& name : entries.files) {
            if (name != kClaimMarkName)
                RestoreClaimed(JoinPath(claimFolder, name, style), JoinPath(parent, name, style));
        }
        std::optional<qint64> now;
        for (const QString& name : entries.folders) {
            const std::optional<TClaimOwner> owner = TClaimOwner::FromFolderName(name);
            if (!owner)
                continue;
            const QString ownerFolder = JoinPath(claimFolder, name, style);
            // Between its deliveries nothing of this run is under way.
            if (name == d->selfName) {
                d->PutBack(ownerFolder, parent, true, delivered, log);
                if (!d->ownFolders.contains(claimFolder) && IsPlainFolder(ownerFolder)) {
                    d->ownFolders.insert(claimFolder, ownerFolder);
                    d->renewer.Add(d->LeaseOf(ownerFolder));
                }
                continue;
            }
            if (!d->Ended(*owner, ownerFolder, claimFolder, now))
                continue;
            d->PutBack(ownerFolder, parent, false, delivered, log);
            NativeRemoveFile(d->LeaseOf(ownerFolder));
            NativeRemoveEmptyFolder(ownerFolder);
        }
        if (d->ownFolders.contains(claimFolder))
            d->TidyOwnFolder(claimFolder);
        else
            TidyClaimFolder(claimFolder, style);
    }

    QSet<QString> current;
    for (const TNotClaimFolder& place : notOwn) {
        current.insert(place.path);
        if (d->named.contains(place.path) || !log)
            continue;
        // An empty folder has nothing to say, and may be another program's for a moment.
        if (place.kind == TClaimFolderKind::NotOwn && d->InFlux(place.path)) {
            current.remove(place.path);
            continue;
        }
        const QString what = place.kind == TClaimFolderKind::Link ? QStringLiteral("é um link")
                             : place.kind == TClaimFolderKind::NotOwn
                                 ? QStringLiteral("não foi criada pelo programa")
                                 : QStringLiteral("não é uma pasta");
        log(QStringLiteral("%1 não é usada como pasta de envio (%2): nada é movido para ela ou "
                           "dela, e os arquivos ao lado são enviados de onde estão")
                .arg(place.path, what));
    }
    d->named = std::move(current);
}
