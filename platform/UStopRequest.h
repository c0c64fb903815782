#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <stop_token>

// Who asks for the stop: a program that runs an event loop until it is asked to end, or a
// command that must leave nothing behind when it is cut short (a copy of its standard input).
enum class TStopFor {
    Loop,
    // On Windows a read of standard input blocked on
    // the constructing thread is cancelled, and the console's close waits a few seconds for the
    // run to unwind before the system ends the process.
    Command,
};

// The system's request that a program end in order: SIGTERM, SIGINT or SIGHUP on POSIX (a
// second one ends the process at once); on Windows the console's Ctrl+C or close, and WM_CLOSE
// or WM_ENDSESSION to a hidden top-level window ("taskkill" without /F, the end of the session).
// Caught from construction on, so a request during start-up is kept for the loop. A signal
// that the process was started with ignored (nohup, a background job) stays ignored. One at a
// time.
class TStopRequest {
public:
    explicit TStopRequest(TStopFor stopFor = TStopFor::Loop);
    ~TStopRequest();
    TStopRequest(const TStopRequest&) = delete;
    TStopRequest& operator=(const TStopRequest&) = delete;

    bool Requested() const;

    // The exit status of a run the request ended, 128 and the signal's number as shells have it:
    // 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP; on Windows 130 for Ctrl+C or Ctrl+Break,
    // 129 for the console's close, 143 for the end of the session. 0 before any request.
    int ExitStatus() const;

    // Set at the request, for waits that look at a token between their slices (the transport's).
    std::stop_token Token() const;

    // Until standard input has something to read, or its end, or the request came: false for
    // the request. A read after true does not block. On Windows, where a pipe cannot be waited
    // on, this only tells whether the request came; a read under way is cancelled instead
    // (TStopFor::Command).
    bool WaitForInput() const;

    // At the request, or as the application's loop starts when it came already: calls onStop,
    // then ends the loop. What it returns must live as long as the loop runs.
    std::unique_ptr<QObject> Watch(const std::function<void()>& onStop) const;

private:
    struct TWatcher;
    mutable std::unique_ptr<TWatcher> m_watcher;
};
