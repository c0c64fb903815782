#pragma once

#include "platform/UPathRules.h"

#include <QString>

#include <memory>

// The command that starts the executable when the user logs on, quoted so that a path with spaces
// (or "C:\Program.exe" lying in wait) cannot start something else. Windows: the native path in
// double quotes, as a Run value. POSIX: the Exec value of a Desktop Entry.
QString LaunchCommand(const QString& exePath, PathStyle style);

// The caption of the start-with-session check box: the Windows log-on is "Windows", elsewhere
// the user's session.
QString StartWithSessionCaption(PathStyle platform);

// The XDG autostart entry that starts the executable when the user logs on.
QString AutostartDesktopEntry(const QString& exePath);

// Registers or unregisters the program to start with the user's session. Failures are silent by
// design: the caller has nothing to tell the user; the result is for tests.
class IAutostart {
public:
    virtual ~IAutostart() = default;
    virtual bool SetEnabled(bool enabled, const QString& exePath) = 0;
};

// ZorvoClient.desktop in an autostart folder, written atomically; disabling removes it.
class TXdgAutostart final : public IAutostart {
public:
    explicit TXdgAutostart(QString folder);
    // $XDG_CONFIG_HOME/autostart, by default ~/.config/autostart.
    static QString DefaultFolder();
    QString entryPath() const;
    bool SetEnabled(bool enabled, const QString& exePath) override;

private:
    QString m_folder;
};

// The current user's Run key on Windows, the XDG autostart folder elsewhere.
std::unique_ptr<IAutostart> NativeAutostart();
