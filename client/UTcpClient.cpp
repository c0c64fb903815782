#include "client/UTcpClient.h"

#include "client/UFileToSend.h"
#include "client/USocketErrors.h"
#include "client/UWireFormat.h"
#include "util/UErrors.h"
#include "util/UIntegerText.h"

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#ifdef Q_OS_WIN
// Before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <mswsock.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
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
#endif
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/sendfile.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

#ifdef Q_OS_WIN
using Native = SOCKET;
constexpr Native kNoSocket = INVALID_SOCKET;
#else
using Native = int;
constexpr Native kNoSocket = -1;
#endif
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

// Waits are cut into slices this long, so that a stop request is seen within one.
constexpr auto kSlice = std::chrono::milliseconds(100);
// How long a reset may follow an agent's close, where only a reset shows that the agent did not
// take everything: several round trips on any local network.
constexpr auto kResetGrace = std::chrono::milliseconds(500);
// Content up to this size is read into memory and leaves with the rest of its message in one
// system call.
constexpr qint64 kSmallContent = 64 * 1024;
// The piece of the plain read-and-send loop.
constexpr qint64 kPiece = 64 * 1024;

const QString kCancelled = QStringLiteral("Operation cancelled.");

std::error_code SystemError(int code) {
    return {code, asio::error::get_system_category()};
}

std::error_code LastSocketError() {
#ifdef Q_OS_WIN
    return SystemError(::WSAGetLastError());
#else
    return SystemError(errno);
#endif
}

bool WouldBlock(const std::error_code& error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}

bool ConnectUnderway(const std::error_code& error) {
    return error == asio::error::in_progress || error == asio::error::would_block ||
           error == asio::error::interrupted;
}

// The error the system holds for the socket (a reset, a refused connection), or none.
std::error_code PendingError(Native s) {
    int value = 0;
#ifdef Q_OS_WIN
    int length = sizeof value;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &length) != 0)
        return LastSocketError();
#else
    socklen_t length = sizeof value;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return LastSocketError();
#endif
    return value == 0 ? std::error_code() : SystemError(value);
}

// Flagged: ready, but with an error or a hang-up to report. Readable: asked for writing and
// reading, only reading is possible.
enum class Wait { Ready, Flagged, Readable, TimedOut, Stopped };

// Until the socket can be written (or read) or has an error to report, at most until the
// deadline.
Wait WaitFor(Native s, bool forWriting, bool alsoReading, Clock::time_point deadline,
             const std::stop_token& stop) {
    for (;;) {
        if (stop.stop_requested())
            return Wait::Stopped;
        const auto now = Clock::now();
        if (now >= deadline)
            return Wait::TimedOut;
        const auto slice = std::chrono::ceil<std::chrono::microseconds>(
            std::min<Clock::duration>(deadline - now, kSlice));
#ifdef Q_OS_WIN
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &readable);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval timeout{};
        timeout.tv_sec = long(slice.count() / 1000000);
        timeout.tv_usec = long(slice.count() % 1000000);
        // A connection attempt that failed shows in the exception set.
        const int result = ::select(0, !forWriting || alsoReading ? &readable : nullptr,
                                    forWriting ? &writable : nullptr, &failed, &timeout);
        // On an error the call that follows reports it.
        if (result < 0 || (result > 0 && FD_ISSET(s, &failed)))
            return Wait::Flagged;
        if (result > 0)
            return forWriting && !FD_ISSET(s, &writable) ? Wait::Readable : Wait::Ready;
#else
        short events = forWriting ? POLLOUT : POLLIN;
        if (alsoReading)
            events |= POLLIN;
        pollfd entry{s, events, 0};
        const int result = ::poll(&entry, 1, int((slice.count() + 999) / 1000));
        if ((result < 0 && errno != EINTR) ||
            (result > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL))))
            return Wait::Flagged;
        if (result > 0)
            return forWriting && !(entry.revents & POLLOUT) ? Wait::Readable : Wait::Ready;
#endif
    }
}

[[noreturn]] void RaiseWaitFailure(Wait wait) {
    if (wait == Wait::Stopped)
        throw ESocketError(kCancelled);
    throw ESocketError(SocketErrorMessage(asio::error::timed_out));
}

struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::error_code error;
    asio::ip::address_v4 address;
};

// IPv4 only: a literal is used unchanged, a name takes the system resolver's first IPv4 address.
// A silent name server can hold the resolver far beyond the connection's limit, so it runs on a
// thread of its own that is left to finish alone when the caller gives up.
asio::ip::address_v4 ResolveV4(const QString& host, Clock::time_point deadline,
                               const std::stop_token& stop) {
    const std::string name = host.toStdString();
    std::error_code error;
    const asio::ip::address_v4 literal = asio::ip::make_address_v4(name, error);
    if (!error)
        return literal;

    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name] {
        asio::io_context context;
        asio::ip::tcp::resolver resolver(context);
        std::error_code failure;
        const auto results = resolver.resolve(asio::ip::tcp::v4(), name, "0",
                                              asio::ip::resolver_base::numeric_service, failure);
        std::lock_guard lock(lookup->mutex);
        if (!failure && results.empty())
            failure = asio::error::host_not_found;
        if (!failure)
            lookup->address = results.begin()->endpoint().address().to_v4();
        lookup->error = failure;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    while (!lookup->done.wait_for(lock, kSlice, [&] { return lookup->finished; })) {
        if (stop.stop_requested())
            RaiseWaitFailure(Wait::Stopped);
        if (Clock::now() >= deadline)
            RaiseWaitFailure(Wait::TimedOut);
    }
    if (lookup->error)
        throw ESocketError(SocketErrorMessage(lookup->error));
    return lookup->address;
}

#ifdef Q_OS_WIN

// The layout of TCP_INFO_v0 (mstcpip.h), which MinGW and older SDKs do not declare.
struct TcpInfoV0 {
    int State;
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs;
    ULONG MinRttUs;
    ULONG BytesInFlight;
    ULONG Cwnd;
    ULONG SndWnd;
    ULONG RcvWnd;
    ULONG RcvBuf;
    ULONG64 BytesOut;
    ULONG64 BytesIn;
    ULONG BytesReordered;
    ULONG BytesRetrans;
    ULONG FastRetrans;
    ULONG DupAcksIn;
    ULONG TimeoutEpisodes;
    UCHAR SynRetrans;
};

// SIO_TCP_INFO, _WSAIORW(IOC_VENDOR, 39): Windows 10 1703 and later.
constexpr DWORD kSioTcpInfo = 0xD8000027;

bool QueryTcpInfo(SOCKET s, TcpInfoV0& info) {
    DWORD version = 0;
    DWORD returned = 0;
    return ::WSAIoctl(s, kSioTcpInfo, &version, sizeof version, &info, sizeof info, &returned,
                      nullptr, nullptr) == 0;
}

LPFN_TRANSMITFILE TransmitFileFunction(SOCKET s) {
    GUID id = WSAID_TRANSMITFILE;
    LPFN_TRANSMITFILE function = nullptr;
    DWORD returned = 0;
    if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
                   sizeof function, &returned, nullptr, nullptr) != 0)
        return nullptr;
    return function;
}

struct EventHandle {
    HANDLE handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EventHandle() = default;
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    ~EventHandle() {
        if (handle)
            ::CloseHandle(handle);
    }
};

#else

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

#endif

// Holds partial segments back while one message goes out in several calls, so that its head
// and tail travel inside full segments instead of waiting on Nagle's rule; the last part is
// pushed when the hold ends.
class Corked {
public:
    explicit Corked(const Native& socket) : m_socket(socket) { Set(1); }
    ~Corked() {
        if (m_socket != kNoSocket)
            Set(0);
    }
    Corked(const Corked&) = delete;
    Corked& operator=(const Corked&) = delete;

private:
    void Set(int on) {
#ifdef TCP_CORK
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#else
        (void)on;
#endif
    }
    // The client's own handle, read when the hold ends: a failure may have closed it.
    const Native& m_socket;
};

#ifdef Q_OS_LINUX
// Makes the socket blocking with a send timeout of one slice for as long as it lives.
class BlockingSlices {
public:
    explicit BlockingSlices(const Native& socket) : m_socket(socket) {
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
        if (on && m_socket != kNoSocket)
            ::fcntl(m_socket, F_SETFL, m_flags);
    }
    BlockingSlices(const BlockingSlices&) = delete;
    BlockingSlices& operator=(const BlockingSlices&) = delete;
    // Whether the socket blocks now; when not, the caller waits as usual.
    bool on = false;

private:
    const Native& m_socket;
    int m_flags = 0;
};
#endif

// A part of a gathered send.
struct Piece {
    const char* data;
    std::size_t size;
};

// Windows Sockets must be started before the first lookup or socket.
void StartSockets() {
#ifdef Q_OS_WIN
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

// A new IPv4 stream socket, non-blocking and not inherited by child processes.
Native NewSocket(std::error_code& error) {
#ifdef Q_OS_WIN
    // Overlapped, for TransmitFile.
    const Native s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    u_long nonBlocking = 1;
    if (s == kNoSocket || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        error = LastSocketError();
        if (s != kNoSocket)
            ::closesocket(s);
        return kNoSocket;
    }
    return s;
#elif defined(SOCK_NONBLOCK) && defined(SOCK_CLOEXEC)
    const Native s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == kNoSocket)
        error = LastSocketError();
    return s;
#else
    const Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket || ::fcntl(s, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
        error = LastSocketError();
        if (s != kNoSocket)
            ::close(s);
        return kNoSocket;
    }
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return s;
#endif
}

void CloseSocket(Native s) {
#ifdef Q_OS_WIN
    ::closesocket(s);
#else
    ::close(s);
#endif
}

// One gathered send: the bytes the system took, or an error (would-block included).
std::size_t SendSome(Native s, std::span<const Piece> pieces, std::error_code& error) {
    constexpr std::size_t kMost = 16;
    const std::size_t count = std::min(pieces.size(), kMost);
#ifdef Q_OS_WIN
    WSABUF buffers[kMost];
    for (std::size_t i = 0; i < count; ++i) {
        buffers[i].buf = const_cast<char*>(pieces[i].data);
        buffers[i].len = ULONG(std::min<std::size_t>(pieces[i].size, 1u << 30));
    }
    DWORD sent = 0;
    if (::WSASend(s, buffers, DWORD(count), &sent, 0, nullptr, nullptr) != 0) {
        error = LastSocketError();
        return 0;
    }
    return sent;
#else
    iovec buffers[kMost];
    for (std::size_t i = 0; i < count; ++i)
        buffers[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
    msghdr message{};
    message.msg_iov = buffers;
    message.msg_iovlen = count;
    for (;;) {
        const ssize_t sent = ::sendmsg(s, &message, MSG_NOSIGNAL);
        if (sent >= 0)
            return std::size_t(sent);
        if (errno != EINTR) {
            error = LastSocketError();
            return 0;
        }
    }
#endif
}

// One read: the byte count (0 at end of stream), or an error (would-block included).
std::size_t ReceiveSome(Native s, char* data, std::size_t size, std::error_code& error) {
    for (;;) {
#ifdef Q_OS_WIN
        const int got = ::recv(s, data, int(size), 0);
#else
        const ssize_t got = ::recv(s, data, size, MSG_DONTWAIT);
#endif
        if (got >= 0)
            return std::size_t(got);
        error = LastSocketError();
        if (error != asio::error::interrupted)
            return 0;
        error.clear();
    }
}

// What the peer has taken of a connection's bytes so far: a change is progress.
struct Taken {
    // Bytes sent that the peer's system has not acknowledged yet.
    std::optional<quint64> unacknowledged;
    // The receive window the peer offers.
    std::optional<quint64> window;
    // How long ago the peer's last acknowledgement, which brought that window, came; zero where
    // the system cannot tell.
    std::chrono::milliseconds sinceLastAck{0};
    bool operator==(const Taken& other) const {
        return unacknowledged == other.unacknowledged && window == other.window;
    }
    bool allAcknowledged() const { return !unacknowledged || *unacknowledged == 0; }
};

// The receive window the peer offers and how long ago it came.
struct PeerWindowNews {
    std::optional<quint64> window;
    std::chrono::milliseconds sinceLastAck{0};
};

} // namespace

struct TTcpClient::Impl {
    explicit Impl(TTcpClient& o) : owner(o) {}

    TTcpClient& owner;
    Native socket = kNoSocket;
    // Bytes handed to the system on this connection.
    quint64 handed = 0;
    qint64 progressTotal = 0;
    // The peer's end of stream has arrived.
    bool peerEnded = false;
    // The sending direction is shut down, since shutAt.
    bool shut = false;
    Clock::time_point shutAt;
    // The connection attempt is still under way, to be given up at connectDeadline.
    bool connecting = false;
    Clock::time_point connectDeadline;
    // The receive window the peer offered once the connection was made: the room it has when
    // it holds nothing unread. Unknown where the system cannot tell.
    std::optional<quint64> openWindow;
    bool sampleWindow = false;

    Native native() const { return socket; }

    void Close() noexcept {
        if (socket != kNoSocket)
            CloseSocket(std::exchange(socket, kNoSocket));
    }

    // Closes with a reset: a message given up on must not reach the agent later, whole, from
    // what the system still holds to send, or the file sent again would be printed twice.
    void Abort() noexcept {
        if (socket == kNoSocket)
            return;
        linger now{};
        now.l_onoff = 1;
        now.l_linger = 0;
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now),
                     sizeof now);
        Close();
    }

    [[noreturn]] void Fail(const std::error_code& error) {
        Abort();
        throw ESocketError(SocketErrorMessage(error));
    }

    [[noreturn]] void Fail(Wait wait) {
        Abort();
        RaiseWaitFailure(wait);
    }

    Wait WaitOrFail(bool forWriting, Clock::time_point deadline) {
        const Wait wait = WaitFor(native(), forWriting, false, deadline, owner.stopToken);
        if (wait == Wait::TimedOut || wait == Wait::Stopped)
            Fail(wait);
        return wait;
    }

    // Until more bytes can be sent. What the peer says meanwhile is read and dropped: a peer
    // that writes before it reads would otherwise wait for us while we wait for it.
    void WaitToSend(Clock::time_point deadline) {
        for (;;) {
            const Wait wait = WaitFor(native(), true, !peerEnded, deadline, owner.stopToken);
            if (wait == Wait::TimedOut || wait == Wait::Stopped)
                Fail(wait);
            if (wait != Wait::Readable)
                return;
            Drain();
        }
    }

    // With `lazy`, where the system allows, returns while the connection is still being made:
    // the first send then finishes it.
    void Open(const asio::ip::tcp::endpoint& endpoint, Clock::time_point deadline, bool lazy) {
        std::error_code error;
        socket = NewSocket(error);
        if (error)
            Fail(error);
        handed = 0;
        peerEnded = false;
        shut = false;
        connecting = false;
        openWindow.reset();
        // A message that goes out with the connection is small: it narrows no window, and the
        // window is only known once it is out.
        sampleWindow = !lazy;
        if (::connect(native(), endpoint.data(), int(endpoint.size())) == 0) {
            Established();
            return;
        }
        error = LastSocketError();
        if (!ConnectUnderway(error))
            Fail(error);
#ifdef Q_OS_LINUX
        // A send on a socket still connecting says "would block" here (elsewhere it fails), and
        // on a nearby agent the connection is mostly made by the time connect returns.
        if (lazy) {
            connecting = true;
            connectDeadline = deadline;
            return;
        }
#else
        (void)lazy;
#endif
        FinishConnect(deadline);
    }

    void FinishConnect(Clock::time_point deadline) {
        connecting = false;
        // Writable with nothing flagged is a connection made.
        if (WaitOrFail(true, deadline) != Wait::Ready) {
            const std::error_code error = PendingError(native());
            if (error)
                Fail(error);
        }
        Established();
    }

    // The connection is made: the window the peer offers now is its room with nothing unread.
    void Established() {
        if (sampleWindow)
            openWindow = PeerWindow().window;
    }

    // Every byte of the buffers, waiting while the peer takes none for at most limits.stall.
    void Send(std::span<Piece> pieces) {
        auto deadline = Clock::now() + owner.limits.stall;
        for (;;) {
            while (!pieces.empty() && pieces.front().size == 0)
                pieces = pieces.subspan(1);
            if (pieces.empty())
                return;
            std::error_code error;
            std::size_t sent = SendSome(socket, pieces, error);
            if (error) {
                if (!WouldBlock(error))
                    Fail(error);
                if (connecting) {
                    FinishConnect(connectDeadline);
                    deadline = Clock::now() + owner.limits.stall;
                    continue;
                }
                WaitToSend(deadline);
                continue;
            }
            if (std::exchange(connecting, false))
                Established();
            handed += sent;
            deadline = Clock::now() + owner.limits.stall;
            while (sent > 0) {
                const std::size_t step = std::min(sent, pieces.front().size);
                pieces.front().data += step;
                pieces.front().size -= step;
                sent -= step;
                if (pieces.front().size == 0)
                    pieces = pieces.subspan(1);
            }
        }
    }

    void Send(QByteArrayView bytes) {
        Piece piece{bytes.data(), std::size_t(bytes.size())};
        Send(std::span(&piece, 1));
    }

    // The plain loop: the content read piece by piece and sent. Returns the bytes sent, fewer
    // than count when the file ended first.
    qint64 SendPieces(TFileToSend& file, qint64 from, qint64 count) {
        const std::unique_ptr<char[]> piece(new char[std::size_t(kPiece)]);
        qint64 sent = 0;
        while (sent < count) {
            const qint64 got =
                file.ReadAt(piece.get(), std::min(kPiece, count - sent), from + sent);
            if (got <= 0)
                break;
            Send(QByteArrayView(piece.get(), got));
            sent += got;
            Progress(from + sent);
        }
        return sent;
    }

#ifdef Q_OS_LINUX
    // The content straight from the file to the socket. Stops early when the file ends, and
    // with `unsupported` set where the file system cannot do it (the plain loop goes on).
    qint64 SendFileZeroCopy(TFileToSend& file, qint64 size, bool& unsupported) {
        const PipeSignalHeld held;
        // Blocking calls that give up after a slice: the system waits for room itself, as a
        // plain loop would, and a stop request or a stall is still seen within a slice.
        const BlockingSlices slices(socket);
        qint64 sent = 0;
        auto deadline = Clock::now() + owner.limits.stall;
        while (sent < size) {
            if (owner.stopToken.stop_requested())
                Fail(Wait::Stopped);
            off_t offset = off_t(sent);
            const auto count = std::size_t(std::min<qint64>(size - sent, qint64(1) << 30));
            const ssize_t n = ::sendfile(native(), file.Descriptor(), &offset, count);
            if (n > 0) {
                sent += n;
                handed += quint64(n);
                Progress(sent);
                deadline = Clock::now() + owner.limits.stall;
                continue;
            }
            if (n == 0)
                break;
            const int code = errno;
            if (code == EINTR)
                continue;
            if (code == EAGAIN || code == EWOULDBLOCK) {
                // A slice without room: what the peer says is read, so that a peer that writes
                // before it reads cannot stall us.
                if (Clock::now() >= deadline)
                    Fail(Wait::TimedOut);
                if (!peerEnded)
                    Drain();
                // Until there is room, reading whatever the peer says as it comes: a peer that
                // writes a lot before it reads is not kept waiting a slice for every piece.
                WaitToSend(deadline);
                continue;
            }
            if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) {
                unsupported = true;
                break;
            }
            Fail(SystemError(code));
        }
        return sent;
    }
#endif

#ifdef Q_OS_WIN
    // Waits for one overlapped TransmitFile: while the connection's sent-bytes counter moves,
    // the transfer is alive. What the peer says meanwhile is read and dropped, as in WaitToSend
    // (the socket blocks here, so only what has arrived is read).
    void WaitTransmitted(SOCKET s, OVERLAPPED& overlapped, HANDLE event, ULONG64 lastOut) {
        auto deadline = Clock::now() + owner.limits.stall;
        std::array<char, 16384> scratch;
        for (;;) {
            if (::WaitForSingleObject(event, DWORD(kSlice.count())) != WAIT_TIMEOUT)
                return;
            u_long arrived = 0;
            for (int round = 0;
                 round < 64 && ::ioctlsocket(s, FIONREAD, &arrived) == 0 && arrived > 0; ++round) {
                if (::recv(s, scratch.data(), int(std::min<u_long>(arrived, scratch.size())), 0) <=
                    0)
                    break;
            }
            Wait failure = Wait::Ready;
            TcpInfoV0 info{};
            if (owner.stopToken.stop_requested()) {
                failure = Wait::Stopped;
            } else if (QueryTcpInfo(s, info) && info.BytesOut != lastOut) {
                lastOut = info.BytesOut;
                deadline = Clock::now() + owner.limits.stall;
            } else if (Clock::now() >= deadline) {
                failure = Wait::TimedOut;
            }
            if (failure != Wait::Ready) {
                // The transfer must be over before its OVERLAPPED goes out of scope.
                ::CancelIoEx(HANDLE(s), &overlapped);
                ::WaitForSingleObject(event, INFINITE);
                Fail(failure);
            }
        }
    }

    // head, content and tail through TransmitFile, in overlapped pieces so that every wait stays
    // bounded and can be stopped. -1 where the system lacks the means (the sent-bytes counter
    // came with Windows 10 1703); the plain loop is used then.
    qint64 Transmit(QByteArrayView head, TFileToSend& file, qint64 size, QByteArrayView tail) {
        const SOCKET s = native();
        TcpInfoV0 info{};
        const LPFN_TRANSMITFILE transmit = TransmitFileFunction(s);
        const EventHandle event;
        if (!transmit || !event.handle || !QueryTcpInfo(s, info))
            return -1;
        const HANDLE fileHandle = HANDLE(file.NativeHandle());
        // Overlapped calls are documented for blocking sockets.
        u_long nonBlocking = 0;
        if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
            Fail(LastSocketError());
        constexpr qint64 kChunk = qint64(16) << 20;
        qint64 sent = 0;
        do {
            const qint64 chunk = std::min(kChunk, size - sent);
            const bool first = sent == 0;
            const bool last = sent + chunk == size;
            TRANSMIT_FILE_BUFFERS buffers{};
            if (first) {
                buffers.Head = const_cast<char*>(head.data());
                buffers.HeadLength = DWORD(head.size());
            }
            if (last) {
                buffers.Tail = const_cast<char*>(tail.data());
                buffers.TailLength = DWORD(tail.size());
            }
            OVERLAPPED overlapped{};
            overlapped.Offset = DWORD(quint64(sent) & 0xFFFFFFFFu);
            overlapped.OffsetHigh = DWORD(quint64(sent) >> 32);
            overlapped.hEvent = event.handle;
            ::ResetEvent(event.handle);
            LARGE_INTEGER position{};
            position.QuadPart = sent;
            ::SetFilePointerEx(fileHandle, position, nullptr, FILE_BEGIN);
            if (!transmit(s, fileHandle, DWORD(chunk), 0, &overlapped, &buffers, 0)) {
                const int code = ::WSAGetLastError();
                if (code != WSA_IO_PENDING && code != ERROR_IO_PENDING)
                    Fail(SystemError(code));
                WaitTransmitted(s, overlapped, event.handle, info.BytesOut);
            }
            DWORD transferred = 0;
            DWORD flags = 0;
            if (!::WSAGetOverlappedResult(s, &overlapped, &transferred, FALSE, &flags))
                Fail(LastSocketError());
            QueryTcpInfo(s, info);
            // A file that shrank underway ended the piece early.
            if (transferred == 0 || file.Size() < sent + chunk)
                break;
            handed += quint64(chunk) + (first ? quint64(head.size()) : 0) +
                      (last ? quint64(tail.size()) : 0);
            sent += chunk;
            Progress(sent);
        } while (sent < size);
        nonBlocking = 1;
        if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
            Fail(LastSocketError());
        return sent;
    }
#endif

    void Progress(qint64 sent) {
        if (owner.progress)
            owner.progress(sent, progressTotal);
    }

    qint64 SendLarge(QByteArrayView head, TFileToSend& file, qint64 size, QByteArrayView tail) {
        progressTotal = size;
#ifdef Q_OS_WIN
        const qint64 transmitted = Transmit(head, file, size, tail);
        if (transmitted >= 0)
            return transmitted;
#endif
        const Corked corked(socket);
        Send(head);
        qint64 sent = 0;
#ifdef Q_OS_LINUX
        bool unsupported = false;
        sent = SendFileZeroCopy(file, size, unsupported);
        if (unsupported)
            sent += SendPieces(file, sent, size - sent);
#else
        sent = SendPieces(file, 0, size);
#endif
        if (sent == size)
            Send(tail);
        return sent;
    }

    // Bytes sent that the peer's system has not acknowledged yet; nothing where the system
    // cannot tell.
    std::optional<quint64> Unacknowledged() {
#if defined(Q_OS_LINUX)
        int pending = 0;
        if (::ioctl(native(), SIOCOUTQ, &pending) != 0)
            return std::nullopt;
        return quint64(std::max(pending, 0));
#elif defined(Q_OS_WIN)
        TcpInfoV0 info{};
        if (!QueryTcpInfo(native(), info))
            return std::nullopt;
        return quint64(info.BytesInFlight) + (handed > info.BytesOut ? handed - info.BytesOut : 0);
#else
        return std::nullopt;
#endif
    }

    // The receive window the peer offers now; nothing where the system cannot tell.
    PeerWindowNews PeerWindow() {
#if defined(Q_OS_LINUX)
        // The C library's tcp_info ends before the window, which came with Linux 6.2; its place
        // in the kernel's structure is fixed, as the structure only ever grows.
        constexpr socklen_t kSendWindowAt = 228;
        alignas(tcp_info) std::array<char, 256> info{};
        socklen_t length = socklen_t(info.size());
        if (::getsockopt(native(), IPPROTO_TCP, TCP_INFO, info.data(), &length) != 0 ||
            length < kSendWindowAt + sizeof(quint32))
            return {};
        quint32 window = 0;
        std::memcpy(&window, info.data() + kSendWindowAt, sizeof window);
        quint32 sinceLastAck = 0;
        std::memcpy(&sinceLastAck, info.data() + offsetof(tcp_info, tcpi_last_ack_recv),
                    sizeof sinceLastAck);
        return {quint64(window), std::chrono::milliseconds(sinceLastAck)};
#elif defined(Q_OS_WIN)
        TcpInfoV0 info{};
        if (!QueryTcpInfo(native(), info))
            return {};
        return {quint64(info.SndWnd), {}};
#else
        return {};
#endif
    }

    // Asks the peer's system now and then, while we wait, for an acknowledgement that carries
    // its window: once the agent has read everything it may have no other reason to send one.
    void AskForWindowNews() {
#if defined(Q_OS_LINUX)
        const int on = 1;
        const int second = 1;
        // Silence must not end the connection within our own limits: they decide (127 is the
        // most the system takes).
        const int patience = 127;
        ::setsockopt(native(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(native(), IPPROTO_TCP, TCP_KEEPIDLE, &second, sizeof second);
        ::setsockopt(native(), IPPROTO_TCP, TCP_KEEPINTVL, &second, sizeof second);
        ::setsockopt(native(), IPPROTO_TCP, TCP_KEEPCNT, &patience, sizeof patience);
#endif
    }

    // Reads and drops what has arrived, up to the peer's end of stream. A bounded number of
    // reads, so that a peer that never stops talking cannot hold the caller past its limits.
    void Drain() {
        std::array<char, 16384> scratch;
        for (int round = 0; round < 64; ++round) {
            std::error_code error;
            const std::size_t got = ReceiveSome(socket, scratch.data(), scratch.size(), error);
            if (WouldBlock(error))
                return;
            if (error)
                Fail(error);
            if (got == 0) {
                peerEnded = true;
                return;
            }
        }
    }

    // Whether the agent's end of stream, seen at endSeenAt, confirms the delivery. Where the
    // system cannot tell what was acknowledged, the close alone does once a while has passed
    // without the reset that an agent closing with bytes unread (or before they came) gets.
    bool ConfirmedByClose(Clock::time_point endSeenAt) {
        const std::optional<quint64> unacknowledged = Unacknowledged();
        if (unacknowledged)
            return *unacknowledged == 0;
        return Clock::now() - endSeenAt >=
               std::min<Clock::duration>(owner.limits.linger, kResetGrace);
    }

    Taken Look() {
        const PeerWindowNews news = PeerWindow();
        return {Unacknowledged(), news.window, news.sinceLastAck};
    }

    // Whether the agent may have read all it was sent: its system acknowledged every byte and
    // its window is as wide as when it held nothing. Where the system cannot tell the window,
    // the acknowledgement alone; where it cannot tell the acknowledgements either (Windows
    // before 10 1703), never: only the agent's close confirms.
    bool WindowOpen(const Taken& taken) const {
        return taken.unacknowledged && taken.allAcknowledged() &&
               (!taken.window || !openWindow || *taken.window >= *openWindow);
    }

    void Shut() {
        if (shut)
            return;
#ifdef Q_OS_WIN
        const bool done = ::shutdown(socket, SD_SEND) == 0;
#else
        const bool done = ::shutdown(socket, SHUT_WR) == 0;
#endif
        if (!done) {
            const std::error_code error = LastSocketError();
            // A reset that came first explains a refused shutdown better than the shutdown does.
            const std::error_code pending = PendingError(native());
            Fail(pending ? pending : error);
        }
        shut = true;
        shutAt = Clock::now();
    }

    // The delivery is confirmed by the agent's end of stream once its system has acknowledged
    // every byte. An agent that keeps its side open is let go once it has read everything: its
    // window wide open and unmoved for `stall` (and `linger` after the shutdown at the least).
    // While it still holds bytes unread, the wait goes on as long as it keeps taking them, and
    // ends in failure after `stall` without progress.
    void Linger() {
        // Shut down a while ago, the peer has often answered already: look before waiting.
        bool lookFirst = shut;
        Shut();
        const auto keptOpenUntil = shutAt + owner.limits.linger;
        std::optional<Taken> previous;
        std::optional<Clock::time_point> endSeenAt;
        auto progressAt = shutAt;
        auto windowMovedAt = shutAt;
        bool askedForNews = false;
        auto pause = std::chrono::microseconds(50);
        for (;;) {
            if (!peerEnded) {
                if (!std::exchange(lookFirst, false)) {
                    // One slice at a time, so that the peer's progress is seen as it comes.
                    const Wait wait =
                        WaitFor(native(), false, false, Clock::now() + kSlice, owner.stopToken);
                    if (wait == Wait::Stopped)
                        Fail(wait);
                    if (!std::exchange(askedForNews, true))
                        AskForWindowNews();
                }
                // Closing with unread bytes would reset the connection, and the peer's system
                // would then drop what the peer has not read yet: read all the peer sends.
                Drain();
            } else {
                // The end of stream is in; the last acknowledgement, or a reset, is on its way.
                if (owner.stopToken.stop_requested())
                    Fail(Wait::Stopped);
                std::this_thread::sleep_for(pause);
                pause = std::min<std::chrono::microseconds>(pause * 2, kSlice);
                // Where a reset after the end of stream shows only to a read.
                Drain();
            }
            // The peer closed after its system had taken every byte: a peer that closes with
            // bytes unread resets instead, and bytes that come after its close are never
            // acknowledged.
            if (peerEnded) {
                if (!endSeenAt) {
                    endSeenAt = Clock::now();
                    // Where acknowledgements cannot be seen, the end of stream is the agent's
                    // last news.
                    if (!Unacknowledged())
                        progressAt = std::max(progressAt, *endSeenAt);
                }
                if (ConfirmedByClose(*endSeenAt)) {
                    Close();
                    return;
                }
            }
            const Taken taken = Look();
            const std::error_code pending = PendingError(native());
            if (pending)
                Fail(pending);
            const auto now = Clock::now();
            if (taken != previous) {
                // As of the acknowledgement that brought the news: deliveries awaited one after
                // another must not each wait anew for what happened while others were awaited.
                // The first look counts as news, in case the last acknowledgement brought some.
                const auto at = std::max(shutAt, now - taken.sinceLastAck);
                progressAt = at;
                // Acknowledgements say nothing of the agent's own reading; a window that moved
                // does.
                if (!previous || taken.window != previous->window)
                    windowMovedAt = at;
                previous = taken;
            }
            if (WindowOpen(taken)) {
                // The agent keeps its side open, but it has read the whole message. A slow
                // agent's system opens the window in steps far apart: only a window that has not
                // moved for as long as a stall may take shows that the agent is done.
                if (now >= keptOpenUntil && now - windowMovedAt >= owner.limits.stall) {
                    Drain();
                    Close();
                    return;
                }
            } else if (now - progressAt >= owner.limits.stall) {
                // It holds bytes unread and takes none.
                Fail(Wait::TimedOut);
            }
        }
    }
};

TTcpClient::TTcpClient() : d(std::make_unique<Impl>(*this)) {}

TTcpClient::~TTcpClient() {
    Close();
}

void TTcpClient::Connect() {
    Connect(false);
}

void TTcpClient::ConnectAndWrite(QByteArrayView bytes) {
    Connect(true);
    WriteBytes(bytes.data(), bytes.size());
    if (d->connecting)
        d->FinishConnect(d->connectDeadline);
}

void TTcpClient::Connect(bool lazy) {
    if (host.isEmpty())
        throw ESocketError(QStringLiteral("A Host is required"));
    if (port == 0)
        throw ESocketError(QStringLiteral("A Port is required"));
    Close();
    StartSockets();
    const auto deadline = Clock::now() + limits.connect;
    asio::ip::address_v4 address;
    const auto known = hostAddresses ? hostAddresses->ipv4.constFind(host)
                                     : QHash<QString, quint32>::const_iterator();
    if (hostAddresses && known != hostAddresses->ipv4.cend()) {
        address = asio::ip::address_v4(*known);
    } else {
        address = ResolveV4(host, deadline, stopToken);
        if (hostAddresses)
            hostAddresses->ipv4.insert(host, address.to_uint());
    }
    d->Open(asio::ip::tcp::endpoint(address, port), deadline, lazy);
}

bool TTcpClient::Connected() const {
    return d->socket != kNoSocket;
}

void TTcpClient::WriteBytes(const char* data, qint64 size) {
    WriteGathered({QByteArrayView(data, size)});
}

void TTcpClient::WriteGathered(std::initializer_list<QByteArrayView> pieces) {
    if (!Connected())
        throw ESocketError(QStringLiteral("Not Connected"));
    std::array<Piece, 8> buffers;
    std::size_t count = 0;
    for (const QByteArrayView piece : pieces) {
        if (count == buffers.size()) {
            d->Send(std::span(buffers.data(), count));
            count = 0;
        }
        buffers[count++] = Piece{piece.data(), std::size_t(piece.size())};
    }
    d->Send(std::span(buffers.data(), count));
}

void TTcpClient::WriteLn(const QString& text) {
    WriteBytes(WireFormat::TextLine(text));
}

qint64 TTcpClient::WriteWithFile(QByteArrayView head, TFileToSend& file, qint64 size,
                                 QByteArrayView tail) {
    if (!Connected())
        throw ESocketError(QStringLiteral("Not Connected"));
    if (size > kSmallContent)
        return d->SendLarge(head, file, size, tail);
    // The whole message in one piece of memory: the content is read straight into its place.
    QByteArray message(head.size() + size + tail.size(), Qt::Uninitialized);
    char* const content = std::copy_n(head.data(), head.size(), message.data());
    const qint64 read = size > 0 ? std::max<qint64>(file.ReadAt(content, size, 0), 0) : 0;
    if (read < size) {
        WriteBytes(message.constData(), head.size() + read);
        return read;
    }
    std::copy_n(tail.data(), tail.size(), content + size);
    WriteBytes(message);
    if (progress)
        progress(size, size);
    return size;
}

void TTcpClient::ShutdownSend() {
    if (!Connected())
        throw ESocketError(QStringLiteral("Not Connected"));
    d->Shut();
}

void TTcpClient::Disconnect() {
    if (Connected())
        d->Linger();
}

void TTcpClient::Close() noexcept {
    if (d)
        d->Close();
}

quint16 PortFromText(const QString& portText) {
    const qint32 value = StrToInt(portText);
    if (value < 0 || value > 65535)
        throw ERangeError(QStringLiteral("Range check error"));
    return quint16(value);
}
