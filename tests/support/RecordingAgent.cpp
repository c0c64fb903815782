/*
 * Plays a well-behaved print agent on the loopback address and keeps what each client sent, with
 * optional resets to order. One background thread runs the accept chain and the sessions; finished
 * records go into a list under a mutex, from which test threads take copies. After each read the
 * bytes are kept first, then the reset rules are tried, and only then is the end of the stream
 * handled. Two free functions supply a port that refuses connects and the expected bytes of a file
 * message.
 */
#include "tests/support/RecordingAgent.h"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

using asio::ip::tcp;

struct RecordingAgent::Impl {
    Options options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    unsigned short port = 0;
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::vector<Connection> done;
    // Changed only in the accept handler on the io thread, so it needs no lock.
    std::size_t accepted = 0;
    std::thread thread;

    struct Session : std::enable_shared_from_this<Session> {
        Impl& owner;
        tcp::socket socket;
        Connection record;
        std::array<char, 65536> buffer{};
        // Its place among the accepted connections, from 1.
        std::size_t place = 0;
        Session(Impl& o, tcp::socket s, std::size_t p) : owner(o), socket(std::move(s)), place(p) {}

        // True for every n-th connection at the configured stage: with resetEvery 3, places 3, 6
        // and 9. Unset or zero means none, and the test for zero also guards the remainder against
        // division by zero.
        bool resetsAt(Options::Stage stage) const {
            const auto& every = owner.options.resetEvery;
            return every && *every > 0 && place % *every == 0 && owner.options.resetStage == stage;
        }

        void reset() {
            std::error_code ignored;
            // A linger time of zero turns the close into a reset.
            socket.set_option(asio::socket_base::linger(true, 0), ignored);
            socket.close(ignored);
            record.wasReset = true;
            finish();
        }

        void start() {
            // Tried before the reply is sent, so a connection reset at this stage gets no bytes.
            if (resetsAt(Options::Stage::Accepted)) {
                reset();
                return;
            }
            if (!owner.options.reply.isEmpty()) {
                std::error_code ignored;
                // A blocking write on the io thread: other connections are not served until it
                // returns. An error is left for the first read to meet.
                asio::write(socket,
                            asio::buffer(owner.options.reply.constData(),
                                         std::size_t(owner.options.reply.size())),
                            ignored);
            }
            read();
        }

        void keep(const char* data, std::size_t n) {
            const std::size_t limit = owner.options.keepBytes;
            // Cannot wrap, because the head never grows beyond the limit.
            const std::size_t headRoom = limit - std::size_t(record.head.size());
            const std::size_t toHead = std::min(headRoom, n);
            record.head.append(data, qsizetype(toHead));
            // What does not fit in the head goes to the tail, which is cut from the front. With a
            // limit of 4, "abcdef" gives head "abcd" and tail "ef"; a further "ghi" makes the tail
            // "fghi" and the size 9.
            if (toHead < n) {
                record.tail.append(data + toHead, qsizetype(n - toHead));
                if (std::size_t(record.tail.size()) > limit)
                    record.tail.remove(0, qsizetype(std::size_t(record.tail.size()) - limit));
            }
            record.size += n;
        }

        void read() {
            auto self = shared_from_this();
            socket.async_read_some(asio::buffer(buffer), [self](std::error_code ec, std::size_t n) {
                self->keep(self->buffer.data(), n);
                const auto& reset = self->owner.options.resetAfterBytes;
                const QByteArray& marker = self->owner.options.resetWhenHeadHolds;
                // An unset resetConnection equals no place. The marker is sought in the whole
                // head, not just in the latest read, so one split over two reads is still found;
                // beyond keepBytes it is not.
                const bool resetThis = self->owner.options.resetConnection == self->place ||
                                       (!marker.isEmpty() && self->record.head.contains(marker));
                const bool resetHere =
                    (self->resetsAt(Options::Stage::AfterBytes) &&
                     self->record.size >= self->owner.options.resetEveryAfterBytes) ||
                    (self->resetsAt(Options::Stage::EndOfStream) && ec == asio::error::eof);
                // The first group needs a read without error, while `resetHere` may also act on
                // the end of the stream, which arrives as an error. Byte thresholds are compared
                // after a full read, so the recorded size may exceed them.
                if ((!ec && ((reset && self->record.size >= *reset) || (resetThis && n > 0))) ||
                    resetHere) {
                    self->reset();
                    return;
                }
                if (ec) {
                    // Recorded before the answer: our end of stream confirms the delivery, and
                    // a test that looks once the client is done must find the connection.
                    self->finish();
                    // The end of the stream is answered with ours at once. Closing alone would
                    // not do on Windows: a program started meanwhile inherits the socket asio
                    // made ready for the accept, and holds the connection open while it runs.
                    if (ec == asio::error::eof) {
                        std::error_code ignored;
                        self->socket.shutdown(tcp::socket::shutdown_both, ignored);
                    }
                    return;
                }
                self->read();
            });
        }

        // Reached once per session, because the paths that call it start no further read. The
        // record is copied, so the session may be destroyed afterwards.
        void finish() {
            std::lock_guard lock(owner.mutex);
            owner.done.push_back(record);
            owner.ended.notify_all();
        }
    };

    void accept() {
        acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            std::make_shared<Session>(*this, std::move(socket), ++accepted)->start();
            accept();
        });
    }
};

RecordingAgent::RecordingAgent() : RecordingAgent(Options{}) {}

RecordingAgent::RecordingAgent(Options options) : d(std::make_unique<Impl>()) {
    d->options = std::move(options);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), d->options.port);
    d->acceptor.open(endpoint.protocol());
    // Lets a fixed port be bound again while old connections on it are still winding down.
    d->acceptor.set_option(tcp::acceptor::reuse_address(true));
    d->acceptor.bind(endpoint);
    d->acceptor.listen();
    d->port = d->acceptor.local_endpoint().port();
    // Comes before the thread starts: run() returns at once when the io_context has no work.
    d->accept();
    d->thread = std::thread([this] { d->io.run(); });
}

RecordingAgent::~RecordingAgent() {
    // Sessions still open at this point are dropped without a record; their handlers are destroyed
    // with the io_context.
    d->io.stop();
    d->thread.join();
}

unsigned short RecordingAgent::port() const {
    return d->port;
}

std::vector<RecordingAgent::Connection>
RecordingAgent::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(d->mutex);
    // Returns early when enough have ended; after the timeout the list may be shorter than
    // `count`.
    d->ended.wait_for(lock, timeout, [&] { return d->done.size() >= count; });
    return d->done;
}

std::vector<RecordingAgent::Connection> RecordingAgent::connections() const {
    std::lock_guard lock(d->mutex);
    return d->done;
}

// The acceptor belongs to the io thread, so the close is posted there and the caller waits for it.
// When this returns, the listener is closed, while sessions already accepted go on. The wait has
// no timeout, so the io thread must still be running.
void RecordingAgent::stopListening() {
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    asio::post(d->io, [&] {
        std::error_code ignored;
        d->acceptor.close(ignored);
        // The notification is sent under the lock because `cv` is a local of the waiting function,
        // which could otherwise return and destroy it first.
        std::lock_guard lock(m);
        closed = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return closed; });
}

// The system picks a free port for a short-lived listener, which closes when the function returns.
unsigned short ClosedPort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

QByteArray FileMessage(const QByteArray& name, const QByteArray& content,
                       const QByteArray& printer) {
    // The length is eight bytes, highest first: a content of 300 bytes (0x012C) puts 0x2C in the
    // last byte and 0x01 in the one before. Widening to 64 bits keeps the shift by 56 defined
    // where sizes are 32 bits.
    QByteArray length(8, '\0');
    for (int i = 0; i < 8; ++i)
        length[7 - i] = char((quint64(content.size()) >> (8 * i)) & 0xFF);
    // No line break separates the content from the printer name, so only the length tells where
    // the content ends.
    return "[FILE]\r\n" + name + "\r\n" + length + content + printer + "\r\n";
}
