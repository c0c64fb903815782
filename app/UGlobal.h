#pragma once

#include "config/UConfigJson.h"

#include <QString>

// The program's shared context: the file names derived from the executable's path, and the
// settings. The main block owns the one instance and hands it to what needs it.
class TGlobal {
public:
    // Derives the file names from appFileName and loads or creates the settings file; raises
    // whatever the settings raise.
    explicit TGlobal(const QString& appFileName);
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
