#pragma once

#include <QString>

// What the monitor reads from the window: its controls as they stand, sent whole at every change
// (the run without a window makes it from the settings file).
struct TMonitorSettings {
    QString serverHost;          // eServerHost
    QString serverPort;          // eServerPort
    QString monitoredFolder;     // eMonitoredFolder as typed
    QString monitoredExtensions; // eMonitoredExtensions as typed
    bool monitoring = false;     // cbMonitorForAutomaticSend

    bool operator==(const TMonitorSettings&) const = default;
};

// What one tick reads: the settings, and whether the agent answered when last asked. That answer
// is the worker's own state (probes, connection tests, ticks), never a control, so the window's
// value has no room for it; the worker adds it to each tick.
struct TTickSettings : TMonitorSettings {
    bool serverOK = false;
};
