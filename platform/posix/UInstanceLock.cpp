#include "platform/UInstanceLock.h"

#include "platform/UNativePath.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

struct TInstanceLock::THeld {
    int fd;
    ~THeld() { ::close(fd); }
};

TInstanceLock::TInstanceLock() = default;
TInstanceLock::~TInstanceLock() = default;

TInstanceLock::State TInstanceLock::Take(const QString&, const QString& lockFileName) {
    // flock belongs to the open file, not to the process: a second claim in this very process
    // is refused too, and a child process inherits nothing.
    const int fd = ::open(NativePath(lockFileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return State::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_held.reset(new THeld{fd});
        return State::Taken;
    }
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? State::Held : State::Unavailable;
}

void TInstanceLock::Release() {
    // The file stays: removing it would let a start that opened it lock a file nobody sees.
    m_held.reset();
}

QString UserIdentity() {
    return QStringLiteral("uid-%1").arg(::getuid());
}
