#include "app/USingleInstance.h"

#include "util/UTerminalSafe.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QThread>

namespace {

const QByteArray kActivate = "activate\n";
const QByteArray kStatus = "status\n";
constexpr int kWaitMs = 2000;
// No request is longer; a peer that sends more without a line break is dropped.
constexpr qint64 kLongestRequest = 64;
// The largest answer read: a queue of some thousands of printers.
constexpr qint64 kLongestAnswer = 64 * 1024 * 1024;
// How often a socket file that a cleaner may remove is looked for, beside the folder's events.
constexpr int kNameCheckMs = 10000;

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

QString FolderProblem(const QString& folder, const QString& problem) {
    return QStringLiteral("a pasta %1 %2")
        .arg(TerminalSafe(QDir::toNativeSeparators(folder)), problem);
}

} // namespace

TSingleInstance::TSingleInstance(const QString& settingsFileName, const QString& folder,
                                 QObject* parent)
    : QObject(parent), m_key(KeyFor(SettingsPath(settingsFileName))),
      m_folders(folder.isEmpty() || !LocalNamesAreFiles() ? LocalSocketFolders()
                                                          : QStringList{folder}),
      m_folder(m_folders.value(0)), m_channelName(LocalChannelName(m_folder, m_key)),
      m_lockFileName(SettingsPath(settingsFileName) + QStringLiteral(".lock")) {}

TSingleInstance::~TSingleInstance() {
    m_nameCheck.reset();
    m_folderWatch.reset();
    m_listener.reset();
    m_lock.Release();
}

bool TSingleInstance::Claim() {
    if (m_lock.Take(m_key, m_lockFileName) == TInstanceLock::State::Held) {
        WaitToActivate();
        return false;
    }
    // The lock is this start's, or no lock can be had here: the channel tells whether a program
    // of this user serves the settings already.
    switch (Listen()) {
    case TListen::Listening:
    case TListen::Unreachable:
        return true;
    case TListen::Served:
        // With the lock taken, the lock file was removed under a running program.
        m_lock.Release();
        WaitToActivate();
        return false;
    }
    return true;
}

QString TSingleInstance::unreachableLine() const {
    if (m_unreachable.isEmpty())
        return QString();
    return QStringLiteral("Canal local indisponível (%1): ZorvoClient --status e uma nova "
                          "abertura não alcançam este programa")
        .arg(m_unreachable);
}

QString TSingleInstance::StrangerHoldsName(const QString& name) {
    return QStringLiteral("%1 está em uso por outro usuário")
        .arg(TerminalSafe(QDir::toNativeSeparators(name)));
}

TSingleInstance::TListen TSingleInstance::Listen() {
    if (LocalNamesAreFiles()) {
        const QString problem = PrivateFolderProblem(m_folder, true);
        if (!problem.isEmpty()) {
            m_unreachable = FolderProblem(m_folder, problem);
            return TListen::Unreachable;
        }
    }
    // Twice: once more after a dead program's socket file is removed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto listener = std::make_unique<TLocalListener>();
        const TLocalListener::TResult result = listener->Listen(m_channelName, m_access);
        if (result == TLocalListener::TResult::Listening) {
            connect(listener.get(), &TLocalListener::accepted, this, &TSingleInstance::Accept);
            m_listener = std::move(listener);
            m_unreachable.clear();
            KeepName();
            return TListen::Listening;
        }
        if (result == TLocalListener::TResult::Failed) {
            m_unreachable = QStringLiteral("%1: %2").arg(
                TerminalSafe(QDir::toNativeSeparators(m_channelName)), listener->errorString());
            return TListen::Unreachable;
        }
        QLocalSocket socket;
        switch (Connect(socket, kWaitMs, m_channelName)) {
        case TAnswerer::ThisUser:
            return TListen::Served;
        case TAnswerer::Stranger:
            m_unreachable = StrangerHoldsName(m_channelName);
            return TListen::Unreachable;
        case TAnswerer::Nobody:
            if (!RemoveDeadSocket(m_channelName)) {
                m_unreachable = StrangerHoldsName(m_channelName);
                return TListen::Unreachable;
            }
            break;
        }
    }
    m_unreachable = StrangerHoldsName(m_channelName);
    return TListen::Unreachable;
}

void TSingleInstance::KeepName() {
    // A temporary-file cleaner may remove the socket file, or its folder, under the program.
    if (!LocalNamesAreFiles() || m_nameCheck)
        return;
    m_folderWatch = std::make_unique<QFileSystemWatcher>();
    m_nameCheck = std::make_unique<QTimer>();
    connect(m_folderWatch.get(), &QFileSystemWatcher::directoryChanged, this,
            &TSingleInstance::CheckName);
    connect(m_nameCheck.get(), &QTimer::timeout, this, &TSingleInstance::CheckName);
    m_folderWatch->addPath(m_folder);
    m_nameCheck->start(kNameCheckMs);
}

void TSingleInstance::CheckName() {
    if (m_listener && m_listener->StillInPlace())
        return;
    const QFileInfo name(m_channelName);
    // Whatever stands there now is not this program's to replace.
    if (name.exists() || name.isSymLink())
        return;
    m_listener.reset();
    Listen();
    if (!m_folderWatch->directories().contains(m_folder))
        m_folderWatch->addPath(m_folder);
}

void TSingleInstance::Accept(qintptr descriptor) {
    // Checked before a byte is read: another user's request, "activate" included, gets nothing.
    const bool allowed = LocalPeerIsAllowed(descriptor, TLocalEnd::Server, m_access);
    auto* peer = new QLocalSocket(this);
    peer->setSocketDescriptor(descriptor);
    if (!allowed) {
        peer->abort();
        peer->deleteLater();
        return;
    }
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

void TSingleInstance::SetQueue(const TQueueSnapshot& queue) {
    m_queue = queue;
}

void TSingleInstance::Answer(QLocalSocket* peer) {
    // Written as the peer reads it; the socket closes once it is out.
    peer->write(QJsonDocument(QueueToJson(m_queue)).toJson(QJsonDocument::Compact) + '\n');
    peer->disconnectFromServer();
}

TSingleInstance::TAnswerer TSingleInstance::Connect(QLocalSocket& socket, int waitMs,
                                                    const QString& name) const {
    socket.connectToServer(name);
    if (!socket.waitForConnected(waitMs)) {
        // A pipe whose security shuts this user out is another user's.
        return socket.error() == QLocalSocket::SocketAccessError && !LocalNamesAreFiles()
                   ? TAnswerer::Stranger
                   : TAnswerer::Nobody;
    }
    if (LocalPeerIsAllowed(socket.socketDescriptor(), TLocalEnd::Client, m_access))
        return TAnswerer::ThisUser;
    socket.abort();
    return TAnswerer::Stranger;
}

TSingleInstance::TAnswerer TSingleInstance::ConnectToProgram(QLocalSocket& socket, int waitMs,
                                                             QString* unreachable) const {
    QString problem;
    for (qsizetype i = 0; i < m_folders.size(); ++i) {
        const QString& folder = m_folders.at(i);
        const QString name = LocalChannelName(folder, m_key);
        // Only the folder a program would listen in now can keep it from being asked; the
        // others are looked in for a program started earlier.
        const bool first = i == 0;
        if (LocalNamesAreFiles()) {
            const QFileInfo info(folder);
            // No folder: no program could have listened there.
            if (!info.exists() && !info.isSymLink())
                continue;
            const QString folderProblem = PrivateFolderProblem(folder, false);
            if (!folderProblem.isEmpty()) {
                if (first)
                    problem = FolderProblem(folder, folderProblem);
                continue;
            }
        }
        switch (Connect(socket, waitMs, name)) {
        case TAnswerer::ThisUser:
            return TAnswerer::ThisUser;
        case TAnswerer::Stranger:
            if (first)
                problem = StrangerHoldsName(name);
            break;
        case TAnswerer::Nobody:
            break;
        }
        socket.abort();
    }
    if (unreachable)
        *unreachable = problem;
    return problem.isEmpty() ? TAnswerer::Nobody : TAnswerer::Stranger;
}

bool TSingleInstance::IsServed() const {
    QLocalSocket socket;
    const bool served = ConnectToProgram(socket, kWaitMs, nullptr) == TAnswerer::ThisUser;
    socket.abort();
    return served;
}

TSingleInstance::TStatusAnswer TSingleInstance::AskStatus(std::chrono::milliseconds wait) const {
    TStatusAnswer answer;
    QLocalSocket socket;
    if (ConnectToProgram(socket, int(wait.count()), &answer.unreachable) != TAnswerer::ThisUser)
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
    if (ConnectToProgram(socket, kWaitMs, nullptr) != TAnswerer::ThisUser)
        return false;
    socket.write(kActivate);
    const bool written = socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return written;
}

void TSingleInstance::WaitToActivate() const {
    // The owner may still be on its way from taking the lock to listening.
    QElapsedTimer waited;
    waited.start();
    while (!AskRunningToActivate() && waited.elapsed() < kWaitMs)
        QThread::msleep(50);
}
