#pragma once

#include "config/UConfigJson.h"
#include "platform/UFileLocations.h"

#include <QString>

// The program's shared context: the executable's path, where its settings and log files live,
// and the settings. The main block owns the one instance and hands it to what needs it.
class TGlobal {
public:
    // Finds the files by the one location rule and loads or creates the settings file; raises
    // whatever the settings raise.
    explicit TGlobal(const QString& appFileName);
    // The same with the files already chosen. Settings in the user's folder get their folder
    // created first.
    TGlobal(const QString& appFileName, const TFileLocations& locations);
    TGlobal(const TGlobal&) = delete;
    TGlobal& operator=(const TGlobal&) = delete;

    // The running executable's full path as the system reports it; needs the application object.
    static QString RunningExecutablePath();

    bool IsOK() const { return config.IsOK(); }

    QString appFileName;
    QString logFileName;
    QString configFileName;
    TConfigJson config;
};
