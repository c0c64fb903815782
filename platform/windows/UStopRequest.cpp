#include "platform/UStopRequest.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

#include <windows.h>

namespace {

std::atomic<bool> g_stopRequested{false};
// The exit status the first request gave; 0 before.
std::atomic<int> g_exitStatus{0};
std::stop_source g_stopSource;
// Set and called on the loop's thread only.
std::function<void()> g_onStop;
// TStopFor::Command: the thread whose read of standard input a request cancels, and the event
// its run sets once it has unwound. Never closed: a handler may still hold them as the run ends.
std::atomic<HANDLE> g_readingThread{nullptr};
std::atomic<HANDLE> g_unwound{nullptr};

void StopOnLoopThread() {
    if (g_onStop)
        g_onStop();
    QCoreApplication::quit();
}

void RequestStop(int exitStatus) {
    int none = 0;
    g_exitStatus.compare_exchange_strong(none, exitStatus);
    g_stopRequested = true;
    g_stopSource.request_stop();
    // A queued call is the safe way into the loop from any thread (the console's handler runs
    // on a thread of its own).
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &StopOnLoopThread, Qt::QueuedConnection);
}

// Called on a thread of its own. A read of standard input cannot be waited on beside the request
// (a pipe is not waitable): it is cancelled, again until the run has unwound, since a read begun
// just after one cancellation would block on.
void CancelReadUntilUnwound(DWORD milliseconds) {
    const HANDLE reading = g_readingThread;
    const HANDLE unwound = g_unwound;
    if (reading == nullptr || unwound == nullptr)
        return;
    const DWORD slice = 50;
    for (DWORD waited = 0; waited < milliseconds; waited += slice) {
        ::CancelSynchronousIo(reading);
        if (::WaitForSingleObject(unwound, slice) != WAIT_TIMEOUT)
            return;
    }
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    const bool ending =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    // As a shell shows a run that a signal ended: 128 and SIGINT, SIGHUP or SIGTERM's number.
    RequestStop(event == CTRL_CLOSE_EVENT ? 129 : ending ? 143 : 130);
    // The system ends the process as soon as this returns from a close, a log-off or a shutdown
    // (and after 5 s at most): the run gets most of that to remove what it keeps.
    CancelReadUntilUnwound(ending ? 4500 : 2000);
    return TRUE;
}

LRESULT CALLBACK OnStopWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE || (message == WM_ENDSESSION && wParam)) {
        RequestStop(143);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

constexpr const wchar_t* kStopWindowClass = L"ZorvoClientHeadless";

// A run without a console (started from Explorer, the Run key or a script) is asked to end the
// way Windows asks any program: its top-level windows get WM_CLOSE or WM_ENDSESSION. This one
// is never shown; the loop's thread serves it.
class TStopWindow final : public QObject {
public:
    TStopWindow() {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        static const bool registered = [instance] {
            WNDCLASSEXW description{};
            description.cbSize = sizeof description;
            description.lpfnWndProc = OnStopWindowMessage;
            description.hInstance = instance;
            description.lpszClassName = kStopWindowClass;
            return ::RegisterClassExW(&description) != 0;
        }();
        if (registered)
            m_window = ::CreateWindowExW(0, kStopWindowClass, L"Zorvo Client", WS_OVERLAPPED, 0, 0,
                                         0, 0, nullptr, nullptr, instance, nullptr);
    }
    ~TStopWindow() override {
        if (m_window != nullptr)
            ::DestroyWindow(m_window);
        g_onStop = nullptr;
    }

private:
    HWND m_window = nullptr;
};

} // namespace

struct TStopRequest::TWatcher {};

TStopRequest::TStopRequest(TStopFor stopFor) {
    g_stopRequested = false;
    g_exitStatus = 0;
    g_stopSource = std::stop_source();
    if (stopFor == TStopFor::Command) {
        g_readingThread = ::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId());
        g_unwound = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

TStopRequest::~TStopRequest() {
    g_readingThread = nullptr;
    if (const HANDLE unwound = g_unwound.exchange(nullptr))
        ::SetEvent(unwound);
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

bool TStopRequest::Requested() const {
    return g_stopRequested;
}

int TStopRequest::ExitStatus() const {
    return g_exitStatus;
}

std::stop_token TStopRequest::Token() const {
    return g_stopSource.get_token();
}

bool TStopRequest::WaitForInput() const {
    return !Requested();
}

std::unique_ptr<QObject> TStopRequest::Watch(const std::function<void()>& onStop) const {
    g_onStop = onStop;
    // A request that came before the loop: the call it queued had no application to go to.
    if (Requested())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &StopOnLoopThread,
                                  Qt::QueuedConnection);
    return std::make_unique<TStopWindow>();
}
