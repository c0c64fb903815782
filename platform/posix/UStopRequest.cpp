#include "platform/UStopRequest.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A signal handler may only write: the byte wakes the loop through the pipe.
int g_stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    errno = saved;
}

} // namespace

TStopRequest::TStopRequest() {
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The end of the session or of its terminal.
    ::sigaction(SIGHUP, &action, nullptr);
}

TStopRequest::~TStopRequest() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    for (int& fd : g_stopPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool TStopRequest::Requested() const {
    pollfd pending{g_stopPipe[0], POLLIN, 0};
    return g_stopPipe[0] >= 0 && ::poll(&pending, 1, 0) > 0;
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
