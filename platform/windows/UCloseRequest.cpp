/*
 * Runs a callback when WM_CLOSE arrives, by keeping a hidden window on a thread of its own. The
 * constructor starts the thread and waits until the window exists or could not be made. The
 * destructor posts kEnd, which has the loop destroy the window and so end, and then joins the
 * thread. The callback runs on that thread, not on the one that built the object.
 */
#include "platform/UCloseRequest.h"

#include <future>
#include <thread>

#include <windows.h>

namespace {

constexpr UINT kEnd = WM_APP + 1;
constexpr const wchar_t* kClass = L"ZorvoCloseRequest";

LRESULT CALLBACK OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // The pointer is null until the thread stores it after creating the window.
        if (auto* onClose =
                reinterpret_cast<std::function<void()>*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            (*onClose)();
        // Skips the default handling, which would destroy the window; it stays to take further
        // requests.
        return 0;
    }
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

struct TCloseRequestWindow::TServed {
    std::function<void()> onClose;
    std::thread thread;
    HWND window = nullptr;
};

TCloseRequestWindow::TCloseRequestWindow(std::function<void()> onClose)
    : m_served(std::make_unique<TServed>()) {
    m_served->onClose = std::move(onClose);
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    // The raw pointer stays valid because the destructor joins the thread before m_served is
    // freed.
    m_served->thread = std::thread([served = m_served.get(), &made] {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW description{};
        description.cbSize = sizeof description;
        description.lpfnWndProc = OnMessage;
        description.hInstance = instance;
        description.lpszClassName = kClass;
        ::RegisterClassExW(&description);
        const HWND hwnd = ::CreateWindowExW(0, kClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                            nullptr, instance, nullptr);
        if (hwnd != nullptr)
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&served->onClose));
        made.set_value(hwnd);
        // Without a window there is no loop to end: the destructor then posts nothing and only
        // joins.
        if (hwnd == nullptr)
            return;
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            // Only the window's own thread may destroy it.
            if (message.hwnd == hwnd && message.message == kEnd)
                ::DestroyWindow(hwnd);
            else
                ::DispatchMessageW(&message);
        }
    });
    m_served->window = window.get();
}

TCloseRequestWindow::~TCloseRequestWindow() {
    if (m_served->window != nullptr)
        ::PostMessageW(m_served->window, kEnd, 0, 0);
    m_served->thread.join();
}
