#pragma once

#include "monitor/UQueueSnapshot.h"
#include "platform/UInstanceLock.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// One running program per settings file. The first start holds a lock that the system lets go
// of when the program ends, however it ends, and listens on a local socket named after the
// settings file; a later start finds the lock taken, asks the first one to come forward and ends.
// The lock is "<settings file>.lock" beside the settings file (kept there: removing it while held
// would let a second lock be taken), on Windows a session mutex; on Linux the socket's name is
// abstract and just as exclusive, so neither the environment nor a cleaned runtime folder lets a
// second program in. A status request on the same socket is answered, without waiting, with the
// queue the program last set.
class QLocalSocket;

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // folder holds the socket where socket names are files (POSIX but Linux): by default the
    // user's runtime folder (none elsewhere).
    explicit TSingleInstance(const QString& settingsFileName, QString folder = DefaultFolder(),
                             QObject* parent = nullptr);
    ~TSingleInstance() override;

    static QString DefaultFolder();

    // True when this process is the first for the settings file and now listens; false when
    // another one runs, after it has been asked to come forward.
    bool Claim();

    // Whether a program serves the settings file now, found by its socket: no lock is taken (a
    // start at that moment would take it for a running program) and nothing is asked of it.
    bool IsServed() const;

    // The running program's answer to a status request.
    struct TStatusAnswer {
        // Whether a program serves the settings file.
        bool served = false;
        // Its queue; none when it did not answer in time (an older program does not).
        std::optional<TQueueSnapshot> queue;
    };
    // Asks the program that serves the settings file for its queue, waiting at most wait for
    // the connection and as long again for the answer. Takes no lock.
    TStatusAnswer AskStatus(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) const;

    // What this program answers a status request with, from now on.
    void SetQueue(const TQueueSnapshot& queue);

    // The name that ties the lock and the socket to the settings file and the user.
    QString key() const { return m_key; }
    QString lockFileName() const { return m_lockFileName; }

Q_SIGNALS:
    // A later start asked for the window.
    void activationRequested();

private:
    bool Listen(bool replaceLeftover);
    bool ConnectToRunning(QLocalSocket& socket) const;
    bool AskRunningToActivate() const;
    void Answer(QLocalSocket* peer);

    QString m_key;
    QString m_serverName;
    QString m_lockFileName;
    TInstanceLock m_lock;
    std::unique_ptr<QLocalServer> m_server;
    TQueueSnapshot m_queue;
};
