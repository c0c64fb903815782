/*
 * Reports changes below one root folder to a sink, by way of an overlapped directory read whose
 * event wakes a Qt notifier. Watch opens the folder, arms the first read and connects the
 * notifier; each wake runs Read, which turns the buffer's records into sink changes, arms the next
 * read and then calls Arrived. The directory handle, the OVERLAPPED and the buffer are in the
 * system's use while a read is pending, so Close cancels and waits before it gives them up. Lost
 * changes reach the sink as Dropped with an empty path.
 */
#include "platform/UChangeSource.h"

#include "platform/UChangeWatcher.h"
#include "platform/UPathRules.h"
#include "platform/windows/UWindowsFiles.h"

#include <QWinEventNotifier>

#include <vector>

namespace {

QString SystemReason(DWORD error) {
    if (error == ERROR_NOT_ENOUGH_QUOTA || error == ERROR_NO_SYSTEM_RESOURCES)
        return WatchLimitReached();
    return qt_error_string(int(error));
}

} // namespace

// One ReadDirectoryChangesW on the root that covers its whole subtree; links inside the tree lead
// only into it, so nothing else needs a watch of its own.
struct TChangeSource::Impl {
    // The buffer counts DWORDs, not bytes: 16 * 1024 of them at 4 bytes each make 65536 bytes, or
    // 64 KiB.
    Impl(QObject* owner, IChangeSink& changes) : q(owner), sink(changes), buffer(16 * 1024) {}
    ~Impl() { Close(); }

    QObject* q;
    IChangeSink& sink;
    QString root;
    HANDLE dir = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    QWinEventNotifier* notifier = nullptr;
    // DWORD-aligned, as the call requires; 64 KiB is the most it takes over a network.
    std::vector<DWORD> buffer;

    // The notifier goes first, while the event it waits on is still open.
    void Close() {
        DropNotifier(notifier);
        if (dir != INVALID_HANDLE_VALUE) {
            ::CancelIoEx(dir, &overlapped);
            // Cancelling only asks. The waiting call (TRUE) returns once the read has ended, so
            // the system no longer writes into the buffer or the OVERLAPPED.
            DWORD ignored = 0;
            ::GetOverlappedResult(dir, &overlapped, &ignored, TRUE);
            ::CloseHandle(dir);
        }
        dir = INVALID_HANDLE_VALUE;
        if (overlapped.hEvent)
            ::CloseHandle(overlapped.hEvent);
        // Clears the event handle too, so that a second Close, such as the destructor's, does not
        // close it again.
        overlapped = {};
        root.clear();
    }

    // One call yields one batch, so each batch needs a new Arm. The event is manual-reset and must
    // be unsignalled before the next wait.
    bool Arm() {
        ::ResetEvent(overlapped.hEvent);
        return ::ReadDirectoryChangesW(dir, buffer.data(), DWORD(buffer.size() * sizeof(DWORD)),
                                       TRUE,
                                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                           FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE,
                                       nullptr, &overlapped, nullptr);
    }

    // Returns an empty string on success, otherwise the reason for the failure. The same root with
    // an open handle keeps its pending read, and an empty root just ends the watch. After Read has
    // closed a lost root, the same path is opened anew.
    QString Watch(const QString& newRoot) {
        if (newRoot == root && dir != INVALID_HANDLE_VALUE)
            return {};
        Close();
        if (newRoot.isEmpty())
            return {};
        // Backup semantics are needed to open a folder at all, and the overlapped flag lets the
        // read return at once. Sharing delete access lets others rename or delete the folder while
        // it is watched.
        dir = ::CreateFileW(WidePath(newRoot).c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                            nullptr);
        if (dir == INVALID_HANDLE_VALUE)
            return SystemReason(::GetLastError());
        overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!overlapped.hEvent || !Arm()) {
            // Taken before Close, whose own system calls can overwrite the last error.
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
        using What = TSystemChange::What;
        DWORD bytes = 0;
        // Does not wait (FALSE). If the read is still pending, its buffer must be neither parsed
        // nor armed again.
        const bool ok = ::GetOverlappedResult(dir, &overlapped, &bytes, FALSE);
        if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE)
            return;
        // Nothing returned: the system's buffer ran over and the changes are lost.
        if (!ok || bytes == 0) {
            sink.Change({What::Dropped, QString()});
        } else {
            const auto* base = reinterpret_cast<const char*>(buffer.data());
            for (DWORD at = 0;;) {
                // Records are chained by byte offsets counted from the current record, and 0 marks
                // the last. The name has no terminator and its length is in bytes: 10 bytes are 5
                // characters.
                const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
                const QString relative =
                    QString::fromWCharArray(info->FileName, int(info->FileNameLength / 2));
                const QString path = JoinPath(root, relative, PathStyle::Windows);
                switch (info->Action) {
                case FILE_ACTION_ADDED:
                case FILE_ACTION_RENAMED_NEW_NAME: {
                    // The record does not tell a folder from a file, so the disk is asked. An
                    // entry that is already gone again counts as not a folder.
                    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
                    const bool folder = attributes != INVALID_FILE_ATTRIBUTES &&
                                        (attributes & FILE_ATTRIBUTE_DIRECTORY);
                    sink.Change({info->Action == FILE_ACTION_ADDED ? What::Made : What::MovedIn,
                                 path, folder});
                    break;
                }
                case FILE_ACTION_MODIFIED:
                    sink.Change({What::Written, path});
                    break;
                case FILE_ACTION_REMOVED:
                // A rename inside the tree comes as two records: the old name is reported as
                // Removed, the new one as MovedIn.
                case FILE_ACTION_RENAMED_OLD_NAME:
                    sink.Change({What::Removed, path});
                    break;
                default:
                    break;
                }
                if (info->NextEntryOffset == 0)
                    break;
                at += info->NextEntryOffset;
            }
        }
        // Armed only after the last record is handled, because the new read fills the same buffer.
        if (!Arm()) {
            // The root went away; the next rescan watches it again if it is back.
            sink.Change({What::Dropped, QString()});
            Close();
        }
        sink.Arrived();
    }
};

TChangeSource::TChangeSource(QObject* owner, IChangeSink& sink)
    : d(std::make_unique<Impl>(owner, sink)) {}

TChangeSource::~TChangeSource() = default;

bool TChangeSource::ReportsClose() {
    return false;
}

QString TChangeSource::Watch(const QString& root, const QStringList&, int) {
    return d->Watch(root);
}

void TChangeSource::WatchNewFolder(const QString&, int) {
    // The root's watch covers its whole subtree already.
}

bool TChangeSource::OwnFile(const QString&) {
    // Never asked: the system does not tell a new file from a written one.
    return true;
}

void TChangeSource::ReadNow() {
    // Reports come only with the system's notice.
}

// Counts handles, not folders: a tree of a thousand folders still gives 1, and a closed watch
// gives 0.
int TChangeSource::WatchedFolderCount() const {
    return d->dir != INVALID_HANDLE_VALUE ? 1 : 0;
}

// Only a sharing violation counts as held. Other failures, such as a missing file, give false.
bool NativeHeldForWriting(const QString& path) {
    // Denying others write access fails while a writer holds the file.
    const THandle file(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file && ::GetLastError() == ERROR_SHARING_VIOLATION;
}
