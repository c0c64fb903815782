/*
 * Installs, removes and runs the program as a Windows service. RunServiceCommand chooses the files
 * and calls InstallService or UninstallService, which act through the TServiceManager they are
 * given and return an exit code and texts; RunServiceCommand then writes those texts. RunService
 * is the service's own run: it calls RunHeadless under the service manager with a TServiceHost,
 * which passes log lines to the event log and connects the session's stop request to the run.
 */
#include "app/UServiceCommands.h"

#include "app/UCommandLine.h"
#include "platform/UConsole.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>

namespace {

// Handed to Start and Stop as their limits, 30 seconds each.
constexpr std::chrono::milliseconds kStartWait{30000};
constexpr std::chrono::milliseconds kStopWait{30000};

const QString kNeedsAdministrator =
    QStringLiteral("execute como administrador (no Prompt de Comando aberto com \"Executar como "
                   "administrador\").");

// Already has the program's prefix and the line break, so it goes straight into a result and not
// through Failed().
QString NoServiceManagerText() {
    return QStringLiteral("ZorvoClient: o serviço do Windows só existe no Windows; no Linux, "
                          "use a unidade de sistema zorvo-client-system.service do systemd.\n");
}

// The folder part as written: the service's paths are Windows paths, wherever this runs.
QString FolderOf(const QString& fileName) {
    // Whichever separator comes last counts, as both spellings occur: C:/a/b.json gives C:/a, and
    // C:\a\b.json gives C:\a.
    return fileName.left(std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\')));
}

// The text comes without prefix or line break; both are added here. Callers use 2 for missing
// rights and 1 for other failures.
TServiceCommandResult Failed(int exitCode, const QString& text) {
    return {exitCode, QString(), QStringLiteral("ZorvoClient: ") + text + u'\n'};
}

} // namespace

// Registers the service, secures the default folder, then starts the service. When the service
// already exists or rights are missing, it returns before the folder is touched.
TServiceCommandResult InstallService(TServiceManager& manager, const QString& exeFileName,
                                     const QString& namedConfigFile, const TFileLocations& files) {
    const TServiceAnswer installed =
        manager.Install(ServiceCommandLine(exeFileName, namedConfigFile));
    switch (installed.outcome) {
    case ServiceOutcome::Done:
        break;
    case ServiceOutcome::AccessDenied:
        return Failed(2, QStringLiteral("sem permissão para instalar o serviço: ") +
                             kNeedsAdministrator);
    case ServiceOutcome::Exists:
        return Failed(1, QStringLiteral("o serviço %1 já está instalado; para trocá-lo, remova-o "
                                        "antes com --uninstall-service.")
                             .arg(kServiceName));
    case ServiceOutcome::Unsupported:
        return {2, QString(), NoServiceManagerText()};
    default:
        return Failed(
            1, QStringLiteral("não foi possível instalar o serviço: %1").arg(installed.detail));
    }
    TServiceCommandResult result{0, QString(), QString()};
    // Done can come with a detail too. It is shown as a warning and leaves the exit code at 0.
    if (!installed.detail.isEmpty())
        result.err += QStringLiteral("ZorvoClient: aviso: %1\n").arg(installed.detail);
    // Placed between Install and Start, so that this function does not start the service before
    // its folder is secured.
    if (namedConfigFile.isEmpty()) {
        // %ProgramData% lets every user create files: a settings file a user made there first
        // would have the service monitor and delete as the system's account.
        const TServiceAnswer secured = manager.SecureFolder(FolderOf(files.configFileName));
        if (secured.outcome != ServiceOutcome::Done) {
            // Asks for the registration made above to be taken back; Start is not reached.
            manager.Remove();
            return Failed(1, QStringLiteral("não foi possível proteger a pasta %1 (%2); o serviço "
                                            "não foi instalado.")
                                 .arg(QDir::toNativeSeparators(FolderOf(files.configFileName)),
                                      secured.detail));
        }
    }
    const QString where = QStringLiteral("Configurações: %1\nLog: %2\n")
                              .arg(QDir::toNativeSeparators(files.configFileName),
                                   QDir::toNativeSeparators(files.logFileName));
    const TServiceAnswer started = manager.Start(kStartWait);
    // A failed start undoes nothing: the service stays installed, standard output says so with
    // both paths, and the code is 1. The message is appended because err may already hold the
    // warning.
    if (started.outcome != ServiceOutcome::Done) {
        result.exitCode = 1;
        result.out = QStringLiteral("Serviço \"%1\" (%2) instalado.\n")
                         .arg(kServiceDisplayName, kServiceName) +
                     where;
        result.err += QStringLiteral("ZorvoClient: o serviço foi instalado, mas não iniciou: %1. "
                                     "Veja o log e o Visualizador de Eventos.\n")
                          .arg(started.detail);
        return result;
    }
    result.out = QStringLiteral("Serviço \"%1\" (%2) instalado e iniciado.\n")
                     .arg(kServiceDisplayName, kServiceName) +
                 where;
    return result;
}

TServiceCommandResult UninstallService(TServiceManager& manager) {
    // Kept until the end: after Done or Failed the removal is still tried, while AccessDenied,
    // Missing and Unsupported return before it.
    const TServiceAnswer stopped = manager.Stop(kStopWait);
    switch (stopped.outcome) {
    case ServiceOutcome::Done:
    case ServiceOutcome::Failed:
        break;
    case ServiceOutcome::AccessDenied:
        return Failed(2, QStringLiteral("sem permissão para remover o serviço: ") +
                             kNeedsAdministrator);
    case ServiceOutcome::Missing:
        return Failed(1, QStringLiteral("o serviço %1 não está instalado.").arg(kServiceName));
    case ServiceOutcome::Unsupported:
        return {2, QString(), NoServiceManagerText()};
    default:
        break;
    }
    const TServiceAnswer removed = manager.Remove();
    if (removed.outcome == ServiceOutcome::AccessDenied)
        return Failed(2, QStringLiteral("sem permissão para remover o serviço: ") +
                             kNeedsAdministrator);
    // A failed removal is reported ahead of a failed stop, whose detail is shown only once Remove
    // has succeeded.
    if (removed.outcome != ServiceOutcome::Done)
        return Failed(1,
                      QStringLiteral("não foi possível remover o serviço: %1").arg(removed.detail));
    if (stopped.outcome != ServiceOutcome::Done)
        // Removed once it has stopped.
        return Failed(1, QStringLiteral("o serviço foi marcado para remoção, mas não parou: %1")
                             .arg(stopped.detail));
    return {0, QStringLiteral("Serviço %1 parado e removido.\n").arg(kServiceName), QString()};
}

// Called from whichever thread logs the line. Lines for which EventLevelOfLogLine gives no level
// stay out of the event log.
void TServiceHost::Logged(const QString& line) {
    if (const std::optional<EventLevel> level = EventLevelOfLogLine(line))
        m_eventLog.Report(*level, line);
}

// RunMainWindow logs a non-empty answer before monitoring begins, so the warning comes back
// through Logged().
QString TServiceHost::FolderWarning(const QString& folder) {
    return MappedDriveWarning(folder, m_driveKind);
}

void TServiceHost::Running(std::function<void()> requestStop) {
    // Read before the move below, which may leave requestStop empty. The stop function is
    // registered before the run is reported, so a stop that follows the report finds it; an empty
    // function at the end of the run replaces it and reports nothing.
    const bool running = static_cast<bool>(requestStop);
    m_session.OnStopRequest(std::move(requestStop));
    if (running)
        m_session.ReportRunning();
}

// Expects InstallService or UninstallService as the mode; anything but the first is handled as
// removal.
int RunServiceCommand(const TProgramCommand& command, int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const std::unique_ptr<TServiceManager> manager = SystemServiceManager();
    const QString program = QCoreApplication::applicationFilePath();
    const TFileLocations files = ProgramFileLocations(command, program);
    TServiceCommandResult result;
    if (command.mode == ProgramMode::InstallService) {
        // Named: made absolute, as the service starts in the system's folder.
        result = InstallService(*manager, program, files.named ? files.configFileName : QString(),
                                files);
    } else {
        result = UninstallService(*manager);
    }
    // Both can be written in one run: an installed service that did not start has its paths on
    // standard output and the reason on standard error.
    if (!result.out.isEmpty())
        WriteStandardOutput(result.out);
    if (!result.err.isEmpty())
        WriteStandardError(result.err);
    return result.exitCode;
}

int RunService(int argc, char* argv[], const TFileLocations& files) {
    // Declared outside the callback so that it outlives the host, which reports to it until the
    // run ends. No application object is made here, since RunHeadless creates its own.
    const std::unique_ptr<TEventLog> eventLog = SystemEventLog();
    const std::optional<int> code = RunUnderServiceManager([&](TServiceSession& session) {
        TServiceHost host(*eventLog, session);
        return RunHeadless(argc, argv, files, host);
    });
    // Without a code there was no run under the service manager, as when --service is typed in a
    // console.
    if (!code) {
        WriteStandardError(QStringLiteral(
            "ZorvoClient: --service é a linha de comando do serviço, que o gerenciador de "
            "serviços do Windows inicia; para monitorar num console, use --headless.\n"));
        return 2;
    }
    return *code;
}
