#pragma once

#include "platform/UFileLocations.h"

#include <QString>
#include <QStringList>

// What the command line asks of ZorvoClient. Decided before any application object exists, so
// that the answers need no display.
enum class ProgramMode {
    Window,
    Headless,
    Status,
    // The service's own run, as the system's service manager starts it.
    Service,
    InstallService,
    UninstallService,
    Help,
    Version,
    BadUsage
};

struct TProgramCommand {
    ProgramMode mode = ProgramMode::Window;
    // For BadUsage: what was wrong, one line.
    QString error;
    // --config: the settings file to use instead of the one the location rule finds.
    QString configFile;
    // --json: the status as one JSON object.
    bool json = false;
    // --service: the service's files (with --status: the service's status).
    bool service = false;
};

// arguments[0] is the program. Qt's own window options (-platform, -style, -session, ...) are
// accepted and left to the window's application object.
TProgramCommand ParseProgramCommand(const QStringList& arguments);

// The answers, each ending in a line break: --help names the files in use; the bad-usage text is
// the error and a short usage, for standard error.
QString ProgramHelpText(const TFileLocations& files);
QString ProgramVersionText();
QString ProgramUsageErrorText(const QString& error);

// The files the program uses: those of --config when given, otherwise the service's (--service,
// --install-service) or the location rule's for the executable.
TFileLocations ProgramFileLocations(const TProgramCommand& command, const QString& appFileName);
// The service's files when no settings file is named: %ProgramData%\ZorvoClient on Windows,
// systemd's folders for the system unit on Linux.
TFileLocations SystemServiceFileLocations();

// Runs an answer that needs no window (help, version, status, bad usage) and returns the exit
// code: 0, the status's code, or 2 for bad usage. Creates its own QCoreApplication.
int RunProgramAnswer(const TProgramCommand& command, int argc, char* argv[]);
