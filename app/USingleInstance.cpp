#include "app/USingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

const QByteArray kActivate = "activate\n";
constexpr int kWaitMs = 2000;

QString KeyFor(const QString& settingsFileName) {
    // The user takes part because pipe names on Windows are shared by the whole machine.
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    // Links and dots lead to the same file, and so to the same program.
    const QFileInfo info(settingsFileName);
    const QString canonical = info.canonicalFilePath();
    const QByteArray identity =
        (user + u'\n' + (canonical.isEmpty() ? info.absoluteFilePath() : canonical)).toUtf8();
    return QStringLiteral("ZorvoClient-") +
           QString::fromLatin1(
               QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace

TSingleInstance::TSingleInstance(const QString& settingsFileName, QString folder, QObject* parent)
    : QObject(parent), m_key(KeyFor(settingsFileName)),
#ifdef Q_OS_WIN
      m_serverName(m_key),
#else
      m_serverName(QDir(folder).filePath(m_key + QStringLiteral(".socket"))),
#endif
      m_lock(QDir(folder).filePath(m_key + QStringLiteral(".lock"))) {
    // Only a dead owner makes the lock stale, however long it has been held.
    m_lock.setStaleLockTime(0);
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::DefaultFolder() {
    // Private to the user on POSIX ($XDG_RUNTIME_DIR, or a 0700 folder Qt makes in /tmp).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

bool TSingleInstance::Claim() {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (m_lock.tryLock(0)) {
            Listen();
            return true;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            // The lock cannot be made at all (no such folder, no rights): run unguarded rather
            // than not at all.
            return true;
        }
        // The owner may still be on its way from taking the lock to listening.
        if (AskRunningToActivate() || waited.elapsed() > kWaitMs)
            return false;
        QThread::msleep(50);
    }
}

void TSingleInstance::Listen() {
    // Holding the lock means no live owner: a socket left behind belongs to a dead one.
    QLocalServer::removeServer(m_serverName);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            const auto readRequest = [this, peer] {
                if (peer->canReadLine() && peer->readLine() == kActivate)
                    Q_EMIT activationRequested();
            };
            connect(peer, &QLocalSocket::readyRead, this, readRequest);
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            readRequest();
        }
    });
    m_server->listen(m_serverName);
}

bool TSingleInstance::AskRunningToActivate() const {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kWaitMs))
        return false;
    socket.write(kActivate);
    const bool written = socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return written;
}
