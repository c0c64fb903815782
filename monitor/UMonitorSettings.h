#pragma once

#include <QString>

class TConfigJson;

// What the monitor reads from the window: its controls as they stand, sent whole at every change
// (the run without a window makes it from the settings file, MonitorSettingsFrom).
struct TMonitorSettings {
    QString serverHost;          // eServerHost
    QString serverPort;          // eServerPort
    QString monitoredFolder;     // eMonitoredFolder as typed
    QString monitoredExtensions; // eMonitoredExtensions as typed
    bool monitoring = false;     // cbMonitorForAutomaticSend

    bool operator==(const TMonitorSettings&) const = default;
};

// The monitor's settings as the settings file has them: what a window just loaded from the same
// file would send. The window itself sends its controls, which are the truth while it runs (a
// host typed there reaches the file only once a connection test passed).
TMonitorSettings MonitorSettingsFrom(const TConfigJson& config);

// What one tick reads: the settings, and whether the agent answered when last asked. That answer
// is the worker's own state (probes, connection tests, ticks), never a control, so the window's
// value has no room for it; the worker adds it to each tick.
struct TTickSettings : TMonitorSettings {
    bool serverOK = false;
};
