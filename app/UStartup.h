#pragma once

#include "platform/UFileLocations.h"

#include <QString>

class TGlobal;

// What start-up needs from the screen, so that its endings can be run without one.
class TStartupUi {
public:
    virtual ~TStartupUi() = default;
    // A modal box with the text, an OK button and no icon.
    virtual void ShowConfigError(const QString& text) = 0;
    // The last-resort box: stop icon, title "Application Error".
    virtual void ShowFatalError(const QString& text) = 0;
    // Creates the main window and runs the message loop until it closes; returns the loop's
    // exit code.
    virtual int RunMainWindow(TGlobal& global) = 0;
};

// The whole main block: creates the shared context from the executable's path and runs the
// program. Returns the process exit code: the window's, 0 after the settings message, or 1 after
// the last-resort box for any failure that escapes.
int RunStartup(const QString& appFileName, TStartupUi& ui);
// The same with the files already chosen (--config).
int RunStartup(const QString& appFileName, const TFileLocations& files, TStartupUi& ui);

// What follows the shared context's creation: the settings message and 0 when the settings are
// unusable (no window, nothing written), otherwise the main window's run.
int RunMainBlock(TGlobal& global, TStartupUi& ui);

// A peer that closes a socket must not kill the process with SIGPIPE; no-op where it does not
// exist.
void IgnoreBrokenPipeSignal();
