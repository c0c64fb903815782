#include "platform/USocket.h"

// Before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

namespace Socket {

namespace {

SOCKET Native(Handle s) {
    return SOCKET(s);
}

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

// A peer's reset after its end of stream (or one that came with it) shows to no read and no
// SO_ERROR under Wine; Windows tells it in FD_CLOSE's error code, which is read from an event
// of the socket's own. The first error seen is kept: reading the events clears them.
struct CloseWatch {
    WSAEVENT event = WSA_INVALID_EVENT;
    int error = 0;
};

std::mutex closeWatchesMutex;
std::unordered_map<SOCKET, CloseWatch> closeWatches;

bool SelectClose(SOCKET s, WSAEVENT event) {
    return ::WSAEventSelect(s, event, FD_CLOSE) == 0;
}

void WatchClose(SOCKET s) {
    const WSAEVENT event = ::WSACreateEvent();
    if (event == WSA_INVALID_EVENT)
        return;
    if (!SelectClose(s, event)) {
        ::WSACloseEvent(event);
        return;
    }
    const std::lock_guard lock(closeWatchesMutex);
    closeWatches[s] = CloseWatch{event, 0};
}

// Before the socket is closed: its number may be another's at once.
void ForgetClose(SOCKET s) {
    const std::lock_guard lock(closeWatchesMutex);
    const auto found = closeWatches.find(s);
    if (found == closeWatches.end())
        return;
    ::WSACloseEvent(found->second.event);
    closeWatches.erase(found);
}

// Overlapped calls need a blocking socket, which a socket with selected events cannot be.
void PauseCloseWatch(SOCKET s) {
    const std::lock_guard lock(closeWatchesMutex);
    if (closeWatches.contains(s))
        ::WSAEventSelect(s, nullptr, 0);
}

void ResumeCloseWatch(SOCKET s) {
    const std::lock_guard lock(closeWatchesMutex);
    const auto found = closeWatches.find(s);
    if (found != closeWatches.end())
        SelectClose(s, found->second.event);
}

// The reset the peer sent, if one has come: FD_CLOSE's error code on Windows, the error flag
// of WSAPoll under Wine, whose FD_CLOSE always says 0.
int ResetSeen(SOCKET s) {
    {
        const std::lock_guard lock(closeWatchesMutex);
        const auto found = closeWatches.find(s);
        if (found != closeWatches.end()) {
            WSANETWORKEVENTS events{};
            if (found->second.error == 0 &&
                ::WSAEnumNetworkEvents(s, found->second.event, &events) == 0 &&
                (events.lNetworkEvents & FD_CLOSE))
                found->second.error = events.iErrorCode[FD_CLOSE_BIT];
            if (found->second.error != 0)
                return found->second.error;
        }
    }
    WSAPOLLFD entry{};
    entry.fd = s;
    entry.events = POLLRDNORM;
    if (::WSAPoll(&entry, 1, 0) > 0 && (entry.revents & POLLERR))
        return WSAECONNRESET;
    return 0;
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

// Waits for one overlapped TransmitFile: while the connection's sent-bytes counter moves, the
// transfer is alive. What the peer says meanwhile is read and dropped (the socket blocks here,
// so only what has arrived is read).
void WaitTransmitted(SOCKET s, OVERLAPPED& overlapped, HANDLE event, ULONG64 lastOut,
                     IFileSendHost& host) {
    auto deadline = Clock::now() + host.Stall();
    std::array<char, 16384> scratch;
    for (;;) {
        if (::WaitForSingleObject(event, DWORD(kSlice.count())) != WAIT_TIMEOUT)
            return;
        u_long arrived = 0;
        for (int round = 0; round < 64 && ::ioctlsocket(s, FIONREAD, &arrived) == 0 && arrived > 0;
             ++round) {
            if (::recv(s, scratch.data(), int(std::min<u_long>(arrived, scratch.size())), 0) <= 0)
                break;
        }
        Wait failure = Wait::Ready;
        TcpInfoV0 info{};
        if (host.StopToken().stop_requested()) {
            failure = Wait::Stopped;
        } else if (QueryTcpInfo(s, info) && info.BytesOut != lastOut) {
            lastOut = info.BytesOut;
            deadline = Clock::now() + host.Stall();
        } else if (Clock::now() >= deadline) {
            failure = Wait::TimedOut;
        }
        if (failure != Wait::Ready) {
            // The transfer must be over before its OVERLAPPED goes out of scope.
            ::CancelIoEx(HANDLE(s), &overlapped);
            ::WaitForSingleObject(event, INFINITE);
            host.Fail(failure);
        }
    }
}

} // namespace

std::error_code LastError() {
    return SystemError(::WSAGetLastError());
}

void Start() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

Handle Open(std::error_code& error) {
    // Overlapped, for TransmitFile.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    u_long nonBlocking = 1;
    if (s == INVALID_SOCKET || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        error = LastError();
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        return kNone;
    }
    WatchClose(s);
    return Handle(s);
}

void Close(Handle s) {
    ForgetClose(Native(s));
    ::closesocket(Native(s));
}

void Abort(Handle s) {
    linger now{};
    now.l_onoff = 1;
    now.l_linger = 0;
    ::setsockopt(Native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
    Close(s);
}

std::error_code StartConnect(Handle s, const asio::ip::tcp::endpoint& endpoint) {
    if (::connect(Native(s), endpoint.data(), int(endpoint.size())) == 0)
        return {};
    return LastError();
}

bool SendsWhileConnecting() {
    return false;
}

std::error_code PendingError(Handle s) {
    int value = 0;
    int length = sizeof value;
    if (::getsockopt(Native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &length) !=
        0)
        return LastError();
    if (value == 0)
        value = ResetSeen(Native(s));
    return value == 0 ? std::error_code() : SystemError(value);
}

Wait WaitFor(Handle s, bool forWriting, bool alsoReading, Clock::time_point deadline,
             const std::stop_token& stop) {
    const SOCKET socket = Native(s);
    for (;;) {
        if (stop.stop_requested())
            return Wait::Stopped;
        // Past the deadline the socket is still looked at once: a thread that was not given the
        // processor for a while must not call a connection made meanwhile a time-out.
        const auto now = Clock::now();
        const bool last = now >= deadline;
        const auto slice = std::chrono::ceil<std::chrono::microseconds>(
            std::min<Clock::duration>(last ? Clock::duration::zero() : deadline - now, kSlice));
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &readable);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval timeout{};
        timeout.tv_sec = long(slice.count() / 1000000);
        timeout.tv_usec = long(slice.count() % 1000000);
        // A connection attempt that failed shows in the exception set.
        const int result = ::select(0, !forWriting || alsoReading ? &readable : nullptr,
                                    forWriting ? &writable : nullptr, &failed, &timeout);
        // On an error the call that follows reports it.
        if (result < 0 || (result > 0 && FD_ISSET(socket, &failed)))
            return Wait::Flagged;
        if (result > 0)
            return forWriting && !FD_ISSET(socket, &writable) ? Wait::Readable : Wait::Ready;
        if (last)
            return Wait::TimedOut;
    }
}

std::size_t SendSome(Handle s, std::span<const Piece> pieces, std::error_code& error) {
    constexpr std::size_t kMost = 16;
    const std::size_t count = std::min(pieces.size(), kMost);
    WSABUF buffers[kMost];
    for (std::size_t i = 0; i < count; ++i) {
        buffers[i].buf = const_cast<char*>(pieces[i].data);
        buffers[i].len = ULONG(std::min<std::size_t>(pieces[i].size, 1u << 30));
    }
    DWORD sent = 0;
    if (::WSASend(Native(s), buffers, DWORD(count), &sent, 0, nullptr, nullptr) != 0) {
        error = LastError();
        return 0;
    }
    return sent;
}

std::size_t ReceiveSome(Handle s, char* data, std::size_t size, std::error_code& error) {
    for (;;) {
        const int got = ::recv(Native(s), data, int(size), 0);
        if (got >= 0)
            return std::size_t(got);
        error = LastError();
        if (error != asio::error::interrupted)
            return 0;
        error.clear();
    }
}

std::error_code ShutdownSend(Handle s) {
    return ::shutdown(Native(s), SD_SEND) == 0 ? std::error_code() : LastError();
}

void HoldPartialSegments(Handle, bool) {}

std::optional<quint64> Unacknowledged(Handle s, quint64 handed) {
    TcpInfoV0 info{};
    if (!QueryTcpInfo(Native(s), info))
        return std::nullopt;
    return quint64(info.BytesInFlight) + (handed > info.BytesOut ? handed - info.BytesOut : 0);
}

PeerWindowNews PeerWindow(Handle s) {
    TcpInfoV0 info{};
    if (!QueryTcpInfo(Native(s), info))
        return {};
    return {quint64(info.SndWnd), {}};
}

void AskForWindowNews(Handle) {}

// In overlapped pieces, so that every wait stays bounded and can be stopped. Unsupported where
// the system lacks the means (the sent-bytes counter came with Windows 10 1703).
TFileSendResult TransmitMessage(Handle handle, const TOpenFile& file, qint64 size,
                                std::span<const char> head, std::span<const char> tail,
                                IFileSendHost& host) {
    const SOCKET s = Native(handle);
    TcpInfoV0 info{};
    const LPFN_TRANSMITFILE transmit = TransmitFileFunction(s);
    const EventHandle event;
    if (!transmit || !event.handle || !QueryTcpInfo(s, info))
        return {true, 0};
    const HANDLE fileHandle = HANDLE(file.handle);
    // Overlapped calls are documented for blocking sockets.
    PauseCloseWatch(s);
    u_long nonBlocking = 0;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
        host.Fail(LastError());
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
                host.Fail(SystemError(code));
            WaitTransmitted(s, overlapped, event.handle, info.BytesOut, host);
        }
        DWORD transferred = 0;
        DWORD flags = 0;
        if (!::WSAGetOverlappedResult(s, &overlapped, &transferred, FALSE, &flags))
            host.Fail(LastError());
        QueryTcpInfo(s, info);
        // A file that shrank underway ended the piece early.
        if (transferred == 0 || file.size() < sent + chunk)
            break;
        host.Handed(quint64(chunk) + (first ? quint64(head.size()) : 0) +
                    (last ? quint64(tail.size()) : 0));
        sent += chunk;
        host.Progress(sent);
    } while (sent < size);
    nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
        host.Fail(LastError());
    ResumeCloseWatch(s);
    return {false, sent};
}

TFileSendResult SendFileRange(Handle, const TOpenFile&, qint64, qint64, IFileSendHost&) {
    return {true, 0};
}

} // namespace Socket
