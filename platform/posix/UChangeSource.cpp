#include "platform/UChangeSource.h"

#include "platform/UChangeWatcher.h"
#include "platform/UNativePath.h"
#include "platform/UPathRules.h"
#include "util/UErrors.h"

#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                 IN_MOVED_FROM | IN_DELETE | IN_MOVE_SELF | IN_ONLYDIR |
                                 IN_EXCL_UNLINK;

QString SystemReason(int error) {
    if (error == ENOSPC || error == EMFILE)
        return WatchLimitReached();
    return SystemErrorText(error);
}

} // namespace

// One inotify watch per folder.
struct TChangeSource::Impl {
    Impl(QObject* owner, IChangeSink& changes) : q(owner), sink(changes) {}
    ~Impl() { Close(); }

    QObject* q;
    IChangeSink& sink;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QHash<int, QString> pathOf;
    QHash<QString, int> wdOf;

    QString Open() {
        if (fd >= 0)
            return {};
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return SystemReason(errno);
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read, q);
        QObject::connect(notifier, &QSocketNotifier::activated, q, [this] { Read(true); });
        return {};
    }

    void Close() {
        DropNotifier(notifier);
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        pathOf.clear();
        wdOf.clear();
    }

    void Forget(int wd) {
        const auto it = pathOf.constFind(wd);
        if (it == pathOf.cend())
            return;
        // The path may be watched anew already, through another folder put in this one's place.
        if (wdOf.value(*it, -1) == wd)
            wdOf.remove(*it);
        pathOf.erase(it);
    }

    // errno of the system's refusal, 0 when watched or when the folder is just not there.
    int Add(const QString& folder, int limit) {
        if (limit >= 0 && wdOf.size() >= limit)
            return ENOSPC;
        const int wd = ::inotify_add_watch(fd, NativePath(folder).constData(), kFolderMask);
        if (wd < 0)
            return errno == ENOSPC || errno == ENOMEM ? errno : 0;
        // The same folder under a new path (it was moved, or is reached through a link): the new
        // path holds, and nothing went unseen in it.
        const bool known = pathOf.contains(wd);
        Forget(wd);
        pathOf.insert(wd, folder);
        wdOf.insert(folder, wd);
        // Files made in it before this moment came with no event: the caller lists it afresh.
        if (!known)
            sink.Change({TSystemChange::What::Watching, folder});
        return 0;
    }

    void Unwatch(int wd, const QString& folder) {
        ::inotify_rm_watch(fd, wd);
        sink.Change({TSystemChange::What::Unwatched, folder});
    }

    void Read(bool notify) {
        bool readSome = false;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            readSome = true;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                Handle(*event);
            }
        }
        if (notify && readSome)
            sink.Arrived();
    }

    void Handle(const inotify_event& event) {
        using What = TSystemChange::What;
        if (event.mask & IN_Q_OVERFLOW) {
            sink.Change({What::Dropped, QString()});
            return;
        }
        const auto folder = pathOf.constFind(event.wd);
        if (folder == pathOf.cend())
            return;
        // Gone, or moved away, perhaps out of the tree: its events would carry a wrong path. The
        // next rescan watches it again under the path it has now.
        if (event.mask & (IN_IGNORED | IN_MOVE_SELF)) {
            const QString path = *folder;
            const bool current = wdOf.value(path, -1) == event.wd;
            if (event.mask & IN_MOVE_SELF)
                ::inotify_rm_watch(fd, event.wd);
            Forget(event.wd);
            if (current)
                sink.Change({What::Unwatched, path});
            return;
        }
        if (event.len == 0)
            return;
        const QString path =
            JoinPath(*folder, PathFromNative(QByteArray(event.name)), PathStyle::Posix);
        if (event.mask & IN_ISDIR) {
            if (event.mask & IN_CREATE)
                sink.Change({What::Made, path, true});
            else if (event.mask & IN_MOVED_TO)
                sink.Change({What::MovedIn, path, true});
            return;
        }
        if (event.mask & IN_CREATE)
            sink.Change({What::Made, path});
        else if (event.mask & IN_MODIFY)
            sink.Change({What::Written, path});
        else if (event.mask & IN_CLOSE_WRITE)
            sink.Change({What::Closed, path});
        else if (event.mask & IN_MOVED_TO)
            sink.Change({What::MovedIn, path});
        else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
            sink.Change({What::Removed, path});
    }

    QString Watch(const QString& root, const QStringList& folders, int limit) {
        if (root.isEmpty()) {
            Close();
            return {};
        }
        if (QString failure = Open(); !failure.isEmpty())
            return failure;
        const QSet<QString> wanted(folders.cbegin(), folders.cend());
        for (auto it = wdOf.begin(); it != wdOf.end();) {
            if (wanted.contains(it.key())) {
                ++it;
                continue;
            }
            Unwatch(it.value(), it.key());
            pathOf.remove(it.value());
            it = wdOf.erase(it);
        }
        for (const QString& folder : folders) {
            if (wdOf.contains(folder))
                continue;
            // Past the limit every further folder would fail the same way.
            if (const int error = Add(folder, limit))
                return SystemReason(error);
        }
        return {};
    }
};

TChangeSource::TChangeSource(QObject* owner, IChangeSink& sink)
    : d(std::make_unique<Impl>(owner, sink)) {}

TChangeSource::~TChangeSource() = default;

bool TChangeSource::ReportsClose() {
    return true;
}

QString TChangeSource::Watch(const QString& root, const QStringList& folders, int limit) {
    return d->Watch(root, folders, limit);
}

void TChangeSource::WatchNewFolder(const QString& folder, int limit) {
    d->Add(folder, limit);
}

bool TChangeSource::OwnFile(const QString& path) {
    // A new name is either a file of its own (made by a writer, or linked in from an unnamed
    // O_TMPFILE), or another link to a file made before (link, symlink).
    struct stat st;
    if (::lstat(NativePath(path).constData(), &st) != 0)
        return true;
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

void TChangeSource::ReadNow() {
    if (d->fd >= 0)
        d->Read(false);
}

int TChangeSource::WatchedFolderCount() const {
    return int(d->wdOf.size());
}

bool NativeHeldForWriting(const QString&) {
    return false;
}
