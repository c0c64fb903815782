#include "platform/UStopRequest.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A signal handler may only write and set lock-free atomics: the byte wakes the loop (or a wait
// for standard input) through the stop pipe, and the token's watcher through its own pipe.
int g_stopPipe[2] = {-1, -1};
int g_watchPipe[2] = {-1, -1};
// The first signal that asked; 0 before.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The signals this run catches; 0 for one left as it was.
std::atomic<int> g_caught[3] = {0, 0, 0};
std::stop_source g_stopSource;

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal);
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(g_stopPipe[1], &byte, 1);
    written = ::write(g_watchPipe[1], &byte, 1);
    for (const std::atomic<int>& caught : g_caught)
        if (const int other = caught.load(); other != 0)
            std::signal(other, SIG_DFL);
    errno = saved;
}

void ClosePipe(int (&pipe)[2]) {
    for (int& fd : pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

// Turns the signal into the token's request: std::stop_source is no business of a handler.
struct TStopRequest::TWatcher {
    std::thread thread;
};

TStopRequest::TStopRequest(TStopFor) {
    g_stopSignal = 0;
    g_stopSource = std::stop_source();
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        ::pipe2(g_watchPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // Waits watch the stop pipe; a write to a file must not fail for a signal.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    // SIGHUP too: the end of the session or of its terminal ends every kind of run in order.
    for (std::size_t i = 0; i < std::size(signals); ++i) {
        struct sigaction was {};
        if (::sigaction(signals[i], nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
            continue;
        g_caught[i] = signals[i];
        ::sigaction(signals[i], &action, nullptr);
    }
}

TStopRequest::~TStopRequest() {
    for (std::atomic<int>& caught : g_caught) {
        if (const int signal = caught.exchange(0); signal != 0)
            std::signal(signal, SIG_DFL);
    }
    if (m_watcher) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(g_watchPipe[1], &byte, 1);
        m_watcher->thread.join();
    }
    ClosePipe(g_stopPipe);
    ClosePipe(g_watchPipe);
}

bool TStopRequest::Requested() const {
    return g_stopSignal != 0;
}

int TStopRequest::ExitStatus() const {
    const int signal = g_stopSignal;
    return signal == 0 ? 0 : 128 + signal;
}

std::stop_token TStopRequest::Token() const {
    if (!m_watcher && g_watchPipe[0] >= 0) {
        m_watcher = std::make_unique<TWatcher>();
        m_watcher->thread = std::thread([] {
            pollfd pending{g_watchPipe[0], POLLIN, 0};
            while (::poll(&pending, 1, -1) < 0 && errno == EINTR) {
            }
            // Woken by the signal, or by the destructor.
            if (g_stopSignal != 0)
                g_stopSource.request_stop();
        });
    }
    return g_stopSource.get_token();
}

bool TStopRequest::WaitForInput() const {
    pollfd pending[2] = {{STDIN_FILENO, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
    const nfds_t count = g_stopPipe[0] >= 0 ? 2 : 1;
    while (!Requested()) {
        // Readable, at its end, or in error: the read that follows says which.
        if (::poll(pending, count, -1) >= 0 || errno != EINTR)
            return !Requested();
    }
    return false;
}

std::unique_ptr<QObject> TStopRequest::Watch(const std::function<void()>& onStop) const {
    if (g_stopPipe[0] < 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, QCoreApplication::instance(),
                     [onStop] {
                         char bytes[16];
                         while (::read(g_stopPipe[0], bytes, sizeof bytes) > 0) {
                         }
                         onStop();
                         QCoreApplication::quit();
                     });
    return notifier;
}
