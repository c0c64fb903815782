#pragma once

#include <functional>
#include <memory>

// Windows asks a program without a console to end by WM_CLOSE to its top-level windows
// ("taskkill" without /F, QProcess::terminate). For a program whose main thread runs no Qt loop:
// a hidden window, served by a thread of its own, calls onClose on that thread. Nothing on POSIX,
// where the signals ask.
class TCloseRequestWindow {
public:
    explicit TCloseRequestWindow(std::function<void()> onClose);
    ~TCloseRequestWindow();
    TCloseRequestWindow(const TCloseRequestWindow&) = delete;
    TCloseRequestWindow& operator=(const TCloseRequestWindow&) = delete;

private:
    struct TServed;
    std::unique_ptr<TServed> m_served;
};
