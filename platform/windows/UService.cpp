/*
 * Manages the Windows service from outside and runs the program inside it. TWindowsServiceManager
 * opens the service for each operation and turns system errors into answers. In the service
 * process RunUnderServiceManager stores the run function and enters the dispatcher, which starts
 * ServiceMain on another thread and delivers controls to OnControl. These and the session share
 * the status and the stop request under g_mutex. A stop may come before the run has registered its
 * stop function, so it is remembered; the stopped state is reported last.
 */
#include "platform/UService.h"

#include <QDir>

#include <mutex>
#include <string>

#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

namespace {

std::wstring Wide(const QString& text) {
    return text.toStdWString();
}

// The system allocates the text and stores its address in buffer, hence the cast of &buffer and
// the LocalFree. trimmed removes the line break at its end. A code without a text gives just the
// number, as in "Erro 5".
QString SystemErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = size ? QString::fromWCharArray(buffer, int(size)).trimmed() : QString();
    if (buffer)
        ::LocalFree(buffer);
    return QStringLiteral("Erro %1%2").arg(error).arg(text.isEmpty() ? QString() : ": " + text);
}

TServiceAnswer FromError(DWORD error, ServiceOutcome denied = ServiceOutcome::AccessDenied) {
    if (error == ERROR_ACCESS_DENIED)
        return {denied, SystemErrorText(error)};
    if (error == ERROR_SERVICE_DOES_NOT_EXIST)
        return {ServiceOutcome::Missing, SystemErrorText(error)};
    if (error == ERROR_SERVICE_EXISTS)
        return {ServiceOutcome::Exists, SystemErrorText(error)};
    return {ServiceOutcome::Failed, SystemErrorText(error)};
}

// Copying is deleted so that each handle is closed once. Open can still return one by value, as
// the result is built directly in the caller's variable.
struct TScHandle {
    SC_HANDLE handle = nullptr;
    explicit TScHandle(SC_HANDLE h) : handle(h) {}
    TScHandle(const TScHandle&) = delete;
    TScHandle& operator=(const TScHandle&) = delete;
    ~TScHandle() {
        if (handle)
            ::CloseServiceHandle(handle);
    }
    explicit operator bool() const { return handle != nullptr; }
};

bool QueryState(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<LPBYTE>(&status), sizeof status, &needed) != 0;
}

// Polls until the service is in one of the states or wait has passed; the last state seen.
DWORD WaitForState(SC_HANDLE service, std::initializer_list<DWORD> states,
                   std::chrono::milliseconds wait, SERVICE_STATUS_PROCESS& status) {
    // The state is read before the deadline is checked, so a wait of 0 still looks once. With 500
    // ms the looks come at about 0, 200, 400 and 600 ms, and the last one ends it. A failed query
    // returns 0, which is no service state.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (!QueryState(service, status))
            return 0;
        for (const DWORD state : states)
            if (status.dwCurrentState == state)
                return state;
        if (std::chrono::steady_clock::now() >= deadline)
            return status.dwCurrentState;
        ::Sleep(200);
    }
}

class TWindowsServiceManager final : public TServiceManager {
public:
    TServiceAnswer Install(const QString& commandLine) override {
        const TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
        if (!manager)
            return FromError(::GetLastError());
        const std::wstring name = Wide(kServiceName);
        const std::wstring display = Wide(kServiceDisplayName);
        // Stored as given, so the caller must already have quoted a program path that contains
        // spaces.
        const std::wstring command = Wide(commandLine);
        // The system's own account: it reaches every local folder, and shares as the computer.
        const TScHandle service(
            ::CreateServiceW(manager.handle, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                             command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!service)
            return FromError(::GetLastError());

        std::wstring text = Wide(QStringLiteral(
            "Envia ao agente de impressão os arquivos da pasta monitorada, sem sessão aberta."));
        SERVICE_DESCRIPTIONW description{text.data()};
        ::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_DESCRIPTION, &description);

        // Restarted after 10 s, 10 s, then each minute; the count starts again after a day.
        SC_ACTION actions[] = {
            {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}};
        SERVICE_FAILURE_ACTIONSW failure{};
        // In seconds, while the delays above are in milliseconds.
        failure.dwResetPeriod = 24 * 60 * 60;
        failure.cActions = DWORD(std::size(actions));
        failure.lpsaActions = actions;
        // The service exists by now, so a refused restart setting does not make Install fail: the
        // answer stays Done and the reasons go into its detail.
        QStringList refused;
        if (!::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
            refused << SystemErrorText(::GetLastError());
        // A start that fails with an exit code is a failure too, not only a crash.
        SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
        if (!::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag))
            refused << SystemErrorText(::GetLastError());
        TServiceAnswer answer{ServiceOutcome::Done, QString()};
        if (!refused.isEmpty())
            answer.detail = QStringLiteral("o sistema recusou o reinício após falha (%1)")
                                .arg(refused.join(QStringLiteral("; ")));
        return answer;
    }

    TServiceAnswer Start(std::chrono::milliseconds wait) override {
        const TScHandle service = Open(SERVICE_START | SERVICE_QUERY_STATUS);
        if (!service)
            return FromError(::GetLastError());
        if (!::StartServiceW(service.handle, 0, nullptr) &&
            ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
            return FromError(::GetLastError());
        SERVICE_STATUS_PROCESS status{};
        // Waiting for SERVICE_STOPPED as well lets a service that ends during its start be
        // reported with its code, without sitting out the whole wait.
        const DWORD state =
            WaitForState(service.handle, {SERVICE_RUNNING, SERVICE_STOPPED}, wait, status);
        if (state == SERVICE_RUNNING)
            return {ServiceOutcome::Done, QString()};
        if (state == SERVICE_STOPPED) {
            // SetState reports a non-zero run result as ERROR_SERVICE_SPECIFIC_ERROR with the real
            // code in the second field. A run that returned 3 is thus shown as 3, not as the
            // general 1066.
            const DWORD code = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                                   ? status.dwServiceSpecificExitCode
                                   : status.dwWin32ExitCode;
            return {ServiceOutcome::Failed,
                    QStringLiteral("o serviço terminou com o código %1").arg(code)};
        }
        return {ServiceOutcome::Failed,
                QStringLiteral("o serviço não ficou em execução em %1 s").arg(wait.count() / 1000)};
    }

    TServiceAnswer Stop(std::chrono::milliseconds wait) override {
        const TScHandle service = Open(SERVICE_STOP | SERVICE_QUERY_STATUS);
        if (!service)
            return FromError(::GetLastError());
        SERVICE_STATUS plain{};
        if (!::ControlService(service.handle, SERVICE_CONTROL_STOP, &plain)) {
            const DWORD error = ::GetLastError();
            // These two refusals still lead to the wait: an inactive service is found stopped
            // there, and one that takes no controls may already be stopping.
            if (error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
                return FromError(error);
        }
        SERVICE_STATUS_PROCESS status{};
        if (WaitForState(service.handle, {SERVICE_STOPPED}, wait, status) == SERVICE_STOPPED)
            return {ServiceOutcome::Done, QString()};
        return {ServiceOutcome::Failed,
                QStringLiteral("o serviço não parou em %1 s").arg(wait.count() / 1000)};
    }

    TServiceAnswer Remove() override {
        const TScHandle service = Open(DELETE);
        if (!service)
            return FromError(::GetLastError());
        // DeleteService only marks the service; it disappears once it has stopped and the open
        // handles to it are closed. One that is already marked counts as done.
        if (!::DeleteService(service.handle) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            return FromError(::GetLastError());
        return {ServiceOutcome::Done, QString()};
    }

    TServiceAnswer SecureFolder(const QString& folder) override {
        if (!QDir().mkpath(folder))
            return {ServiceOutcome::Failed, QStringLiteral("não foi possível criar a pasta %1")
                                                .arg(QDir::toNativeSeparators(folder))};
        // Protected from what %ProgramData% hands down (where every user may create files):
        // the system and administrators write, users read.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // P blocks inherited entries, and OICI passes each entry on to files and subfolders. The
        // system (SY) and administrators (BA) get full access, users (BU) read and execute.
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)", SDDL_REVISION_1,
                &descriptor, nullptr))
            return FromError(::GetLastError());
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        // Points into descriptor, which is therefore freed only after SetNamedSecurityInfoW has
        // used it.
        PACL acl = nullptr;
        ::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
        std::wstring path = Wide(QDir::toNativeSeparators(folder));
        const DWORD error =
            ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, acl, nullptr);
        ::LocalFree(descriptor);
        if (error != ERROR_SUCCESS)
            return FromError(error);
        return {ServiceOutcome::Done, QString()};
    }

private:
    // The manager's handle may close on return, as the service handle stays valid without it. A
    // failure at either step gives a null holder.
    static TScHandle Open(DWORD access) {
        const TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager)
            return TScHandle(nullptr);
        const std::wstring name = Wide(kServiceName);
        return TScHandle(::OpenServiceW(manager.handle, name.c_str(), access));
    }
};

// The one service of this process, as the manager's callbacks see it.
constexpr DWORD kStartWaitHint = 30000;
// A headless stop takes 2 s at most; the rest is room for a loaded machine.
constexpr DWORD kStopWaitHint = 10000;

// Not recursive, and held while g_requestStop is called: that function must return quickly and
// must not call back into the session.
std::mutex g_mutex;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status{};
std::function<int(TServiceSession&)> g_run;
std::function<void()> g_requestStop;
bool g_stopAsked = false;
int g_exitCode = 0;

// Under g_mutex.
void SetState(DWORD state, DWORD waitHint, DWORD exitCode = 0) {
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted =
        state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
            : 0;
    g_status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    g_status.dwServiceSpecificExitCode = exitCode;
    g_status.dwWaitHint = waitHint;
    // A pending state shows progress by a growing checkpoint: after running at 0, the first stop
    // report gives 1 and a repeated one 2.
    g_status.dwCheckPoint =
        state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : g_status.dwCheckPoint + 1;
    if (g_statusHandle)
        ::SetServiceStatus(g_statusHandle, &g_status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN: {
        const std::lock_guard lock(g_mutex);
        if (g_status.dwCurrentState == SERVICE_STOPPED)
            return NO_ERROR;
        // Pre-shutdown and shutdown may both come: one stop.
        const bool first = !g_stopAsked;
        // Remembered even if no stop function is registered yet; OnStopRequest then delivers it. A
        // further stop control only reports a new checkpoint.
        g_stopAsked = true;
        SetState(SERVICE_STOP_PENDING, kStopWaitHint);
        // Under the lock, so that the run cannot let go of it meanwhile; it only posts.
        if (first && g_requestStop)
            g_requestStop();
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// A service process gets the console's events too: CTRL_LOGOFF_EVENT whenever any user logs off,
// which must not end the service, and the shutdown, which the manager announces itself.
BOOL WINAPI IgnoreConsoleEvents(DWORD) {
    return TRUE;
}

class TManagerSession final : public TServiceSession {
public:
    void ReportRunning() override {
        // Ahead of any handler the run installed (the last installed is asked first).
        ::SetConsoleCtrlHandler(IgnoreConsoleEvents, FALSE);
        ::SetConsoleCtrlHandler(IgnoreConsoleEvents, TRUE);
        const std::lock_guard lock(g_mutex);
        // A stop asked for earlier has already reported stop pending, and reporting running now
        // would take that back.
        if (!g_stopAsked)
            SetState(SERVICE_RUNNING, 0);
    }

    // Registers the run's stop function, or clears it when given null. If a stop was asked for
    // before, the function is called at once on the calling thread, so the request is not lost.
    void OnStopRequest(std::function<void()> requestStop) override {
        const std::lock_guard lock(g_mutex);
        g_requestStop = std::move(requestStop);
        if (g_stopAsked && g_requestStop)
            g_requestStop();
    }
};

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    const std::wstring name = Wide(kServiceName);
    {
        // Held over registration and the first report, so a control that arrives at once waits
        // until the status is set. It is released before the run, which needs it through the
        // session.
        const std::lock_guard lock(g_mutex);
        g_statusHandle = ::RegisterServiceCtrlHandlerExW(name.c_str(), OnControl, nullptr);
        if (!g_statusHandle) {
            g_exitCode = 1;
            return;
        }
        SetState(SERVICE_START_PENDING, kStartWaitHint);
    }
    TManagerSession session;
    int code = 1;
    // An exception that left this function would end the process before it reported stopped, so it
    // becomes exit code 1.
    try {
        code = g_run(session);
    } catch (...) {
        code = 1;
    }
    // After this OnControl can no longer call into the finished run. The call locks g_mutex
    // itself, so it must come before the lock below or this thread would block on its own mutex.
    session.OnStopRequest(nullptr);
    const std::lock_guard lock(g_mutex);
    // Set before the stopped report, which lets the dispatcher return and RunUnderServiceManager
    // read it.
    g_exitCode = code;
    // The last call: the process may end at any moment after it.
    SetState(SERVICE_STOPPED, 0, DWORD(code));
}

} // namespace

std::unique_ptr<TServiceManager> SystemServiceManager() {
    return std::make_unique<TWindowsServiceManager>();
}

// Blocks until the service has stopped. The result is empty when the dispatcher cannot connect to
// the manager, as when the program is started by hand; run has not been called then. g_run is set
// first because ServiceMain calls it from another thread.
std::optional<int> RunUnderServiceManager(const std::function<int(TServiceSession&)>& run) {
    g_run = run;
    std::wstring name = Wide(kServiceName);
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table))
        return std::nullopt;
    return g_exitCode;
}

// The letter C gives the root "C:\". What is neither remote nor missing counts as Local, removable
// and optical drives included.
DriveKind SystemDriveKind(QChar letter) {
    const wchar_t root[] = {wchar_t(letter.unicode()), L':', L'\\', L'\0'};
    switch (::GetDriveTypeW(root)) {
    case DRIVE_REMOTE:
        return DriveKind::Remote;
    case DRIVE_NO_ROOT_DIR:
    case DRIVE_UNKNOWN:
        return DriveKind::Missing;
    default:
        return DriveKind::Local;
    }
}

// An empty result means the folder could not be found. The path is freed on failure too, as
// CoTaskMemFree accepts null.
QString SystemProgramDataFolder() {
    wchar_t* path = nullptr;
    QString folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
        folder = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    return folder;
}
