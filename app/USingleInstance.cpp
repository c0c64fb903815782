#include "app/USingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

const QByteArray kActivate = "activate\n";
constexpr int kWaitMs = 2000;

// Socket names that vanish with their owner: a name in use always means a live program.
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
constexpr bool kNamesEndWithOwner = true;
#else
constexpr bool kNamesEndWithOwner = false;
#endif

QString SettingsPath(const QString& settingsFileName) {
    // Links and dots lead to the same file, and so to the same program.
    const QFileInfo info(settingsFileName);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Who runs the program, from the system rather than from the environment, which a service or a
// script may leave without USER.
QString UserIdentity() {
#ifdef Q_OS_WIN
    // Pipe names are shared by the whole machine; the session tells users apart.
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return QStringLiteral("session-%1").arg(session);
#else
    return QStringLiteral("uid-%1").arg(::getuid());
#endif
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
#if defined(Q_OS_WIN) || defined(Q_OS_LINUX)
      m_serverName(m_key),
#else
      m_serverName(QDir(folder).filePath(m_key + QStringLiteral(".socket"))),
#endif
      m_lockFileName(SettingsPath(settingsFileName) + QStringLiteral(".lock")) {
#if defined(Q_OS_WIN) || defined(Q_OS_LINUX)
    Q_UNUSED(folder);
#endif
}

TSingleInstance::~TSingleInstance() {
    m_server.reset();
    ReleaseLock();
}

QString TSingleInstance::DefaultFolder() {
#if defined(Q_OS_WIN) || defined(Q_OS_LINUX)
    // No socket file at all: nothing to make or to leave behind.
    return QString();
#else
    // Private to the user on POSIX ($XDG_RUNTIME_DIR, or a 0700 folder Qt makes in /tmp).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
#endif
}

bool TSingleInstance::Claim() {
    const LockState lock = TakeLock();
    if (lock != LockState::Held) {
        if (Listen(lock == LockState::Taken))
            return true;
        const bool nameInUse =
            m_server && m_server->serverError() == QAbstractSocket::AddressInUseError;
        if (!nameInUse)
            // No way to listen at all: run without being found rather than not at all.
            return true;
        if (!kNamesEndWithOwner && lock == LockState::Unavailable) {
            // Without the lock a socket file may be a dead program's: only an answer tells.
            if (AskRunningToActivate())
                return false;
            Listen(true);
            return true;
        }
        // Taken but the name is in use: the lock file was removed under a running program.
        ReleaseLock();
    }
    // The owner may still be on its way from taking the lock to listening.
    QElapsedTimer waited;
    waited.start();
    while (!AskRunningToActivate() && waited.elapsed() < kWaitMs)
        QThread::msleep(50);
    return false;
}

#ifdef Q_OS_WIN
TSingleInstance::LockState TSingleInstance::TakeLock() {
    const std::wstring name = (QStringLiteral("Local\\") + m_key).toStdWString();
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex)
        return LockState::Unavailable;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return LockState::Held;
    }
    m_mutex = mutex;
    return LockState::Taken;
}

void TSingleInstance::ReleaseLock() {
    if (m_mutex)
        ::CloseHandle(static_cast<HANDLE>(m_mutex));
    m_mutex = nullptr;
}
#else
TSingleInstance::LockState TSingleInstance::TakeLock() {
    // flock belongs to the open file, not to the process: a second claim in this very process
    // is refused too, and a child process inherits nothing.
    const int fd =
        ::open(QFile::encodeName(m_lockFileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return LockState::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lockFd = fd;
        return LockState::Taken;
    }
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? LockState::Held : LockState::Unavailable;
}

void TSingleInstance::ReleaseLock() {
    // The file stays: removing it would let a start that opened it lock a file nobody sees.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}
#endif

bool TSingleInstance::Listen(bool replaceLeftover) {
    // Holding the lock means no live owner: a socket file left behind belongs to a dead one.
    if (replaceLeftover && !kNamesEndWithOwner)
        QLocalServer::removeServer(m_serverName);
    m_server = std::make_unique<QLocalServer>();
#ifdef Q_OS_LINUX
    m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
#else
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
#endif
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
    return m_server->listen(m_serverName);
}

bool TSingleInstance::IsServed() const {
    QLocalSocket socket;
#ifdef Q_OS_LINUX
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
#endif
    socket.connectToServer(m_serverName);
    const bool served = socket.waitForConnected(kWaitMs);
    socket.abort();
    return served;
}

bool TSingleInstance::AskRunningToActivate() const {
    QLocalSocket socket;
#ifdef Q_OS_LINUX
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
#endif
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kWaitMs))
        return false;
    socket.write(kActivate);
    const bool written = socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return written;
}
