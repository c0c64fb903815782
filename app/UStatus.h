#pragma once

#include <QString>

#include <chrono>

// ZorvoClient --status: whether a running program serves a settings file, and whether the agent
// those settings name answers. The exit codes follow the LSB status convention.
enum StatusExitCode {
    // Running, and the agent accepted a connection.
    kStatusRunning = 0,
    // Running, but the agent did not answer or its address cannot work.
    kStatusAgentOffline = 1,
    // No program serves the settings file (whatever the agent).
    kStatusNotRunning = 3,
    // Running, but its settings file could not be read: the agent is unknown. Or whether a
    // program runs cannot be told: its channel is held by another user or sits in a folder
    // that is not the user's alone.
    kStatusUnknown = 4,
};

struct TProgramStatus {
    int exitCode = kStatusUnknown;
    // Lines for standard output: the settings file, the program, the agent, the queue; or the
    // JSON object.
    QString text;
};

// How long the agent is given to accept the connection, and then to close it.
inline constexpr std::chrono::milliseconds kStatusProbeLimit{3000};

enum class StatusFormat {
    // Lines for a person; a running program's queue follows, one line per printer.
    Text,
    // One JSON object (--status --json).
    Json,
};

// Creates nothing: the settings file is only read, and the program is found without taking its
// lock. A running program is asked for its queue, which it answers from what it holds; one that
// does not answer within 2 s is running with its queue unknown.
TProgramStatus ProgramStatus(const QString& settingsFile,
                             std::chrono::milliseconds probeLimit = kStatusProbeLimit,
                             StatusFormat format = StatusFormat::Text);
