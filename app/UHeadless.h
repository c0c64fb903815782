#pragma once

#include "app/UStartup.h"

#include <QString>

class TGlobal;
class TStopRequest;

// The folder monitor without a window or a display (ZorvoClient --headless): the settings file's
// folder, extensions and agent, by the window's rules, while "automaticSend.active" is on. Every
// log line, error-box texts included, goes with its time stamp to standard output and to the
// program's log file, which lists lines in the order they happened. SIGTERM or SIGINT ends it
// within 2 s with exit code 0.
class THeadlessRun : public TStartupUi {
public:
    // stop: the signal watch set up before anything slow; without one the run makes its own.
    explicit THeadlessRun(const TStopRequest* stop = nullptr) : m_stop(stop) {}

    void ShowConfigError(const QString& text) override;
    void ShowFatalError(const QString& text) override;
    int RunMainWindow(TGlobal& global) override;

    // Whether the settings could not be used: the run then ends with exit code 1.
    bool settingsFailed = false;

private:
    const TStopRequest* m_stop;
};

// Creates the application object and runs; returns the exit code. configFile: the settings
// file named on the command line, if any.
int RunHeadless(int argc, char* argv[], const QString& configFile = QString());
