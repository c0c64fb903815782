/*
 * Runs a loopback TCP server that treats its clients badly in one chosen way. The constructor
 * opens the listener and starts one thread that runs the io_context; each accepted connection
 * becomes a Session that keeps itself alive through the handlers it has pending. A session ends by
 * adding its record to a list guarded by a mutex, which wakes the test waiting for it. Everything
 * else that changes after the start is touched on the io thread alone, or by the destructor once
 * that thread has been joined.
 */
#include "tests/support/HostileAgent.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#endif

using asio::ip::tcp;
using Kind = HostileAgent::Kind;

// The acceptor, the timer and the socket lists are declared after `io`, so they are destroyed
// before the io_context they depend on.
struct HostileAgent::Impl {
    Options options;
    // Atomic because a test may read it while the io thread is adding to it.
    std::atomic<unsigned long long> readSoFar{0};
    asio::io_context io;
    tcp::acceptor acceptor{io};
    // Its pending wait is also work for the io_context: an agent that never accepts has nothing
    // else to keep run() from returning.
    asio::steady_timer lifetime{io};
    unsigned short port = 0;
    // Connections the agent holds open on purpose, and the ones that fill its queue.
    std::vector<std::shared_ptr<tcp::socket>> held;
    std::vector<tcp::socket> fillers;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Connection> done;
    std::thread thread;

    void record(const Connection& connection) {
        std::lock_guard lock(mutex);
        done.push_back(connection);
        changed.notify_all();
    }

    // Owned only by the handlers that captured `self`. When a handler returns without starting
    // another operation, the session goes, and its socket closes unless `held` shares it.
    struct Session : std::enable_shared_from_this<Session> {
        Impl& owner;
        std::shared_ptr<tcp::socket> socket;
        asio::steady_timer timer;
        std::vector<char> buffer;
        Connection record;
        bool finished = false;

        // The buffer size caps a single read, which is how ReadsSlowly takes at most `piece` bytes
        // at a time.
        Session(Impl& o, tcp::socket s)
            : owner(o), socket(std::make_shared<tcp::socket>(std::move(s))), timer(o.io),
              buffer(o.options.kind == Kind::ReadsSlowly ? o.options.piece : 65536) {}

        void start() {
            auto self = shared_from_this();
            switch (owner.options.kind) {
            case Kind::GreetsFirst:
                // The greeting lives in the owner's options, so its bytes stay valid until the
                // write completes. A failed write is not handled here; reading starts after the
                // delay all the same.
                asio::async_write(*socket,
                                  asio::buffer(owner.options.greeting.constData(),
                                               std::size_t(owner.options.greeting.size())),
                                  [self](std::error_code, std::size_t) {
                                      self->after(self->owner.options.readDelay);
                                  });
                break;
            case Kind::NeverReads:
                // Without this second owner the socket would close as soon as start() returned,
                // since no handler holds the session.
                owner.held.push_back(socket);
                finish();
                break;
            case Kind::ResetsUnread:
                timer.expires_after(owner.options.readDelay);
                timer.async_wait([self](std::error_code) {
                    std::error_code ignored;
                    // Lingering for zero seconds makes the close send a reset and drop unsent
                    // data, where a plain close would end the stream in order.
                    self->socket->set_option(asio::socket_base::linger(true, 0), ignored);
                    self->socket->close(ignored);
                    self->record.reset = true;
                    self->finish();
                });
                break;
            case Kind::ClosesAtOnce: {
                std::error_code ignored;
                socket->close(ignored);
                finish();
                break;
            }
            // ReadsSlowly, ResetsAfter and KeepsOpen start reading at once and differ only in what
            // read() does next.
            default:
                read();
            }
        }

        void after(std::chrono::milliseconds delay) {
            auto self = shared_from_this();
            timer.expires_after(delay);
            timer.async_wait([self](std::error_code) { self->read(); });
        }

        void keep(std::size_t n) {
            // The inner minimum keeps the unsigned subtraction from wrapping. With keepBytes 10
            // and 8 bytes in the head, room is 2: a read of 5 adds 2 to the head and 5 to
            // `received`.
            const std::size_t room =
                owner.options.keepBytes -
                std::min<std::size_t>(owner.options.keepBytes, std::size_t(record.head.size()));
            record.head.append(buffer.data(), qsizetype(std::min(room, n)));
            record.received += n;
            owner.readSoFar += n;
        }

        void read() {
            auto self = shared_from_this();
            socket->async_read_some(
                asio::buffer(buffer), [self](std::error_code error, std::size_t n) {
                    self->keep(n);
                    const Options& options = self->owner.options;
                    if (error) {
                        // Stays false for other errors, such as a reset by the client.
                        self->record.endOfStream = error == asio::error::eof;
                        std::error_code ignored;
                        if (options.kind == Kind::KeepsOpen || options.keepsOpen) {
                            self->owner.held.push_back(self->socket);
                        } else if (options.closeDelay.count() > 0) {
                            // Only the close is delayed. The record is added right away below, so
                            // a waiting test can go on while this side is still open.
                            self->timer.expires_after(options.closeDelay);
                            self->timer.async_wait([self](std::error_code) {
                                std::error_code ignored;
                                self->socket->close(ignored);
                            });
                        } else {
                            self->socket->close(ignored);
                        }
                        self->finish();
                        return;
                    }
                    // Tested after a whole read of up to 65536 bytes, so `received` can pass the
                    // threshold: with resetAfter 1000, a first read of 1400 is recorded as 1400. A
                    // client that finishes earlier gets the ordinary close.
                    if (options.kind == Kind::ResetsAfter &&
                        self->record.received >= options.resetAfter) {
                        std::error_code ignored;
                        self->socket->set_option(asio::socket_base::linger(true, 0), ignored);
                        self->socket->close(ignored);
                        self->record.reset = true;
                        self->finish();
                        return;
                    }
                    if (options.kind == Kind::ReadsSlowly)
                        self->after(options.pause);
                    else
                        self->read();
                });
        }

        void finish() {
            if (finished)
                return;
            finished = true;
            owner.record(record);
        }
    };

    // Each accept starts the next one. Closing the acceptor makes the pending one fail, and that
    // ends the chain.
    void accept() {
        acceptor.async_accept([this](std::error_code error, tcp::socket socket) {
            if (error)
                return;
            std::make_shared<Session>(*this, std::move(socket))->start();
            accept();
        });
    }

    // Connects until an attempt goes unanswered: the listener's queue is then full, and every
    // later attempt waits in vain.
    void fillQueue() {
#ifndef _WIN32
        for (int i = 0; i < 8; ++i) {
            tcp::socket filler(io);
            filler.open(tcp::v4());
            filler.non_blocking(true);
            const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
            ::connect(filler.native_handle(), endpoint.data(), socklen_t(endpoint.size()));
            // A connect in progress becomes writable once it is answered. 200 ms without an event
            // is taken as a full queue, and that last socket is dropped while the answered ones
            // are kept.
            pollfd entry{filler.native_handle(), POLLOUT, 0};
            if (::poll(&entry, 1, 200) <= 0)
                return;
            fillers.push_back(std::move(filler));
        }
#endif
    }

    void letGo() {
        std::error_code ignored;
        acceptor.close(ignored);
        held.clear();
        fillers.clear();
    }
};

HostileAgent::HostileAgent(Options options) : d(std::make_unique<Impl>()) {
    d->options = std::move(options);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    d->acceptor.open(endpoint.protocol());
    // Set before listening, so that the connections accepted later inherit it.
    if (d->options.receiveBuffer > 0)
        d->acceptor.set_option(asio::socket_base::receive_buffer_size(d->options.receiveBuffer));
    d->acceptor.bind(endpoint);
    d->port = d->acceptor.local_endpoint().port();
    if (d->options.kind == Kind::NeverAnswers) {
        // No accept is started for this kind, so nothing ever takes a connection out of the queue.
        d->acceptor.listen(0);
        d->fillQueue();
    } else {
        d->acceptor.listen();
        d->accept();
    }
    d->lifetime.expires_after(d->options.lifetime);
    d->lifetime.async_wait([this](std::error_code error) {
        // A cancelled wait arrives with an error and must not let go of anything.
        if (!error)
            d->letGo();
    });
    // Started last: the setup above, fillQueue() included, runs with no other thread about.
    d->thread = std::thread([this] { d->io.run(); });
}

HostileAgent::~HostileAgent() {
    // Without the stop, the join would wait for pending work such as the lifetime timer. letGo()
    // comes after the join because the socket lists have no lock.
    d->io.stop();
    d->thread.join();
    d->letGo();
}

unsigned short HostileAgent::port() const {
    return d->port;
}

unsigned long long HostileAgent::readSoFar() const {
    return d->readSoFar;
}

std::vector<HostileAgent::Connection>
HostileAgent::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(d->mutex);
    // On a timeout the result simply holds fewer than `count` records, so callers must check its
    // size.
    d->changed.wait_for(lock, timeout, [&] { return d->done.size() >= count; });
    return d->done;
}
