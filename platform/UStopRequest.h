#pragma once

#include <QObject>

#include <functional>
#include <memory>

// The system's request that a program end in order: SIGTERM, SIGINT or SIGHUP on POSIX (a
// second one ends the process at once); on Windows the console's Ctrl+C or close, and WM_CLOSE
// or WM_ENDSESSION to a hidden top-level window ("taskkill" without /F, the end of the session).
// Caught from construction on, so a request during start-up is kept for the loop. One at a time.
class TStopRequest {
public:
    TStopRequest();
    ~TStopRequest();
    TStopRequest(const TStopRequest&) = delete;
    TStopRequest& operator=(const TStopRequest&) = delete;

    bool Requested() const;

    // At the request, or as the application's loop starts when it came already: calls onStop,
    // then ends the loop. What it returns must live as long as the loop runs.
    std::unique_ptr<QObject> Watch(const std::function<void()>& onStop) const;
};
