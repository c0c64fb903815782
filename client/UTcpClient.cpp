#include "client/UTcpClient.h"

#include "client/UDeliveryOutcome.h"
#include "client/UWireFormat.h"
#include "platform/UFileToSend.h"
#include "platform/USocket.h"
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
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using Socket::Piece;
using Socket::Wait;
constexpr auto kSlice = Socket::kSlice;
// How long a reset may follow an agent's close, where only a reset shows that the agent did not
// take everything: several round trips on any local network.
constexpr auto kResetGrace = std::chrono::milliseconds(500);
// Content up to this size is read into memory and leaves with the rest of its message in one
// system call.
constexpr qint64 kSmallContent = 64 * 1024;
// How often a closing wait lets its caller look at other connections.
constexpr auto kMeanwhileEvery = std::chrono::milliseconds(20);
// The piece of the plain read-and-send loop.
constexpr qint64 kPiece = 64 * 1024;

[[noreturn]] void RaiseWaitFailure(Wait wait) {
    if (wait == Wait::Stopped)
        throw EDeliveryFailed(TDeliveryOutcome::Cancelled());
    throw EDeliveryFailed(TDeliveryOutcome::SocketError(asio::error::timed_out));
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
        throw EDeliveryFailed(TDeliveryOutcome::SocketError(lookup->error));
    return lookup->address;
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

// Holds partial segments back while one message goes out in several calls, so that its head
// and tail travel inside full segments instead of waiting on Nagle's rule; the last part is
// pushed when the hold ends.
class Corked {
public:
    explicit Corked(const Socket::Handle& socket) : m_socket(socket) {
        Socket::HoldPartialSegments(m_socket, true);
    }
    ~Corked() {
        if (m_socket != Socket::kNone)
            Socket::HoldPartialSegments(m_socket, false);
    }
    Corked(const Corked&) = delete;
    Corked& operator=(const Corked&) = delete;

private:
    // The client's own handle, read when the hold ends: a failure may have closed it.
    const Socket::Handle& m_socket;
};

} // namespace

struct TTcpClient::Impl final : Socket::IFileSendHost {
    explicit Impl(TTcpClient& o) : owner(o) {}

    TTcpClient& owner;
    Socket::Handle socket = Socket::kNone;
    // Bytes handed to the system on this connection.
    quint64 handed = 0;
    qint64 progressTotal = 0;
    // The peer's end of stream has arrived, and when it was first seen.
    bool peerEnded = false;
    std::optional<Clock::time_point> peerEndedAt;
    // A failure found while looking ahead, for the closing handshake to report.
    std::exception_ptr lookAheadFailure;
    // The delivery is confirmed (by a look ahead, or the closing handshake): nothing more is
    // asked of the system.
    bool confirmed = false;
    // Whether the system tells what the peer's system acknowledged; asked once.
    std::optional<bool> acksVisible;
    // The connection was made (it may have failed since).
    bool established = false;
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

    void Close() noexcept {
        if (socket != Socket::kNone)
            Socket::Close(std::exchange(socket, Socket::kNone));
    }

    // Closes with a reset: a message given up on must not reach the agent later, whole, from
    // what the system still holds to send, or the file sent again would be printed twice.
    void Abort() noexcept {
        if (socket != Socket::kNone)
            Socket::Abort(std::exchange(socket, Socket::kNone));
    }

    [[noreturn]] void Fail(const std::error_code& error) override {
        Abort();
        throw EDeliveryFailed(TDeliveryOutcome::SocketError(error));
    }

    [[noreturn]] void Fail(Wait wait) override {
        Abort();
        RaiseWaitFailure(wait);
    }

    Wait WaitOrFail(bool forWriting, Clock::time_point deadline) {
        const Wait wait = Socket::WaitFor(socket, forWriting, false, deadline, owner.stopToken);
        if (wait == Wait::TimedOut || wait == Wait::Stopped)
            Fail(wait);
        return wait;
    }

    // Until more bytes can be sent. What the peer says meanwhile is read and dropped: a peer
    // that writes before it reads would otherwise wait for us while we wait for it.
    void WaitToSend(Clock::time_point deadline) override {
        for (;;) {
            const Wait wait = Socket::WaitFor(socket, true, !peerEnded, deadline, owner.stopToken);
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
        socket = Socket::Open(error);
        if (error)
            Fail(error);
        handed = 0;
        peerEnded = false;
        peerEndedAt.reset();
        lookAheadFailure = nullptr;
        confirmed = false;
        acksVisible.reset();
        established = false;
        shut = false;
        connecting = false;
        openWindow.reset();
        // A message that goes out with the connection is small: it narrows no window, and the
        // window is only known once it is out.
        sampleWindow = !lazy;
        error = Socket::StartConnect(socket, endpoint);
        if (!error) {
            Established();
            return;
        }
        if (!Socket::ConnectUnderway(error))
            Fail(error);
        // On a nearby agent the connection is mostly made by the time connect returns.
        if (lazy && Socket::SendsWhileConnecting()) {
            connecting = true;
            connectDeadline = deadline;
            return;
        }
        FinishConnect(deadline);
    }

    void FinishConnect(Clock::time_point deadline) {
        connecting = false;
        // Writable with nothing flagged is a connection made.
        if (WaitOrFail(true, deadline) != Wait::Ready) {
            const std::error_code error = Socket::PendingError(socket);
            if (error)
                Fail(error);
        }
        Established();
    }

    // The connection is made: the window the peer offers now is its room with nothing unread.
    void Established() {
        established = true;
        if (sampleWindow)
            openWindow = Socket::PeerWindow(socket).window;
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
            std::size_t sent = Socket::SendSome(socket, pieces, error);
            if (error) {
                if (!Socket::WouldBlock(error))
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

    // What the system's own file sending borrows.
    const std::stop_token& StopToken() const override { return owner.stopToken; }
    Clock::duration Stall() const override { return owner.limits.stall; }
    void Handed(quint64 bytes) override { handed += bytes; }
    void DrainPeer() override {
        if (!peerEnded)
            Drain();
    }

    void Progress(qint64 sent) override {
        if (owner.progress)
            owner.progress(sent, progressTotal);
    }

    qint64 SendLarge(QByteArrayView head, TFileToSend& file, qint64 size, QByteArrayView tail) {
        progressTotal = size;
        const Socket::TOpenFile open{file.SystemHandle(), [&file] { return file.Size(); }};
        const auto whole = Socket::TransmitMessage(socket, open, size, head, tail, *this);
        if (!whole.unsupported)
            return whole.sent;
        const Corked corked(socket);
        Send(head);
        const auto range = Socket::SendFileRange(socket, open, 0, size, *this);
        qint64 sent = range.sent;
        if (range.unsupported)
            sent += SendPieces(file, sent, size - sent);
        if (sent == size)
            Send(tail);
        return sent;
    }

    // Reads and drops what has arrived, up to the peer's end of stream. A bounded number of
    // reads, so that a peer that never stops talking cannot hold the caller past its limits.
    void Drain() {
        std::array<char, 16384> scratch;
        for (int round = 0; round < 64; ++round) {
            std::error_code error;
            const std::size_t got =
                Socket::ReceiveSome(socket, scratch.data(), scratch.size(), error);
            if (Socket::WouldBlock(error))
                return;
            if (error)
                Fail(error);
            if (got == 0) {
                peerEnded = true;
                if (!peerEndedAt)
                    peerEndedAt = Clock::now();
                return;
            }
        }
    }

    // Whether the system tells what the peer's system acknowledged; asked once a connection.
    bool AcksVisible() {
        if (!acksVisible)
            acksVisible = Socket::Unacknowledged(socket, handed).has_value();
        return *acksVisible;
    }

    // Where acknowledgements cannot be seen, how long after the agent's close no reset must
    // come: the close alone confirms once it has passed.
    Clock::duration ResetQuiet() const {
        return std::min<Clock::duration>(owner.limits.linger, kResetGrace);
    }

    // After the peer's end of stream: whether the delivery is confirmed now. A reset raises.
    // The peer closed after its system had taken every byte: a peer that closes with bytes
    // unread resets instead, and bytes that come after its close are never acknowledged. Where
    // the system cannot tell what was acknowledged, the close alone confirms once a while has
    // passed without the reset that an agent closing with bytes unread (or before they came)
    // gets.
    bool ConfirmedByClose(Clock::time_point endSeenAt) {
        if (confirmed)
            return true;
        // A reset that came with the end of stream or after it shows to no read on some systems.
        if (const std::error_code pending = Socket::PendingError(socket))
            Fail(pending);
        if (acksVisible.value_or(true)) {
            const std::optional<quint64> unacknowledged = Socket::Unacknowledged(socket, handed);
            acksVisible = unacknowledged.has_value();
            if (unacknowledged) {
                confirmed = *unacknowledged == 0;
                return confirmed;
            }
        }
        confirmed = Clock::now() - endSeenAt >= ResetQuiet();
        return confirmed;
    }

    // A look ahead at the peer: its end of stream, and once that is in, whether the closing
    // handshake would end without waiting. Each look asks the system only what can have changed
    // since the last: once confirmed, nothing; while only the quiet after the close is awaited,
    // nothing until it ends. A failure raises.
    TEndNews LookAhead() {
        if (confirmed)
            return TEndNews::Ready;
        if (!peerEnded)
            Drain();
        if (!peerEnded)
            return TEndNews::Open;
        if (acksVisible == false && Clock::now() - *peerEndedAt < ResetQuiet())
            return TEndNews::Closing;
        return ConfirmedByClose(*peerEndedAt) ? TEndNews::Ready : TEndNews::Closing;
    }

    Taken Look() {
        const Socket::PeerWindowNews news = Socket::PeerWindow(socket);
        return {Socket::Unacknowledged(socket, handed), news.window, news.sinceLastAck};
    }

    // Whether the agent may have read all it was sent: its system acknowledged every byte and
    // its window is as wide as when it held nothing. Where the system cannot tell the window,
    // the acknowledgement alone. Where it cannot tell the acknowledgements either (Windows
    // before 10 1703), an agent that keeps its side open is let go as one that read everything:
    // failing it would send the message again at every tick, to be printed every time.
    bool WindowOpen(const Taken& taken) const {
        return taken.allAcknowledged() &&
               (!taken.window || !openWindow || *taken.window >= *openWindow);
    }

    void Shut() {
        if (shut)
            return;
        const std::error_code error = Socket::ShutdownSend(socket);
        if (error) {
            // A reset that came first explains a refused shutdown better than the shutdown does.
            const std::error_code pending = Socket::PendingError(socket);
            Fail(pending ? pending : error);
        }
        shut = true;
        shutAt = Clock::now();
    }

    // The delivery is confirmed by the agent's end of stream once its system has acknowledged
    // every byte. An agent that keeps its side open is let go once it may have read everything:
    // its window wide open and unmoved for `stall`, and `linger` after the shutdown at the
    // least. No sooner: its system acknowledges bytes it holds unread, and grows its buffer as
    // the agent reads, so that even a window back at its widest may hide bytes unread. While it
    // still holds bytes unread, the wait goes on as long as it keeps taking them, and ends in
    // failure after `stall` without progress. A stop request ends the wait at the end of its
    // grace, if there is one.
    //
    // What is known is looked at before any wait, and a wait is on the socket while the agent's
    // end of stream is awaited; only the last acknowledgement after it, or the quiet while where
    // acknowledgements cannot be seen, is awaited on a timer.
    void Linger(const std::function<void()>& meanwhile) {
        // Shut down a while ago, the peer has often answered already: look before waiting.
        bool lookFirst = shut;
        Shut();
        if (confirmed) {
            Close();
            return;
        }
        const auto keptOpenUntil = shutAt + owner.limits.linger;
        const auto slice = meanwhile ? kMeanwhileEvery : kSlice;
        std::optional<Taken> previous;
        auto progressAt = shutAt;
        auto windowMovedAt = shutAt;
        bool askedForNews = false;
        std::optional<quint64> unacknowledgedAtEnd;
        auto pause = std::chrono::microseconds(50);
        std::optional<Clock::time_point> meanwhileAt;
        // Lets the caller look at other connections before a wait, at most once a slice.
        const auto beforeWait = [&] {
            if (meanwhile && (!meanwhileAt || Clock::now() - *meanwhileAt >= kMeanwhileEvery)) {
                meanwhile();
                meanwhileAt = Clock::now();
            }
        };
        for (;;) {
            const bool stopping = owner.stopToken.stop_requested();
            const auto graceEnd = stopping && owner.stopGrace ? owner.stopGrace->End() : shutAt;
            if (stopping && Clock::now() >= graceEnd)
                Fail(Wait::Stopped);
            if (!peerEnded) {
                if (!std::exchange(lookFirst, false)) {
                    beforeWait();
                    // One slice at a time, so that the peer's progress is seen as it comes; in a
                    // stop's grace, up to its end.
                    const auto until =
                        stopping ? std::min(Clock::now() + slice, graceEnd) : Clock::now() + slice;
                    Socket::WaitFor(socket, false, false, until,
                                    stopping ? std::stop_token() : owner.stopToken);
                    if (!std::exchange(askedForNews, true))
                        Socket::AskForWindowNews(socket);
                }
                // Closing with unread bytes would reset the connection, and the peer's system
                // would then drop what the peer has not read yet: read all the peer sends.
                Drain();
            }
            if (peerEnded) {
                if (ConfirmedByClose(*peerEndedAt)) {
                    Close();
                    return;
                }
                // Still missing: the last acknowledgement, or the quiet after the close.
                const auto now = Clock::now();
                if (AcksVisible()) {
                    const std::optional<quint64> unacknowledged =
                        Socket::Unacknowledged(socket, handed);
                    if (unacknowledged != unacknowledgedAtEnd) {
                        unacknowledgedAtEnd = unacknowledged;
                        progressAt = std::max(progressAt, now);
                    } else if (now - progressAt >= owner.limits.stall) {
                        Fail(Wait::TimedOut);
                    }
                }
                beforeWait();
                auto wake = std::min(now + pause, now + slice);
                if (!AcksVisible())
                    wake = std::min(now + slice, *peerEndedAt + ResetQuiet());
                if (stopping)
                    wake = std::min(wake, graceEnd);
                std::this_thread::sleep_until(wake);
                pause = std::min<std::chrono::microseconds>(
                    pause * 2, std::chrono::duration_cast<std::chrono::microseconds>(slice));
                // Where a reset after the end of stream shows only to a read.
                Drain();
                continue;
            }
            // The agent keeps its side open so far: what its system has taken, and its window.
            if (!askedForNews)
                continue;
            const Taken taken = Look();
            const std::error_code pending = Socket::PendingError(socket);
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
                // The agent keeps its side open, but it may have read the whole message. A slow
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

TStopGrace::TStopGrace(const std::stop_token& stopToken, std::chrono::milliseconds grace)
    : m_grace(grace), m_callback(stopToken, [this] {
          m_end = (Clock::now() + m_grace).time_since_epoch().count();
      }) {}

Clock::time_point TStopGrace::End() const {
    const Clock::rep end = m_end.load();
    // Asked between the request and its callback.
    if (end == 0)
        return Clock::now() + m_grace;
    return Clock::time_point(Clock::duration(end));
}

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
        throw EDeliveryFailed(TDeliveryOutcome::MissingHost());
    if (port == 0)
        throw EDeliveryFailed(TDeliveryOutcome::MissingPort());
    Close();
    Socket::Start();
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
    return d->socket != Socket::kNone;
}

bool TTcpClient::WasConnected() const {
    return d->established;
}

void TTcpClient::WriteBytes(const char* data, qint64 size) {
    WriteGathered({QByteArrayView(data, size)});
}

void TTcpClient::WriteGathered(std::initializer_list<QByteArrayView> pieces) {
    if (!Connected())
        throw EDeliveryFailed(TDeliveryOutcome::Unconnected());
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
        throw EDeliveryFailed(TDeliveryOutcome::Unconnected());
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
        throw EDeliveryFailed(TDeliveryOutcome::Unconnected());
    d->Shut();
}

void TTcpClient::Disconnect() {
    Disconnect(nullptr);
}

void TTcpClient::Disconnect(const std::function<void()>& meanwhile) {
    if (d->lookAheadFailure)
        std::rethrow_exception(std::exchange(d->lookAheadFailure, nullptr));
    if (Connected())
        d->Linger(meanwhile);
}

void TTcpClient::Close() noexcept {
    if (d)
        d->Close();
}

TEndNews TTcpClient::LookForEnd() noexcept {
    if (!d || d->socket == Socket::kNone)
        return TEndNews::Ready;
    if (!d->shut)
        return TEndNews::Open;
    try {
        return d->LookAhead();
    } catch (const std::exception&) {
        // Failed and closed: the closing handshake reports it.
        d->lookAheadFailure = std::current_exception();
        return TEndNews::Ready;
    }
}

quint16 PortFromText(const QString& portText) {
    const qint32 value = StrToInt(portText);
    if (value < 0 || value > 65535)
        throw ERangeError(QStringLiteral("Range check error"));
    return quint16(value);
}
