#pragma once

#include "app/UStartup.h"

#include <QString>

class TGlobal;

// The folder monitor without a window or a display (ZorvoClient --headless): the settings file's
// folder, extensions and agent, by the window's rules. Every log line, error-box texts included,
// goes with its time stamp to standard output and to the program's log file. SIGTERM or SIGINT
// ends it within 2 s with exit code 0.
class THeadlessRun : public TStartupUi {
public:
    void ShowConfigError(const QString& text) override;
    void ShowFatalError(const QString& text) override;
    int RunMainWindow(TGlobal& global) override;

    // Whether the settings could not be used: the run then ends with exit code 1.
    bool settingsFailed = false;
};

// Creates the application object and runs; returns the exit code.
int RunHeadless(int argc, char* argv[]);

// The log file's size cap.
inline constexpr qint32 kHeadlessLogCap = 1024 * 1024;
