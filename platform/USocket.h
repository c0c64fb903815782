#pragma once

#include <QtGlobal>

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <system_error>

// The system's side of one IPv4 stream connection: the few calls whose form differs between
// systems. The connection's logic (limits, confirmation, failures) is the transport's own.
namespace Socket {

using Clock = std::chrono::steady_clock;

// A socket of the system's own kind, wide enough for every system's.
using Handle = std::intptr_t;
inline constexpr Handle kNone = -1;

// Waits are cut into slices this long, so that a stop request is seen within one.
inline constexpr auto kSlice = std::chrono::milliseconds(100);

// A part of a gathered send.
struct Piece {
    const char* data;
    std::size_t size;
};

// Flagged: ready, but with an error or a hang-up to report. Readable: asked for writing and
// reading, only reading is possible.
enum class Wait { Ready, Flagged, Readable, TimedOut, Stopped };

// The receive window the peer offers and how long ago the acknowledgement that brought it came
// (zero where the system cannot tell).
struct PeerWindowNews {
    std::optional<quint64> window;
    std::chrono::milliseconds sinceLastAck{0};
};

std::error_code SystemError(int code);
std::error_code LastError();
bool WouldBlock(const std::error_code& error);
bool ConnectUnderway(const std::error_code& error);

// Before the first lookup or socket.
void Start();
// A new socket, non-blocking and not inherited by child processes.
Handle Open(std::error_code& error);
void Close(Handle s);
// Closes with a reset, dropping what the system still holds to send.
void Abort(Handle s);
// Starts the connection: no error when it is made at once, otherwise ConnectUnderway or a
// failure.
std::error_code StartConnect(Handle s, const asio::ip::tcp::endpoint& endpoint);
// Whether a send on a socket still connecting says "would block" (rather than failing), so that
// the first send may finish the connection.
bool SendsWhileConnecting();
// The error the system holds for the socket (a reset, a refused connection), or none.
std::error_code PendingError(Handle s);
// Until the socket can be written (or read) or has an error to report, at most until the
// deadline.
Wait WaitFor(Handle s, bool forWriting, bool alsoReading, Clock::time_point deadline,
             const std::stop_token& stop);
// One gathered send: the bytes the system took, or an error (would-block included).
std::size_t SendSome(Handle s, std::span<const Piece> pieces, std::error_code& error);
// One read: the byte count (0 at end of stream), or an error (would-block included).
std::size_t ReceiveSome(Handle s, char* data, std::size_t size, std::error_code& error);
std::error_code ShutdownSend(Handle s);
// Holds partial segments back while one message goes out in several calls; where the system
// cannot, nothing.
void HoldPartialSegments(Handle s, bool on);
// Bytes sent that the peer's system has not acknowledged yet (`handed`: all the bytes handed to
// the system on this connection); nothing where the system cannot tell.
std::optional<quint64> Unacknowledged(Handle s, quint64 handed);
// The receive window the peer offers now; nothing where the system cannot tell.
PeerWindowNews PeerWindow(Handle s);
// Asks the peer's system now and then for an acknowledgement that carries its window, without
// ever ending the connection by itself.
void AskForWindowNews(Handle s);

// What the transport lends to the system's way of sending a file's content.
class IFileSendHost {
public:
    virtual ~IFileSendHost() = default;
    virtual const std::stop_token& StopToken() const = 0;
    // How long the peer may take no byte.
    virtual Clock::duration Stall() const = 0;
    // Closes the connection and raises the failure.
    [[noreturn]] virtual void Fail(const std::error_code& error) = 0;
    [[noreturn]] virtual void Fail(Wait wait) = 0;
    // Reads and drops what the peer has said, unless it has ended.
    virtual void DrainPeer() = 0;
    // Until there is room to send, reading what the peer says meanwhile; fails at the deadline.
    virtual void WaitToSend(Clock::time_point deadline) = 0;
    // Bytes of the message handed to the system, and the content's progress.
    virtual void Handed(quint64 bytes) = 0;
    virtual void Progress(qint64 contentSent) = 0;
};

// A file open for reading: its descriptor or handle, and its size now (a file may shrink while
// it is sent).
struct TOpenFile {
    std::intptr_t handle = -1;
    std::function<qint64()> size;
};

// What a system's own file sending did.
struct TFileSendResult {
    // The system cannot do it (here, or for this file from some point on): the caller sends the
    // content from `sent` on itself.
    bool unsupported = false;
    // The content bytes sent; fewer than asked when the file ended first.
    qint64 sent = 0;
};

// The whole message, head, `size` bytes of content and tail, handed to the system in one go
// where it can send a file with a head and a tail; the tail goes only after the whole content.
// Unsupported elsewhere.
TFileSendResult TransmitMessage(Handle s, const TOpenFile& file, qint64 size,
                                std::span<const char> head, std::span<const char> tail,
                                IFileSendHost& host);

// Content from `from` to `from + count` straight from the file to the socket, where the system
// can do that. Unsupported elsewhere, or from the point where the file system refuses.
TFileSendResult SendFileRange(Handle s, const TOpenFile& file, qint64 from, qint64 count,
                              IFileSendHost& host);

} // namespace Socket
