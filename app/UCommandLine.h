#pragma once

#include "platform/UFileLocations.h"

#include <QString>
#include <QStringList>

// What the command line asks of ZorvoClient. Decided before any application object exists, so
// that the answers need no display.
enum class ProgramMode { Window, Headless, Status, Help, Version, BadUsage };

struct TProgramCommand {
    ProgramMode mode = ProgramMode::Window;
    // For BadUsage: what was wrong, one line.
    QString error;
    // --config: the settings file to use instead of the one the location rule finds.
    QString configFile;
    // --json: the status as one JSON object.
    bool json = false;
};

// arguments[0] is the program. Qt's own window options (-platform, -style, -session, ...) are
// accepted and left to the window's application object.
TProgramCommand ParseProgramCommand(const QStringList& arguments);

// The answers, each ending in a line break: --help names the files in use; the bad-usage text is
// the error and a short usage, for standard error.
QString ProgramHelpText(const TFileLocations& files);
QString ProgramVersionText();
QString ProgramUsageErrorText(const QString& error);

// The files the program uses: those of --config when given, otherwise the location rule's for
// the executable.
TFileLocations ProgramFileLocations(const TProgramCommand& command, const QString& appFileName);

// Runs an answer that needs no window (help, version, status, bad usage) and returns the exit
// code: 0, the status's code, or 2 for bad usage. Creates its own QCoreApplication.
int RunProgramAnswer(const TProgramCommand& command, int argc, char* argv[]);
