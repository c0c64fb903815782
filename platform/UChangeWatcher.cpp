#include "platform/UChangeWatcher.h"

#include "platform/UChangeSource.h"
#include "platform/UPathRules.h"

#include <utility>

namespace {

// Events kept for the caller before they are merged into one "anything may have changed": a
// caller that never takes them must not make the watcher grow without end.
constexpr qsizetype kMaxPendingEvents = 16384;

} // namespace

QString WatchLimitReached() {
    return QStringLiteral("limite de pastas observadas do sistema atingido");
}

struct TChangeWatcher::Impl final : IChangeSink {
    explicit Impl(TChangeWatcher* owner) : q(owner), source(owner, *this) {}

    TChangeWatcher* q;
    QList<TChangeEvent> pending;
    TChangeSource source;

    void Append(TChangeEvent event) {
        if (!pending.isEmpty() && pending.constLast() == event)
            return;
        if (pending.size() >= kMaxPendingEvents) {
            pending = {{TChangeEvent::Kind::Overflow, QString()}};
            return;
        }
        pending.append(std::move(event));
    }

    // Watched at once, so that files made in it before the next rescan are seen, and listed at
    // once, whether or not the limit let it be watched.
    void NewFolder(const QString& path) {
        if (!q->m_ignoredFolderName.isEmpty() &&
            FileNamePart(path, NativePathStyle()) == q->m_ignoredFolderName)
            return;
        source.WatchNewFolder(path, q->m_watchLimit);
        Append({TChangeEvent::Kind::FolderAdded, path});
    }

    void Change(const TSystemChange& change) override {
        using Kind = TChangeEvent::Kind;
        using What = TSystemChange::What;
        // Where the system does not tell a new file from a written one, nor says when a writer
        // closes it, every new name is one being written.
        const bool closeTold = TChangeSource::ReportsClose();
        switch (change.what) {
        case What::Dropped:
            Append({Kind::Overflow, QString()});
            break;
        case What::Made:
            if (change.folder)
                NewFolder(change.path);
            else if (!closeTold)
                Append({Kind::Written, change.path});
            else
                Append({TChangeSource::OwnFile(change.path) ? Kind::Created : Kind::Appeared,
                        change.path});
            break;
        case What::MovedIn:
            if (change.folder)
                NewFolder(change.path);
            else
                Append({closeTold ? Kind::Closed : Kind::Written, change.path});
            break;
        case What::Written:
            Append({Kind::Written, change.path});
            break;
        case What::Closed:
            Append({Kind::Closed, change.path});
            break;
        case What::Removed:
            Append({Kind::Removed, change.path});
            break;
        case What::Watching:
            Append({Kind::FolderAdded, change.path});
            break;
        case What::Unwatched:
            Append({Kind::Unwatched, change.path});
            break;
        }
    }

    void Arrived() override {
        if (!pending.isEmpty())
            Q_EMIT q->changed();
    }
};

TChangeWatcher::TChangeWatcher(QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(this)) {}

TChangeWatcher::~TChangeWatcher() = default;

bool TChangeWatcher::ReportsClose() {
    return TChangeSource::ReportsClose();
}

QString TChangeWatcher::Watch(const QString& root, const QStringList& folders) {
    return d->source.Watch(root, folders, m_watchLimit);
}

QList<TChangeEvent> TChangeWatcher::TakeEvents() {
    // What arrived since the system's last notice.
    d->source.ReadNow();
    return std::exchange(d->pending, {});
}

int TChangeWatcher::WatchedFolderCount() const {
    return d->source.WatchedFolderCount();
}
