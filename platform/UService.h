#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The program as a system service: on Windows a service of the service control manager, run by
// the system with nobody logged on; on Linux the system unit runs it, and systemd plays the
// manager's part (the calls below then do nothing, or say there is no such manager).

// The service's name for the manager ("sc query ZorvoClient") and the name people see.
inline const QString kServiceName = QStringLiteral("ZorvoClient");
inline const QString kServiceDisplayName = QStringLiteral("Zorvo Client");

// The service's command line: the executable quoted as the manager needs it (an unquoted path
// with spaces would start C:\Program.exe), then --service and, when a settings file is named,
// --config with that file quoted by the rules Windows programs read their arguments by.
QString ServiceCommandLine(const QString& exeFileName, const QString& configFileName);

// One argument as CommandLineToArgvW and the C run-time read it back: quoted, with a quote
// and the backslashes before a quote doubled.
QString QuotedWindowsArgument(const QString& argument);

// What the manager answered.
enum class ServiceOutcome {
    Done,
    // The caller lacks the rights (not an elevated administrator).
    AccessDenied,
    // Install: a service of that name exists already.
    Exists,
    // Start, stop, remove: no service of that name.
    Missing,
    // This system has no such manager (Linux: the system unit does the job).
    Unsupported,
    Failed,
};

struct TServiceAnswer {
    ServiceOutcome outcome = ServiceOutcome::Failed;
    // The system's reason, for Failed (and a note for Done, such as a setting the manager
    // refused).
    QString detail;
};

// The system's service manager, as --install-service and --uninstall-service use it; tests
// replace it.
class TServiceManager {
public:
    virtual ~TServiceManager() = default;
    // Registers the service: automatic start, restarted by the system after a failure.
    virtual TServiceAnswer Install(const QString& commandLine) = 0;
    // Starts it and waits until it runs, or has stopped (Failed, with its exit code), or wait
    // has passed.
    virtual TServiceAnswer Start(std::chrono::milliseconds wait) = 0;
    // Asks it to stop and waits until it has, for wait at most; Done when it was not running.
    virtual TServiceAnswer Stop(std::chrono::milliseconds wait) = 0;
    virtual TServiceAnswer Remove() = 0;
    // Makes the folder of the service's own files (settings and log) one that only
    // administrators and the service write, others read; the folder is made when missing.
    virtual TServiceAnswer SecureFolder(const QString& folder) = 0;
};

std::unique_ptr<TServiceManager> SystemServiceManager();

// What the running service tells its manager, and hears from it.
class TServiceSession {
public:
    virtual ~TServiceSession() = default;
    // The work runs: the manager may now ask for the stop.
    virtual void ReportRunning() = 0;
    // Called, on a thread of the manager's, when the manager asks the service to stop (stop,
    // shutdown, pre-shutdown); at once when it asked already. An empty function lets go of the
    // one before: call it before what the function touches is gone.
    virtual void OnStopRequest(std::function<void()> requestStop) = 0;
};

// Runs the process as the service: hands the process to the manager, which calls run on a
// thread of its own; the manager is told "starting" at once and "stopped" with run's result
// after it returns (a result other than 0 as the service's own exit code, a failure that the
// manager's recovery settings restart). Returns the process's exit code, or nothing when the
// process was not started by the manager (started from a console). On Linux run is called at
// once (systemd is the manager).
std::optional<int> RunUnderServiceManager(const std::function<int(TServiceSession&)>& run);

// The system's folder for every user's program data (Windows: FOLDERID_ProgramData, from the
// system rather than the environment, which a service may see otherwise); empty elsewhere.
QString SystemProgramDataFolder();

// How a service sees a drive letter.
enum class DriveKind {
    Local,
    // A network drive: mapped by a user, whose mappings a service does not share.
    Remote,
    // No such drive for the service (a letter mapped in a user's session only).
    Missing,
};

// The system's answer for the letter (Windows: GetDriveTypeW); always Local elsewhere.
DriveKind SystemDriveKind(QChar letter);

// The warning for a monitored folder a service cannot reach: on a drive letter that is a
// network drive or does not exist for the service. Empty for UNC paths, local drives and POSIX
// paths.
QString MappedDriveWarning(const QString& folder,
                           const std::function<DriveKind(QChar)>& driveKind = SystemDriveKind);
