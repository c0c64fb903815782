#include "platform/UStopRequest.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

#include <windows.h>

namespace {

std::atomic<bool> g_stopRequested{false};
// Set and called on the loop's thread only.
std::function<void()> g_onStop;

void StopOnLoopThread() {
    if (g_onStop)
        g_onStop();
    QCoreApplication::quit();
}

void RequestStop() {
    g_stopRequested = true;
    // A queued call is the safe way into the loop from any thread (the console's handler runs
    // on a thread of its own).
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &StopOnLoopThread, Qt::QueuedConnection);
}

BOOL WINAPI OnConsoleControl(DWORD) {
    RequestStop();
    return TRUE;
}

LRESULT CALLBACK OnStopWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE || (message == WM_ENDSESSION && wParam)) {
        RequestStop();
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

TStopRequest::TStopRequest() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

TStopRequest::~TStopRequest() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

bool TStopRequest::Requested() const {
    return g_stopRequested;
}

std::unique_ptr<QObject> TStopRequest::Watch(const std::function<void()>& onStop) const {
    g_onStop = onStop;
    // A request that came before the loop: the call it queued had no application to go to.
    if (Requested())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &StopOnLoopThread,
                                  Qt::QueuedConnection);
    return std::make_unique<TStopWindow>();
}
