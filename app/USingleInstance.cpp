#include "app/USingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

const QByteArray kActivate = "activate\n";
const QByteArray kStatus = "status\n";
constexpr int kWaitMs = 2000;
// No request is longer; a peer that sends more without a line break is dropped.
constexpr qint64 kLongestRequest = 64;
// The largest answer read: a queue of some thousands of printers.
constexpr qint64 kLongestAnswer = 64 * 1024 * 1024;

QString SettingsPath(const QString& settingsFileName) {
    // Links and dots lead to the same file, and so to the same program.
    const QFileInfo info(settingsFileName);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString KeyFor(const QString& settingsPath) {
    const QByteArray identity = (UserIdentity() + u'\n' + settingsPath).toUtf8();
    return QStringLiteral("ZorvoClient-") +
           QString::fromLatin1(
               QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace

TSingleInstance::TSingleInstance(const QString& settingsFileName, QString folder, QObject* parent)
    : QObject(parent), m_key(KeyFor(SettingsPath(settingsFileName))),
      m_serverName(LocalNamesEndWithOwner()
                       ? m_key
                       : QDir(folder).filePath(m_key + QStringLiteral(".socket"))),
      m_lockFileName(SettingsPath(settingsFileName) + QStringLiteral(".lock")) {}

TSingleInstance::~TSingleInstance() {
    m_server.reset();
    m_lock.Release();
}

QString TSingleInstance::DefaultFolder() {
    // No socket file at all: nothing to make or to leave behind.
    if (LocalNamesEndWithOwner())
        return QString();
    // Private to the user on POSIX ($XDG_RUNTIME_DIR, or a 0700 folder Qt makes in /tmp).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

bool TSingleInstance::Claim() {
    const TInstanceLock::State lock = m_lock.Take(m_key, m_lockFileName);
    if (lock != TInstanceLock::State::Held) {
        if (Listen(lock == TInstanceLock::State::Taken))
            return true;
        const bool nameInUse =
            m_server && m_server->serverError() == QAbstractSocket::AddressInUseError;
        if (!nameInUse)
            // No way to listen at all: run without being found rather than not at all.
            return true;
        if (!LocalNamesEndWithOwner() && lock == TInstanceLock::State::Unavailable) {
            // Without the lock a socket file may be a dead program's: only an answer tells.
            if (AskRunningToActivate())
                return false;
            Listen(true);
            return true;
        }
        // Taken but the name is in use: the lock file was removed under a running program.
        m_lock.Release();
    }
    // The owner may still be on its way from taking the lock to listening.
    QElapsedTimer waited;
    waited.start();
    while (!AskRunningToActivate() && waited.elapsed() < kWaitMs)
        QThread::msleep(50);
    return false;
}

bool TSingleInstance::Listen(bool replaceLeftover) {
    // Holding the lock means no live owner: a socket file left behind belongs to a dead one.
    if (replaceLeftover && !LocalNamesEndWithOwner())
        QLocalServer::removeServer(m_serverName);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(LocalNamesAreAbstract() ? QLocalServer::AbstractNamespaceOption
                                                       : QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            const auto readRequest = [this, peer] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > kLongestRequest)
                        peer->abort();
                    return;
                }
                const QByteArray request = peer->readLine(kLongestRequest);
                if (request == kActivate)
                    Q_EMIT activationRequested();
                else if (request == kStatus)
                    Answer(peer);
            };
            connect(peer, &QLocalSocket::readyRead, this, readRequest);
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            readRequest();
        }
    });
    return m_server->listen(m_serverName);
}

void TSingleInstance::SetQueue(const TQueueSnapshot& queue) {
    m_queue = queue;
}

void TSingleInstance::Answer(QLocalSocket* peer) {
    if (!LocalPeerIsThisUser(peer->socketDescriptor())) {
        peer->abort();
        return;
    }
    // Written as the peer reads it; the socket closes once it is out.
    peer->write(QJsonDocument(QueueToJson(m_queue)).toJson(QJsonDocument::Compact) + '\n');
    peer->disconnectFromServer();
}

bool TSingleInstance::ConnectToRunning(QLocalSocket& socket) const {
    if (LocalNamesAreAbstract())
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(m_serverName);
    return socket.waitForConnected(kWaitMs);
}

bool TSingleInstance::IsServed() const {
    QLocalSocket socket;
    const bool served = ConnectToRunning(socket);
    socket.abort();
    return served;
}

TSingleInstance::TStatusAnswer TSingleInstance::AskStatus(std::chrono::milliseconds wait) const {
    TStatusAnswer answer;
    QLocalSocket socket;
    if (LocalNamesAreAbstract())
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(int(wait.count())))
        return answer;
    answer.served = true;
    socket.write(kStatus);
    const QDeadlineTimer deadline(wait);
    QByteArray reply;
    while (!reply.endsWith('\n') && reply.size() < kLongestAnswer) {
        if (socket.bytesAvailable() == 0 &&
            (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))))
            break;
        reply += socket.readAll();
    }
    socket.abort();
    if (!reply.endsWith('\n'))
        return answer;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        answer.queue = QueueFromJson(document.object());
    return answer;
}

bool TSingleInstance::AskRunningToActivate() const {
    QLocalSocket socket;
    if (!ConnectToRunning(socket))
        return false;
    socket.write(kActivate);
    const bool written = socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return written;
}
