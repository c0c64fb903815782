#include "platform/UChangeWatcher.h"

#include "platform/UNativePath.h"
#include "platform/UPathRules.h"

#include <QSet>

#ifdef Q_OS_WIN
#include <QDir>
#include <QWinEventNotifier>

#include <windows.h>

#include <vector>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Events kept for the caller before they are merged into one "anything may have changed": a
// caller that never takes them must not make the watcher grow without end.
constexpr qsizetype kMaxPendingEvents = 16384;

const QString kLimitReached = QStringLiteral("limite de pastas observadas do sistema atingido");

void Append(QList<TChangeEvent>& pending, TChangeEvent event) {
    if (!pending.isEmpty() && pending.constLast() == event)
        return;
    if (pending.size() >= kMaxPendingEvents) {
        pending = {{TChangeEvent::Kind::Overflow, QString()}};
        return;
    }
    pending.append(std::move(event));
}

// Its own signal may be on the way up the stack: disabled now, deleted later.
template <class Notifier> void DropNotifier(Notifier*& notifier) {
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

} // namespace

#ifndef Q_OS_WIN

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                 IN_MOVED_FROM | IN_DELETE | IN_MOVE_SELF | IN_ONLYDIR |
                                 IN_EXCL_UNLINK;

QString SystemReason(int error) {
    if (error == ENOSPC || error == EMFILE)
        return kLimitReached;
    return QString::fromLocal8Bit(std::strerror(error));
}

// A new name is either a file of its own (made by a writer, or linked in from an unnamed
// O_TMPFILE), or another link to a file made before (link, symlink).
bool OwnFile(const QString& path) {
    struct stat st;
    if (::lstat(NativePath(path).constData(), &st) != 0)
        return true;
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

} // namespace

struct TChangeWatcher::Impl {
    explicit Impl(TChangeWatcher* owner) : q(owner) {}
    ~Impl() { Close(); }

    TChangeWatcher* q;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QHash<int, QString> pathOf;
    QHash<QString, int> wdOf;
    QList<TChangeEvent> pending;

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
            Append(pending, {TChangeEvent::Kind::FolderAdded, folder});
        return 0;
    }

    void Unwatch(int wd, const QString& folder) {
        ::inotify_rm_watch(fd, wd);
        Append(pending, {TChangeEvent::Kind::Unwatched, folder});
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
        if (notify && readSome && !pending.isEmpty())
            Q_EMIT q->changed();
    }

    void Handle(const inotify_event& event) {
        using Kind = TChangeEvent::Kind;
        if (event.mask & IN_Q_OVERFLOW) {
            Append(pending, {Kind::Overflow, QString()});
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
                Append(pending, {Kind::Unwatched, path});
            return;
        }
        if (event.len == 0)
            return;
        const QString path =
            JoinPath(*folder, PathFromNative(QByteArray(event.name)), PathStyle::Posix);
        if (event.mask & IN_ISDIR) {
            // Watched at once, so that files made in it before the next rescan are seen, and
            // listed at once, whether or not the limit let it be watched.
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                Add(path, q->m_watchLimit);
                Append(pending, {Kind::FolderAdded, path});
            }
            return;
        }
        if (event.mask & IN_CREATE)
            Append(pending, {OwnFile(path) ? Kind::Created : Kind::Appeared, path});
        else if (event.mask & IN_MODIFY)
            Append(pending, {Kind::Written, path});
        else if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
            Append(pending, {Kind::Closed, path});
        else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
            Append(pending, {Kind::Removed, path});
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

bool TChangeWatcher::ReportsClose() {
    return true;
}

bool NativeHeldForWriting(const QString&) {
    return false;
}

#else // Q_OS_WIN

namespace {

QString SystemReason(DWORD error) {
    if (error == ERROR_NOT_ENOUGH_QUOTA || error == ERROR_NO_SYSTEM_RESOURCES)
        return kLimitReached;
    return qt_error_string(int(error));
}

std::wstring WidePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

// One ReadDirectoryChangesW on the root that covers its whole subtree; links inside the tree lead
// only into it, so nothing else needs a watch of its own.
struct TChangeWatcher::Impl {
    explicit Impl(TChangeWatcher* owner) : q(owner), buffer(16 * 1024) {}
    ~Impl() { Close(); }

    TChangeWatcher* q;
    QString root;
    HANDLE dir = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    QWinEventNotifier* notifier = nullptr;
    // DWORD-aligned, as the call requires; 64 KiB is the most it takes over a network.
    std::vector<DWORD> buffer;
    QList<TChangeEvent> pending;

    void Close() {
        DropNotifier(notifier);
        if (dir != INVALID_HANDLE_VALUE) {
            ::CancelIoEx(dir, &overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(dir, &overlapped, &ignored, TRUE);
            ::CloseHandle(dir);
        }
        dir = INVALID_HANDLE_VALUE;
        if (overlapped.hEvent)
            ::CloseHandle(overlapped.hEvent);
        overlapped = {};
        root.clear();
    }

    bool Arm() {
        ::ResetEvent(overlapped.hEvent);
        return ::ReadDirectoryChangesW(dir, buffer.data(), DWORD(buffer.size() * sizeof(DWORD)),
                                       TRUE,
                                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                           FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE,
                                       nullptr, &overlapped, nullptr);
    }

    QString Watch(const QString& newRoot) {
        if (newRoot == root && dir != INVALID_HANDLE_VALUE)
            return {};
        Close();
        if (newRoot.isEmpty())
            return {};
        dir = ::CreateFileW(WidePath(newRoot).c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                            nullptr);
        if (dir == INVALID_HANDLE_VALUE)
            return SystemReason(::GetLastError());
        overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!overlapped.hEvent || !Arm()) {
            const DWORD error = ::GetLastError();
            Close();
            return SystemReason(error);
        }
        root = newRoot;
        notifier = new QWinEventNotifier(overlapped.hEvent, q);
        QObject::connect(notifier, &QWinEventNotifier::activated, q, [this] { Read(); });
        return {};
    }

    void Read() {
        using Kind = TChangeEvent::Kind;
        DWORD bytes = 0;
        const bool ok = ::GetOverlappedResult(dir, &overlapped, &bytes, FALSE);
        if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE)
            return;
        // Nothing returned: the system's buffer ran over and the changes are lost.
        if (!ok || bytes == 0) {
            Append(pending, {Kind::Overflow, QString()});
        } else {
            const auto* base = reinterpret_cast<const char*>(buffer.data());
            for (DWORD at = 0;;) {
                const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
                const QString relative =
                    QString::fromWCharArray(info->FileName, int(info->FileNameLength / 2));
                const QString path = JoinPath(root, relative, PathStyle::Windows);
                switch (info->Action) {
                case FILE_ACTION_ADDED:
                case FILE_ACTION_RENAMED_NEW_NAME: {
                    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
                    const bool folder = attributes != INVALID_FILE_ATTRIBUTES &&
                                        (attributes & FILE_ATTRIBUTE_DIRECTORY);
                    Append(pending, {folder ? Kind::FolderAdded : Kind::Written, path});
                    break;
                }
                case FILE_ACTION_MODIFIED:
                    Append(pending, {Kind::Written, path});
                    break;
                case FILE_ACTION_REMOVED:
                case FILE_ACTION_RENAMED_OLD_NAME:
                    Append(pending, {Kind::Removed, path});
                    break;
                default:
                    break;
                }
                if (info->NextEntryOffset == 0)
                    break;
                at += info->NextEntryOffset;
            }
        }
        if (!Arm()) {
            // The root went away; the next rescan watches it again if it is back.
            Append(pending, {Kind::Overflow, QString()});
            Close();
        }
        Q_EMIT q->changed();
    }

    QString Watch(const QString& newRoot, const QStringList&, int) { return Watch(newRoot); }
};

bool TChangeWatcher::ReportsClose() {
    return false;
}

bool NativeHeldForWriting(const QString& path) {
    // Denying others write access fails while a writer holds the file.
    const HANDLE file =
        ::CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(file);
    return false;
}

#endif

TChangeWatcher::TChangeWatcher(QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(this)) {}

TChangeWatcher::~TChangeWatcher() = default;

QString TChangeWatcher::Watch(const QString& root, const QStringList& folders) {
    return d->Watch(root, folders, m_watchLimit);
}

QList<TChangeEvent> TChangeWatcher::TakeEvents() {
#ifndef Q_OS_WIN
    // What arrived since the notifier last fired.
    if (d->fd >= 0)
        d->Read(false);
#endif
    return std::exchange(d->pending, {});
}

int TChangeWatcher::WatchedFolderCount() const {
#ifdef Q_OS_WIN
    return d->dir != INVALID_HANDLE_VALUE ? 1 : 0;
#else
    return int(d->wdOf.size());
#endif
}
