#pragma once

#include "monitor/UQueueSnapshot.h"
#include "platform/UInstanceLock.h"
#include "platform/ULocalChannel.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// One running program per settings file. The first start holds a lock that the system lets go
// of when the program ends, however it ends, and listens on a local channel named after the
// settings file; a later start finds the lock taken, asks the first one to come forward and ends.
// The lock is "<settings file>.lock" beside the settings file (kept there: removing it while held
// would let a second lock be taken), on Windows a session mutex. The lock alone decides who runs:
// a channel's name that another user took first costs only the channel, never the start.
// The channel (see ULocalChannel.h) admits only this user, each connection checked by both ends,
// so nobody else can ask the program for anything or answer in its place. A status request on it
// is answered, without waiting, with the queue the program last set.
class QLocalSocket;

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // folder holds the socket where names are files (POSIX); empty for the system's folders
    // (see LocalSocketFolders).
    explicit TSingleInstance(const QString& settingsFileName, const QString& folder = QString(),
                             QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Who may use the channel, before Claim; by default the current user only.
    void SetAccess(const TLocalAccess& access) { m_access = access; }

    // True when this process is the first for the settings file and now runs (listening on the
    // channel, or, where it cannot, without it: see unreachableLine); false when another one
    // runs, after it has been asked to come forward.
    bool Claim();

    // Why the running program could not open its channel, as one line for its log: --status and
    // a later start cannot reach it. Empty when it listens.
    QString unreachableLine() const;

    // Whether a program of this user serves the settings file now, found by its channel: no
    // lock is taken (a start at that moment would take it for a running program) and nothing is
    // asked of it.
    bool IsServed() const;

    // The running program's answer to a status request.
    struct TStatusAnswer {
        // Whether a program of this user serves the settings file.
        bool served = false;
        // Its queue; none when it did not answer in time (an older program does not).
        std::optional<TQueueSnapshot> queue;
        // Why the channel could not be asked (another user holds its name, its folder is not
        // private): whether a program runs is unknown.
        QString unreachable;
    };
    // Asks the program that serves the settings file for its queue, waiting at most wait for
    // the connection and as long again for the answer. Takes no lock; believes nobody but this
    // user's process.
    TStatusAnswer AskStatus(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) const;

    // What this program answers a status request with, from now on.
    void SetQueue(const TQueueSnapshot& queue);

    // The name that ties the lock and the channel to the settings file and the user.
    QString key() const { return m_key; }
    QString lockFileName() const { return m_lockFileName; }
    // The socket file's path, or the pipe's name.
    QString channelName() const { return m_channelName; }

Q_SIGNALS:
    // A later start asked for the window.
    void activationRequested();

private:
    enum class TListen { Listening, Served, Unreachable };
    enum class TAnswerer { Nobody, ThisUser, Stranger };

    TListen Listen();
    void KeepName();
    void CheckName();
    TAnswerer Connect(QLocalSocket& socket, int waitMs, const QString& name) const;
    TAnswerer ConnectToProgram(QLocalSocket& socket, int waitMs, QString* unreachable) const;
    bool AskRunningToActivate() const;
    void WaitToActivate() const;
    void Accept(qintptr descriptor);
    void Answer(QLocalSocket* peer);
    static QString StrangerHoldsName(const QString& name);

    QString m_key;
    // Where a program of this user may listen; this one listens in the first.
    QStringList m_folders;
    QString m_folder;
    QString m_channelName;
    QString m_lockFileName;
    TLocalAccess m_access;
    TInstanceLock m_lock;
    std::unique_ptr<TLocalListener> m_listener;
    QString m_unreachable;
    // Made by KeepName: a status request or a later start needs neither.
    std::unique_ptr<QFileSystemWatcher> m_folderWatch;
    std::unique_ptr<QTimer> m_nameCheck;
    TQueueSnapshot m_queue;
};
