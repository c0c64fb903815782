#pragma once

#include "platform/UPathRules.h"

#include <QString>

#include <functional>

// Where the program keeps its settings file and its log file. Every entry point (the window, the
// headless monitor, zorvo-send) takes them from FileLocations, so all of them agree.
struct TFileLocations {
    QString configFileName;
    QString logFileName;
    // Beside the executable (a portable copy), or in the user's own folders.
    bool besideExecutable = true;
    // Named on the command line: taken as it is, no folder is made for it.
    bool named = false;
};

// The user's folders that the rule falls back on.
struct TUserFolders {
    // $XDG_CONFIG_HOME (default ~/.config); %LOCALAPPDATA% on Windows.
    QString config;
    // $XDG_STATE_HOME (default ~/.local/state), where logs belong; %LOCALAPPDATA% on Windows.
    QString state;

    static TUserFolders FromSystem();
};

// Whether the program may create files in the folder: false on a read-only mount or where the
// folder's permissions deny this user. The superuser is held to the folder's permission bits
// (and to a folder of its own), not to its power to override them.
bool FolderIsWritable(const QString& folder);

// POSIX folders that hold the system's installed programs (/usr and everything below it, /bin,
// /sbin): never a portable copy's home.
bool IsSystemProgramFolder(const QString& folder);

// The file the Windows installer puts beside the executable (ZorvoClient.installed; what it
// holds does not matter): this copy is installed, not portable.
QString InstalledMarkFileName(const QString& appFileName);

// Beside the executable (its name with ".json" and ".txt", as derived by DerivedFileName) when
// that settings file already exists or the executable's folder is writable (on POSIX, and not
// one of the system's program folders) and holds no installer's mark; otherwise
// <config>/ZorvoClient/ZorvoClient.json with the log in <state>/ZorvoClient/ZorvoClient.txt.
// Nothing is created here.
TFileLocations
FileLocations(const QString& appFileName, const TUserFolders& folders = TUserFolders::FromSystem(),
              const std::function<bool(const QString&)>& folderIsWritable = FolderIsWritable);

// The settings file named on the command line (--config), made absolute, with its log beside it:
// its name with ".txt" for ".json" (or ".txt" added), so that each settings file, and so each
// service, has a log of its own.
TFileLocations NamedFileLocations(const QString& configFileName);

// Where a service keeps its files when no settings file is named (ZorvoClient --service):
// folders that only administrators write, the service reading its settings there.
struct TServiceFolders {
    QString config;
    QString log;
};

// Windows: %ProgramData%\ZorvoClient for both (C:\ProgramData when the variable is unset).
// POSIX: the folders systemd made for the system unit, $CONFIGURATION_DIRECTORY and
// $LOGS_DIRECTORY (the first of a list), by default /etc/zorvo-client and /var/log/zorvo-client.
// environment: the variable's value, empty when unset.
TServiceFolders ServiceFolders(PathStyle style,
                               const std::function<QString(const char*)>& environment);

// ZorvoClient.json and ZorvoClient.txt in those folders; not beside any executable, and the
// folder made at the first start when missing.
TFileLocations ServiceFileLocations(const TServiceFolders& folders, PathStyle style);
