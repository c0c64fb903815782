#include "platform/USocket.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/sendfile.h>
#endif

#include <array>
#include <exception>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace Socket {

namespace {

int Fd(Handle s) {
    return int(s);
}

#ifdef Q_OS_LINUX

// sendfile(2) cannot be told MSG_NOSIGNAL. While it runs SIGPIPE is held for this thread, and
// one it raised is taken back, so that a peer's reset is an error and never ends the process.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        m_held = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous) == 0;
        m_wasPending = m_held && Pending();
    }
    ~PipeSignalHeld() {
        if (!m_held)
            return;
        if (!m_wasPending && Pending()) {
            const timespec none{};
            while (sigtimedwait(&m_pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    bool Pending() const {
        sigset_t pending;
        return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    sigset_t m_pipe{};
    sigset_t m_previous{};
    bool m_held = false;
    bool m_wasPending = false;
};

// Makes the socket blocking with a send timeout of one slice for as long as it lives.
class BlockingSlices {
public:
    explicit BlockingSlices(int socket) : m_socket(socket) {
        const int flags = ::fcntl(m_socket, F_GETFL);
        timeval timeout{};
        timeout.tv_usec = long(std::chrono::microseconds(kSlice).count());
        on = flags >= 0 && ::fcntl(m_socket, F_SETFL, flags & ~O_NONBLOCK) == 0;
        if (on && ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
            ::fcntl(m_socket, F_SETFL, flags);
            on = false;
        }
        m_flags = flags;
    }
    ~BlockingSlices() {
        // A failure has closed the socket: its number may be another's by now.
        if (on && std::uncaught_exceptions() == m_exceptions)
            ::fcntl(m_socket, F_SETFL, m_flags);
    }
    BlockingSlices(const BlockingSlices&) = delete;
    BlockingSlices& operator=(const BlockingSlices&) = delete;
    // Whether the socket blocks now; when not, the caller waits as usual.
    bool on = false;

private:
    int m_socket;
    int m_flags = 0;
    int m_exceptions = std::uncaught_exceptions();
};

#endif

} // namespace

std::error_code LastError() {
    return SystemError(errno);
}

void Start() {}

Handle Open(std::error_code& error) {
#if defined(SOCK_NONBLOCK) && defined(SOCK_CLOEXEC)
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        error = LastError();
        return kNone;
    }
    return s;
#else
    const int s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0 || ::fcntl(s, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
        error = LastError();
        if (s >= 0)
            ::close(s);
        return kNone;
    }
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return s;
#endif
}

void Close(Handle s) {
    ::close(Fd(s));
}

void Abort(Handle s) {
    linger now{};
    now.l_onoff = 1;
    now.l_linger = 0;
    ::setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    Close(s);
}

std::error_code StartConnect(Handle s, const asio::ip::tcp::endpoint& endpoint) {
    if (::connect(Fd(s), endpoint.data(), socklen_t(endpoint.size())) == 0)
        return {};
    return LastError();
}

bool SendsWhileConnecting() {
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

std::error_code PendingError(Handle s) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return LastError();
    return value == 0 ? std::error_code() : SystemError(value);
}

Wait WaitFor(Handle s, bool forWriting, bool alsoReading, Clock::time_point deadline,
             const std::stop_token& stop) {
    for (;;) {
        if (stop.stop_requested())
            return Wait::Stopped;
        // Past the deadline the socket is still looked at once: a thread that was not given the
        // processor for a while must not call a connection made meanwhile a time-out.
        const auto now = Clock::now();
        const bool last = now >= deadline;
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(last ? Clock::duration::zero() : deadline - now, kSlice));
        short events = forWriting ? POLLOUT : POLLIN;
        if (alsoReading)
            events |= POLLIN;
        pollfd entry{Fd(s), events, 0};
        const int result = ::poll(&entry, 1, int(slice.count()));
        if ((result < 0 && errno != EINTR) ||
            (result > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL))))
            return Wait::Flagged;
        if (result > 0)
            return forWriting && !(entry.revents & POLLOUT) ? Wait::Readable : Wait::Ready;
        if (last)
            return Wait::TimedOut;
    }
}

std::size_t SendSome(Handle s, std::span<const Piece> pieces, std::error_code& error) {
    constexpr std::size_t kMost = 16;
    const std::size_t count = std::min(pieces.size(), kMost);
    iovec buffers[kMost];
    for (std::size_t i = 0; i < count; ++i)
        buffers[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
    msghdr message{};
    message.msg_iov = buffers;
    message.msg_iovlen = count;
    for (;;) {
        const ssize_t sent = ::sendmsg(Fd(s), &message, MSG_NOSIGNAL);
        if (sent >= 0)
            return std::size_t(sent);
        if (errno != EINTR) {
            error = LastError();
            return 0;
        }
    }
}

std::size_t ReceiveSome(Handle s, char* data, std::size_t size, std::error_code& error) {
    for (;;) {
        const ssize_t got = ::recv(Fd(s), data, size, MSG_DONTWAIT);
        if (got >= 0)
            return std::size_t(got);
        if (errno != EINTR) {
            error = LastError();
            return 0;
        }
    }
}

std::error_code ShutdownSend(Handle s) {
    return ::shutdown(Fd(s), SHUT_WR) == 0 ? std::error_code() : LastError();
}

void HoldPartialSegments(Handle s, bool on) {
#ifdef TCP_CORK
    const int value = on ? 1 : 0;
    ::setsockopt(Fd(s), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
#else
    (void)s;
    (void)on;
#endif
}

std::optional<quint64> Unacknowledged(Handle s, quint64 /*handed*/) {
#ifdef Q_OS_LINUX
    int pending = 0;
    if (::ioctl(Fd(s), SIOCOUTQ, &pending) != 0)
        return std::nullopt;
    return quint64(std::max(pending, 0));
#else
    (void)s;
    return std::nullopt;
#endif
}

PeerWindowNews PeerWindow(Handle s) {
#ifdef Q_OS_LINUX
    // The C library's tcp_info ends before the window, which came with Linux 6.2; its place in
    // the kernel's structure is fixed, as the structure only ever grows.
    constexpr socklen_t kSendWindowAt = 228;
    alignas(tcp_info) std::array<char, 256> info{};
    socklen_t length = socklen_t(info.size());
    if (::getsockopt(Fd(s), IPPROTO_TCP, TCP_INFO, info.data(), &length) != 0 ||
        length < kSendWindowAt + sizeof(quint32))
        return {};
    quint32 window = 0;
    std::memcpy(&window, info.data() + kSendWindowAt, sizeof window);
    quint32 sinceLastAck = 0;
    std::memcpy(&sinceLastAck, info.data() + offsetof(tcp_info, tcpi_last_ack_recv),
                sizeof sinceLastAck);
    return {quint64(window), std::chrono::milliseconds(sinceLastAck)};
#else
    (void)s;
    return {};
#endif
}

void AskForWindowNews(Handle s) {
#ifdef Q_OS_LINUX
    const int on = 1;
    const int second = 1;
    // Silence must not end the connection within the transport's own limits: they decide (127
    // is the most the system takes).
    const int patience = 127;
    ::setsockopt(Fd(s), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(Fd(s), IPPROTO_TCP, TCP_KEEPIDLE, &second, sizeof second);
    ::setsockopt(Fd(s), IPPROTO_TCP, TCP_KEEPINTVL, &second, sizeof second);
    ::setsockopt(Fd(s), IPPROTO_TCP, TCP_KEEPCNT, &patience, sizeof patience);
#else
    (void)s;
#endif
}

TFileSendResult TransmitMessage(Handle, const TOpenFile&, qint64, std::span<const char>,
                                std::span<const char>, IFileSendHost&) {
    return {true, 0};
}

TFileSendResult SendFileRange(Handle s, const TOpenFile& file, qint64 from, qint64 count,
                              IFileSendHost& host) {
#ifdef Q_OS_LINUX
    const PipeSignalHeld held;
    // Blocking calls that give up after a slice: the system waits for room itself, as a plain
    // loop would, and a stop request or a stall is still seen within a slice.
    const BlockingSlices slices(Fd(s));
    qint64 sent = 0;
    auto deadline = Clock::now() + host.Stall();
    while (sent < count) {
        if (host.StopToken().stop_requested())
            host.Fail(Wait::Stopped);
        off_t offset = off_t(from + sent);
        const auto size = std::size_t(std::min<qint64>(count - sent, qint64(1) << 30));
        const ssize_t n = ::sendfile(Fd(s), int(file.handle), &offset, size);
        if (n > 0) {
            sent += n;
            host.Handed(quint64(n));
            host.Progress(from + sent);
            deadline = Clock::now() + host.Stall();
            continue;
        }
        if (n == 0)
            break;
        const int code = errno;
        if (code == EINTR)
            continue;
        if (code == EAGAIN || code == EWOULDBLOCK) {
            if (Clock::now() >= deadline)
                host.Fail(Wait::TimedOut);
            // Until there is room, reading whatever the peer says as it comes: a peer that
            // writes a lot before it reads is not kept waiting a slice for every piece.
            host.DrainPeer();
            host.WaitToSend(deadline);
            continue;
        }
        if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP)
            return {true, sent};
        host.Fail(SystemError(code));
    }
    return {false, sent};
#else
    (void)s;
    (void)file;
    (void)from;
    (void)count;
    (void)host;
    return {true, 0};
#endif
}

} // namespace Socket
