#pragma once

#include "app/UStartup.h"

#include <QString>

#include <functional>

class TGlobal;
class TStopRequest;

// What a service adds to a headless run (ZorvoClient --service).
class THeadlessHost {
public:
    virtual ~THeadlessHost() = default;
    // Every log line as it is written, from any thread.
    virtual void Logged(const QString& line) = 0;
    // A warning about the monitored folder, logged before monitoring begins; empty for none.
    virtual QString FolderWarning(const QString& folder) = 0;
    // The run is under way: requestStop, from any thread, ends it in order as a signal does.
    // Called again with an empty function before what it touches is gone.
    virtual void Running(std::function<void()> requestStop) = 0;
};

// The folder monitor without a window or a display (ZorvoClient --headless): the settings file's
// folder, extensions and agent, by the window's rules, while "automaticSend.active" is on. Every
// log line, error-box texts included, goes with its time stamp to standard output and to the
// program's log file, which lists lines in the order they happened. SIGTERM or SIGINT ends it
// within 2 s with exit code 0.
class THeadlessRun : public TStartupUi {
public:
    // stop: the signal watch set up before anything slow; without one the run makes its own.
    // host: the service's additions, if any.
    explicit THeadlessRun(const TStopRequest* stop = nullptr, THeadlessHost* host = nullptr)
        : m_stop(stop), m_host(host) {}

    void ShowConfigError(const QString& text) override;
    void ShowFatalError(const QString& text) override;
    int RunMainWindow(TGlobal& global) override;

    // Whether the settings could not be used: the run then ends with exit code 1.
    bool settingsFailed = false;

private:
    const TStopRequest* m_stop;
    THeadlessHost* m_host;
};

// Creates the application object and runs; returns the exit code. configFile: the settings
// file named on the command line, if any.
int RunHeadless(int argc, char* argv[], const QString& configFile = QString());
// The same with the files chosen, for a service: a second run of the same settings is then a
// failure (exit code 1), since the manager must not take it for a service that ran and ended.
int RunHeadless(int argc, char* argv[], const TFileLocations& files, THeadlessHost& host);
