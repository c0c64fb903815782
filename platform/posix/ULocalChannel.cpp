/*
 * Offers a channel between programs of one user over Unix stream sockets that live as files.
 * Access rests on two checks: the folder must belong to the effective user and be closed to
 * others, and the peer's user id must equal our own. A caller picks a folder, builds a name in it,
 * may clear a dead socket from that name, then listens. The listener owns the descriptor, the file
 * and the notifier through one state object, so dropping that object ends listening.
 */
#include "platform/ULocalChannel.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A socket address for path; false when the path does not fit.
bool SocketAddress(const QByteArray& path, sockaddr_un& address) {
    // Zeroing first leaves the path ended by a zero byte, which is why the size test refuses an
    // equal length: with the 108 bytes Linux has, 107 fit and 108 do not.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

} // namespace

bool LocalNamesAreFiles() {
    return true;
}

QStringList LocalSocketFolders() {
    const QString fallback = QStringLiteral("/tmp/zorvo-client-%1").arg(::geteuid());
    const QString runtime = QStringLiteral("/run/user/%1").arg(::geteuid());
    // The runtime folder is only looked at, never made, and goes first when it passes; the
    // fallback is listed without a check.
    if (PrivateFolderProblem(runtime, false).isEmpty())
        return {runtime, fallback};
    return {fallback};
}

// Returns an empty string when the folder is good, otherwise the reason as text. A folder that
// exists already is no error for mkdir, but it must pass the same checks as one just made.
QString PrivateFolderProblem(const QString& folder, bool make) {
    const QByteArray path = QFile::encodeName(folder);
    if (make && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("não pôde ser criada (%1)").arg(SystemError(errno));
    // lstat: a link, even to a good folder, could be turned elsewhere later.
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT ? QStringLiteral("não existe")
                               : QStringLiteral("não pôde ser lida (%1)").arg(SystemError(errno));
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("não é uma pasta");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("pertence a outro usuário (uid %1)").arg(status.st_uid);
    // Any right for group or others is refused: 0750 & 077 leaves 050, and the text shows 0750,
    // while 0700 passes.
    if ((status.st_mode & 077) != 0)
        return QStringLiteral("outros usuários têm acesso a ela (modo %1)")
            .arg(uint(status.st_mode & 07777), 4, 8, QLatin1Char('0'));
    return QString();
}

QString LocalChannelName(const QString& folder, const QString& key) {
    return QDir(folder).filePath(key + QStringLiteral(".socket"));
}

// True means the name is free afterwards, also when nothing was there. Only a refused connection
// proves that a socket file has no listener; an answered one, another error or a file of another
// kind is left alone and gives false.
bool RemoveDeadSocket(const QString& name) {
    const QByteArray path = QFile::encodeName(name);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT;
    sockaddr_un address;
    if (!S_ISSOCK(status.st_mode) || !SocketAddress(path, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool refused =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED;
    ::close(fd);
    // ENOENT here means someone else removed the file in the meantime, which serves as well.
    return refused && (::unlink(path.constData()) == 0 || errno == ENOENT);
}

bool LocalPeerIsAllowed(qintptr descriptor, TLocalEnd, const TLocalAccess&) {
    // The credentials the peer had when it connected or began to listen.
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // Credentials that can't be read count as a refusal.
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
#else
    uid_t user = 0;
    gid_t group = 0;
    return ::getpeereid(int(descriptor), &user, &group) == 0 && user == ::geteuid();
#endif
}

// Owns what a running listener holds. Device and inode record which file bind made, since the path
// alone can come to name another one.
struct TLocalListener::TState {
    int fd = -1;
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    bool InPlace() const {
        struct stat status {};
        return ::lstat(path.constData(), &status) == 0 && S_ISSOCK(status.st_mode) &&
               status.st_dev == device && status.st_ino == inode;
    }
    ~TState() {
        // The notifier watches fd, so it must go before fd is closed.
        notifier.reset();
        // Another program's socket at the same name is not ours to remove.
        if (InPlace())
            ::unlink(path.constData());
        ::close(fd);
    }
};

TLocalListener::TLocalListener(QObject* parent) : QObject(parent) {}

// Defined here, where TState is complete, so that its owner can delete it.
TLocalListener::~TLocalListener() = default;

TLocalListener::TResult TLocalListener::Listen(const QString& name, const TLocalAccess&) {
    // An earlier listener goes first, so listening again on the same name does not collide with
    // our own file.
    m_state.reset();
    m_error.clear();
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un address;
    if (!SocketAddress(path, address)) {
        m_error = QStringLiteral("nome longo demais para um socket: %1").arg(name);
        return TResult::Failed;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = SystemError(errno);
        return TResult::Failed;
    }
    // bind makes the file and fails where any file is: nothing already there is replaced.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Kept at once, because close may change errno.
        const int error = errno;
        ::close(fd);
        m_error = SystemError(error);
        return error == EADDRINUSE ? TResult::NameInUse : TResult::Failed;
    }
    auto state = std::make_unique<TState>();
    state->fd = fd;
    state->path = path;
    struct stat status {};
    if (::lstat(path.constData(), &status) == 0) {
        state->device = status.st_dev;
        state->inode = status.st_ino;
    }
    // From here a failure needs no cleanup by hand: leaving the function destroys state, which
    // removes the file and closes fd.
    if (::listen(fd, 16) != 0) {
        m_error = SystemError(errno);
        return TResult::Failed;
    }
    state->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // One activation may stand for several waiting peers, so accept runs until it fails; fd is
    // non-blocking, otherwise the last call would hang the event loop. Each descriptor passes to
    // the receivers of accepted, as nothing here closes it.
    connect(state->notifier.get(), &QSocketNotifier::activated, this, [this, fd] {
        int peer;
        while ((peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
            Q_EMIT accepted(peer);
    });
    m_state = std::move(state);
    return TResult::Listening;
}

bool TLocalListener::StillInPlace() const {
    return m_state && m_state->InPlace();
}
