#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

// One running program per settings file. The first start holds a lock and listens on a local
// socket, both named after the settings file; a later start finds the lock taken, asks the first
// one to come forward and ends.
class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // folder holds the lock file and, on POSIX, the socket: by default the user's runtime folder.
    explicit TSingleInstance(const QString& settingsFileName, QString folder = DefaultFolder(),
                             QObject* parent = nullptr);
    ~TSingleInstance() override;

    static QString DefaultFolder();

    // True when this process is the first for the settings file and now listens; false when
    // another one runs, after it has been asked to come forward.
    bool Claim();

    // The name that ties the lock and the socket to the settings file and the user.
    QString key() const { return m_key; }

Q_SIGNALS:
    // A later start asked for the window.
    void activationRequested();

private:
    void Listen();
    bool AskRunningToActivate() const;

    QString m_key;
    QString m_serverName;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
