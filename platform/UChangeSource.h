#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The system's part of the change watcher, one file per system (platform/posix: inotify,
// platform/windows: ReadDirectoryChangesW): it keeps the watches and says what the system
// reported. What each report means to the caller, and the queue of changes, are shared
// (UChangeWatcher.cpp).

// One report of the system, before the watcher judges it.
struct TSystemChange {
    enum class What {
        Dropped,   // the system dropped reports: anything may have changed
        Made,      // a new name made in a watched folder (a file, a link, a folder)
        MovedIn,   // a name moved in whole
        Written,   // written to
        Closed,    // its writer closed it
        Removed,   // removed, or moved away
        Watching,  // a folder is watched from now on
        Unwatched, // a watched folder is let go
    };
    What what;
    QString path;        // empty for Dropped
    bool folder = false; // for Made and MovedIn: the name is a folder
};

class IChangeSink {
public:
    virtual void Change(const TSystemChange& change) = 0;
    // Reports came in from the system's own notice (not from ReadNow).
    virtual void Arrived() = 0;

protected:
    ~IChangeSink() = default;
};

class TChangeSource {
public:
    // owner: the object whose thread hears the system; its notifier is a child of it.
    TChangeSource(QObject* owner, IChangeSink& sink);
    ~TChangeSource();
    TChangeSource(const TChangeSource&) = delete;
    TChangeSource& operator=(const TChangeSource&) = delete;

    // Whether the system tells a writer's close apart, and a new file from a written one.
    static bool ReportsClose();

    // As TChangeWatcher::Watch, with at most limit folders watched (-1: the system's own limit).
    QString Watch(const QString& root, const QStringList& folders, int limit);
    // A folder that was just made in a watched one: watched at once where the system watches
    // folder by folder, so that files made in it before the next scan are seen.
    void WatchNewFolder(const QString& folder, int limit);
    // Whether a new name is a file of its own rather than another link to a file made before.
    static bool OwnFile(const QString& path);

    // Reports that came since the system's last notice, given now; never waits.
    void ReadNow();
    int WatchedFolderCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Its own signal may be on the way up the stack: disabled now, deleted later.
template <class Notifier> void DropNotifier(Notifier*& notifier) {
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

// Why folders cannot be watched when the system's limits stop it.
QString WatchLimitReached();
