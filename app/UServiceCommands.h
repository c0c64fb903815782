#pragma once

#include "app/UCommandLine.h"
#include "app/UHeadless.h"
#include "platform/UEventLog.h"
#include "platform/UFileLocations.h"
#include "platform/UService.h"

#include <QString>

// ZorvoClient --install-service, --uninstall-service and --service.

// What a command printed and how it ended: 0 done, 1 failed, 2 without the rights (or on a
// system without a service manager of the program's).
struct TServiceCommandResult {
    int exitCode = 1;
    QString out;
    QString err;
};

// Registers the service with "<exe>" --service [--config FILE] as its command line and starts
// it. Without a named settings file, the service's folder (files) is made one that only
// administrators write before the service starts.
TServiceCommandResult InstallService(TServiceManager& manager, const QString& exeFileName,
                                     const QString& namedConfigFile, const TFileLocations& files);

// Stops the service and removes it.
TServiceCommandResult UninstallService(TServiceManager& manager);

// The service's side of a headless run: the event log gets the lines that matter to an
// administrator, a monitored folder on a mapped drive is warned of, and the manager hears that
// the run is under way and may stop it.
class TServiceHost final : public THeadlessHost {
public:
    TServiceHost(TEventLog& eventLog, TServiceSession& session,
                 std::function<DriveKind(QChar)> driveKind = SystemDriveKind)
        : m_eventLog(eventLog), m_session(session), m_driveKind(std::move(driveKind)) {}

    void Logged(const QString& line) override;
    QString FolderWarning(const QString& folder) override;
    void Running(std::function<void()> requestStop) override;

private:
    TEventLog& m_eventLog;
    TServiceSession& m_session;
    std::function<DriveKind(QChar)> m_driveKind;
};

// --install-service or --uninstall-service (with its own application object); the exit code.
int RunServiceCommand(const TProgramCommand& command, int argc, char* argv[]);

// --service: the headless monitor under the service manager, with the given files.
int RunService(int argc, char* argv[], const TFileLocations& files);
