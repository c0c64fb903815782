#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// One change the system reported in a watched folder.
struct TChangeEvent {
    enum class Kind {
        Created,     // a new name for a file of its own: a writer's new file (its writes and
                     // close follow), or one made unnamed (O_TMPFILE) and linked in whole
                     // (they never come under this name)
        Written,     // a file was written to (or created, where the system does not tell the
                     // two apart) and may still be open for writing
        Closed,      // a file's writer closed it, or a whole file was moved in
        Appeared,    // a link to a file was made: its content was there before
        Removed,     // a file was removed or moved away
        FolderAdded, // a folder is watched from now on; what it held before was not seen
        Unwatched,   // a folder is no longer watched: what happens in it is seen only by scans
        Overflow,    // the system dropped events: anything may have changed
    };
    Kind kind;
    QString path; // empty for Overflow
    bool operator==(const TChangeEvent&) const = default;
};

// Watches a set of folders for changes (inotify on Linux; ReadDirectoryChangesW on the root, with
// its subtree, on Windows). It only tells what happened; the caller decides what to do and when.
// Everything runs on the thread the watcher lives in.
class TChangeWatcher : public QObject {
    Q_OBJECT
public:
    explicit TChangeWatcher(QObject* parent = nullptr);
    ~TChangeWatcher() override;

    // Whether the system says when a writer closes a file. Where it does not, a file that was
    // written is finished once nobody holds it open for writing (NativeHeldForWriting).
    static bool ReportsClose();

    // Watches root and the folders below it as the last scan listed them (root first); folders no
    // longer listed are let go. Empty root: watches nothing. Returns why some folder could not be
    // watched when the system's limits or resources stopped it (those changes are then seen only
    // by rescans); empty when every folder that still exists is watched.
    QString Watch(const QString& root, const QStringList& folders);

    // Every change reported since the last call, in order; never waits.
    QList<TChangeEvent> TakeEvents();

    // At most this many folders are watched; beyond it Watch reports the system's limit. The
    // system's own limit applies anyway; tests set a small one.
    void SetWatchLimit(int limit) { m_watchLimit = limit; }

    // Folders of this name are none of the watcher's business: made or moved in, they are neither
    // watched nor reported (a program's own working folders inside the tree).
    void IgnoreFolderName(const QString& name) { m_ignoredFolderName = name; }

    // How many folders are being watched now.
    int WatchedFolderCount() const;

Q_SIGNALS:
    // Changes are waiting for TakeEvents.
    void changed();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int m_watchLimit = -1;
    QString m_ignoredFolderName;
};

// Whether some program has the file open for writing, where the system can tell cheaply
// (Windows: it cannot be opened while denying others write access). False where it cannot tell.
bool NativeHeldForWriting(const QString& path);
