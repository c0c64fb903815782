/*
 * Checks how the service is installed, removed and run, with fakes in place of the system's
 * service manager, its event log and the manager's session. The install and uninstall tables set
 * the fake manager's answers, call the command, then compare the exit code, the exact order of
 * calls and the text said. The run tests deliver a small file to a recording agent: one runs in
 * this process while a second thread asks for the stop, the Linux one starts the program as a
 * child and sends it SIGTERM. Both give the file time to leave its folder before they stop the
 * run, so that the delivery can be checked in the log.
 */
#include "app/UGlobal.h"
#include "app/UHeadless.h"
#include "app/UServiceCommands.h"
#include "config/UConfigJson.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

namespace {

using namespace std::chrono_literals;

// The manager's answers, one per call, and what was asked of it.
class FakeServiceManager final : public TServiceManager {
public:
    // The answers start as Done, so a case sets just the step that is to go wrong.
    TServiceAnswer install{ServiceOutcome::Done, {}};
    TServiceAnswer start{ServiceOutcome::Done, {}};
    TServiceAnswer stop{ServiceOutcome::Done, {}};
    TServiceAnswer remove{ServiceOutcome::Done, {}};
    TServiceAnswer secure{ServiceOutcome::Done, {}};
    QStringList calls;
    // Kept before Install answers, so the line can be checked even when the installation is
    // refused.
    QString commandLine;

    TServiceAnswer Install(const QString& line) override {
        calls << QStringLiteral("install");
        commandLine = line;
        return install;
    }
    TServiceAnswer Start(std::chrono::milliseconds) override {
        calls << QStringLiteral("start");
        return start;
    }
    TServiceAnswer Stop(std::chrono::milliseconds) override {
        calls << QStringLiteral("stop");
        return stop;
    }
    TServiceAnswer Remove() override {
        calls << QStringLiteral("remove");
        return remove;
    }
    TServiceAnswer SecureFolder(const QString& folder) override {
        // The folder is part of the recorded call, so the order and the path are checked in one
        // comparison.
        calls << QStringLiteral("secure ") + folder;
        return secure;
    }
};

const TFileLocations kProgramData{QStringLiteral("C:/ProgramData/ZorvoClient/ZorvoClient.json"),
                                  QStringLiteral("C:/ProgramData/ZorvoClient/ZorvoClient.txt"),
                                  false, false};
// Written with forward slashes and a space on purpose: the registered command line is expected
// with backslashes and quotes.
const QString kExe = QStringLiteral("C:/Program Files/ZorvoClient/ZorvoClient.exe");

TEST(InstallService, RegistersSecuresAndStartsOrSaysWhyNot) {
    // The second member is the system's own text; the "does not start" case expects it to reach
    // the user, as in "não iniciou: Erro 1053".
    const TServiceAnswer denied{ServiceOutcome::AccessDenied, QStringLiteral("Erro 5")};
    const TServiceAnswer failed{ServiceOutcome::Failed, QStringLiteral("Erro 1053")};
    const struct {
        const char* name;
        // Null keeps the manager's default answers, with which each step succeeds.
        std::function<void(FakeServiceManager&)> answers;
        // 0 when the service is installed, even with a warning; 2 when rights are lacking or the
        // system is unsupported; 1 for the other failures.
        int exitCode;
        // Compared whole and in order, so a step taken after a refusal fails the case as surely as
        // a missing one.
        QStringList calls;
        const char* said; // in standard output or standard error
    } cases[] = {
        {"done", nullptr, 0, QStringList{"install", "secure C:/ProgramData/ZorvoClient", "start"},
         "instalado e iniciado"},
        {"no rights", [&](FakeServiceManager& m) { m.install = denied; }, 2, QStringList{"install"},
         "execute como administrador"},
        {"there already",
         [](FakeServiceManager& m) {
             // The list ends at "install": a service that was there before is neither secured
             // anew, started nor removed.
             m.install = {ServiceOutcome::Exists, {}};
         },
         1, QStringList{"install"}, "já está instalado"},
        {"not Windows",
         [](FakeServiceManager& m) {
             m.install = {ServiceOutcome::Unsupported, {}};
         },
         2, QStringList{"install"}, "zorvo-client-system.service"},
        // A service whose folder stays open to every user is not left behind.
        {"folder not secured", [&](FakeServiceManager& m) { m.secure = failed; }, 1,
         QStringList{"install", "secure C:/ProgramData/ZorvoClient", "remove"},
         "não foi instalado"},
        {"does not start", [&](FakeServiceManager& m) { m.start = failed; }, 1,
         QStringList{"install", "secure C:/ProgramData/ZorvoClient", "start"},
         "não iniciou: Erro 1053"},
        {"no restart on failure",
         [](FakeServiceManager& m) {
             // Done with a text is a success with a warning: the folder is still secured, the
             // service still started, and the exit code stays 0.
             m.install = {ServiceOutcome::Done, QStringLiteral("o sistema recusou o reinício")};
         },
         0, QStringList{"install", "secure C:/ProgramData/ZorvoClient", "start"},
         "aviso: o sistema recusou o reinício"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager manager;
        // Calling an empty std::function throws, so the cases with null answers must skip it.
        if (c.answers)
            c.answers(manager);
        // With no settings file named, the folder secured is the one that holds the settings in
        // kProgramData: C:/ProgramData/ZorvoClient.
        const TServiceCommandResult result = InstallService(manager, kExe, QString(), kProgramData);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(manager.calls, c.calls);
        // Both outputs are joined, so a case need not tell which one carries its text; the accents
        // in it need the UTF-8 conversion.
        EXPECT_TRUE((result.out + result.err).contains(QString::fromUtf8(c.said)))
            << (result.out + result.err).toStdString();
        // Every failure says so on standard error, in Portuguese, with the program's name.
        if (c.exitCode != 0) {
            EXPECT_TRUE(result.err.startsWith(QStringLiteral("ZorvoClient: ")));
        }
        if (!manager.commandLine.isEmpty()) {
            // Without the quotes, the space in "Program Files" would split the path when Windows
            // reads the command line.
            EXPECT_EQ(
                manager.commandLine,
                QStringLiteral(R"("C:\Program Files\ZorvoClient\ZorvoClient.exe" --service)"));
        }
    }
}

TEST(InstallService, ANamedSettingsFileGoesOnTheCommandLineAndItsFolderIsLeftAsItIs) {
    FakeServiceManager manager;
    const TServiceCommandResult result =
        InstallService(manager, kExe, QStringLiteral("D:/Dados Loja/loja.json"),
                       NamedFileLocations(QStringLiteral("D:/Dados Loja/loja.json")));
    EXPECT_EQ(result.exitCode, 0);
    // No "secure" between the two: a folder the user chose may serve other uses, and its access
    // rights are not the installer's to change.
    EXPECT_EQ(manager.calls, (QStringList{"install", "start"}));
    // Both paths are quoted separately, as "Dados Loja" has a space too, and --config follows
    // --service.
    EXPECT_EQ(manager.commandLine,
              QStringLiteral(R"("C:\Program Files\ZorvoClient\ZorvoClient.exe" --service )"
                             R"(--config "D:\Dados Loja\loja.json")"));
    // The log of loja.json is loja.txt, and the output must name it.
    EXPECT_TRUE(result.out.contains(QStringLiteral("loja.txt"))) << result.out.toStdString();
}

TEST(UninstallService, StopsThenRemovesOrSaysWhyNot) {
    const struct {
        const char* name;
        std::function<void(FakeServiceManager&)> answers;
        // A stop that fails gives 1 although the removal that follows succeeds; missing rights and
        // an unsupported system give 2, as on installation.
        int exitCode;
        // Missing, AccessDenied and Unsupported end the command at "stop"; after Failed it goes on
        // to "remove".
        QStringList calls;
        const char* said;
    } cases[] = {
        {"done", nullptr, 0, QStringList{"stop", "remove"}, "parado e removido"},
        {"no rights",
         [](FakeServiceManager& m) {
             m.stop = {ServiceOutcome::AccessDenied, {}};
         },
         2, QStringList{"stop"}, "execute como administrador"},
        {"not installed",
         [](FakeServiceManager& m) {
             m.stop = {ServiceOutcome::Missing, {}};
         },
         1, QStringList{"stop"}, "não está instalado"},
        // Removed all the same: the manager deletes it once it has stopped.
        {"does not stop",
         [](FakeServiceManager& m) {
             m.stop = {ServiceOutcome::Failed, QStringLiteral("não parou em 30 s")};
         },
         1, QStringList{"stop", "remove"}, "marcado para remoção"},
        {"not Windows",
         [](FakeServiceManager& m) {
             m.stop = {ServiceOutcome::Unsupported, {}};
         },
         2, QStringList{"stop"}, "zorvo-client-system.service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager manager;
        if (c.answers)
            c.answers(manager);
        const TServiceCommandResult result = UninstallService(manager);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(manager.calls, c.calls);
        EXPECT_TRUE((result.out + result.err).contains(QString::fromUtf8(c.said)))
            << (result.out + result.err).toStdString();
    }
}

// Keeps the reports in order of arrival, under a lock so that they may come from more than one
// thread.
class FakeEventLog final : public TEventLog {
public:
    void Report(EventLevel level, const QString& text) override {
        const std::lock_guard lock(mutex);
        events.emplace_back(level, text);
    }
    // Returns a copy, which the caller can go through without holding the lock.
    std::vector<std::pair<EventLevel, QString>> Events() {
        const std::lock_guard lock(mutex);
        return events;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<EventLevel, QString>> events;
};

// Stands for the manager: asks for the stop from a thread of its own once told to.
class FakeSession final : public TServiceSession {
public:
    void ReportRunning() override { ++runningReports; }
    // The latest function replaces the one before, so an empty one takes the handler back; both
    // calls count in stopHandlers.
    void OnStopRequest(std::function<void()> requestStop) override {
        const std::lock_guard lock(mutex);
        stop = std::move(requestStop);
        ++stopHandlers;
    }
    // The handler runs with the lock held, so OnStopRequest cannot replace it, and let its target
    // go, in the middle of the call. A handler must therefore not call OnStopRequest itself on
    // this thread: it would wait for its own lock.
    void AskToStop() {
        const std::lock_guard lock(mutex);
        if (stop)
            stop();
    }
    // Atomic because the manager's thread polls it while the run reports.
    std::atomic<int> runningReports{0};
    // Changed under the lock but read without it, so read it only after the other thread has been
    // joined.
    int stopHandlers = 0;

private:
    std::mutex mutex;
    std::function<void()> stop;
};

// Polls every 20 ms and returns false once the limit has passed. It sleeps without running an
// event loop, so what it waits for must happen on another thread or in another process.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The service's run is the headless run: the manager's stop ends it in order, once the files
// went, and the event log gets its start, its stop and the warning about a mapped drive.
TEST(ServiceRun, TheManagersStopEndsTheHeadlessRunInOrderAndTheEventLogHearsWhatMatters) {
    TempDir dir;
    RecordingAgent agent;
    const QString settings = dir.filePath(QStringLiteral("servico.json"));
    {
        // Saved before the run starts, as the run reads its settings from this file.
        TConfigJson config(settings);
        config.server.host = QStringLiteral("127.0.0.1");
        config.server.port = agent.port();
        config.automaticSend.active = true;
        config.automaticSend.monitoredFolder = dir.filePath(QStringLiteral("fila"));
        config.automaticSend.monitoredExtensions = QStringLiteral(".pdf");
        config.Save();
    }
    // In the queue before the run starts, so the run has to pick up a file that was already
    // waiting.
    const QString file = dir.write(QStringLiteral("fila/P1/a.pdf"), "conteudo");

    FakeEventLog events;
    FakeSession session;
    // Answers Remote for whatever letter it is asked about, so no mapped drive is needed on the
    // test machine.
    TServiceHost serviceHost(events, session, [](QChar) { return DriveKind::Remote; });
    // The monitored folder here is no drive letter: the warning is the one a Z: folder gets.
    struct AsOnAMappedDrive final : THeadlessHost {
        // Held by reference: the service host must outlive this wrapper, which passes its calls on
        // and changes just the folder asked about.
        TServiceHost& service;
        explicit AsOnAMappedDrive(TServiceHost& s) : service(s) {}
        void Logged(const QString& line) override { service.Logged(line); }
        QString FolderWarning(const QString&) override {
            return service.FolderWarning(QStringLiteral("Z:/etiquetas"));
        }
        void Running(std::function<void()> requestStop) override {
            service.Running(std::move(requestStop));
        }
    } host(serviceHost);
    // Started first, because RunMainWindow holds this thread until the stop comes.
    std::thread manager([&] {
        // The manager's stop comes once the run is under way and the file went.
        if (WaitFor([&] { return session.runningReports > 0 && !QFile::exists(file); }))
            agent.waitForConnections(2, 5s);
        // Asked even when the wait timed out, so that a run which took a handler still ends and
        // the checks below report the failure.
        session.AskToStop();
    });
    int code = -1;
    {
        // The block ends the run before the global it works on, and both before the log and the
        // events are read.
        TGlobal global(QStringLiteral("ZorvoClient"), NamedFileLocations(settings));
        THeadlessRun run(nullptr, &host);
        code = run.RunMainWindow(global);
    }
    // Must come before the first ASSERT: leaving the test with the thread still joinable would
    // terminate the process.
    manager.join();

    EXPECT_EQ(code, 0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(session.runningReports, 1);
    // Handed over, then let go before the run's objects went.
    EXPECT_EQ(session.stopHandlers, 2);
    const auto reported = events.Events();
    // Fatal on failure, as the checks below read the first, second and last entries: the start,
    // the drive warning and the stop.
    ASSERT_GE(reported.size(), 3U);
    EXPECT_EQ(reported.front().first, EventLevel::Information);
    EXPECT_TRUE(reported.front().second.startsWith(QStringLiteral("Monitorando ")));
    // The mapped drive is reported as an Error, though the run goes on and delivers the file.
    EXPECT_EQ(reported[1].first, EventLevel::Error);
    EXPECT_TRUE(reported[1].second.startsWith(QStringLiteral("Pasta monitorada em unidade")));
    EXPECT_EQ(reported.back(),
              std::make_pair(EventLevel::Information, QStringLiteral("Monitoramento encerrado")));
    // Single deliveries stay out of the event log.
    for (const auto& event : reported)
        EXPECT_FALSE(event.second.contains(QStringLiteral("enviado com sucesso")))
            << event.second.toStdString();
    // The program's own log has them all, the delivery among them.
    QFile log(dir.filePath(QStringLiteral("servico.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // Exactly one line: the file was sent, and not sent twice.
    EXPECT_EQ(text.count(QStringLiteral("Arquivo a.pdf enviado com sucesso")), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Pasta monitorada em unidade mapeada")));
}

#ifndef _WIN32
// Linux's system unit: ZorvoClient --service takes its settings and writes its log in the folders
// systemd names, and ends in order on SIGTERM.
TEST(ServiceRun, OnLinuxTheSystemUnitsFoldersHoldTheSettingsAndTheLog) {
    TempDir dir;
    RecordingAgent agent;
    const QString configFolder = dir.filePath(QStringLiteral("etc"));
    const QString logFolder = dir.filePath(QStringLiteral("log"));
    ASSERT_TRUE(QDir().mkpath(configFolder));
    ASSERT_TRUE(QDir().mkpath(logFolder));
    {
        // The command line below names no settings file, so the program must find this one through
        // CONFIGURATION_DIRECTORY.
        TConfigJson config(configFolder + QStringLiteral("/ZorvoClient.json"));
        config.server.host = QStringLiteral("127.0.0.1");
        config.server.port = agent.port();
        config.automaticSend.active = true;
        config.automaticSend.monitoredFolder = dir.filePath(QStringLiteral("fila"));
        config.automaticSend.monitoredExtensions = QStringLiteral(".pdf");
        config.Save();
    }
    const QString file = dir.write(QStringLiteral("fila/a.pdf"), "conteudo");

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A desktop session's variables must not reach the child, which has to run without a display
    // as a system unit does.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("CONFIGURATION_DIRECTORY"), configFolder);
    env.insert(QStringLiteral("LOGS_DIRECTORY"), logFolder);
    // Points to a folder that does not exist yet; if it exists at the end, the program wrote to
    // the user's settings folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZORVO_CLIENT_EXE), {QStringLiteral("--service")});
    ASSERT_TRUE(process.waitForStarted());
    // Kept rather than asserted here, so the child gets its SIGTERM and is waited for even when
    // nothing was delivered.
    const bool delivered = WaitFor([&] { return !QFile::exists(file); });
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_TRUE(delivered) << process.readAllStandardError().toStdString();
    // SIGTERM's default action would show as CrashExit; a normal exit with code 0 means the
    // program handled the signal.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    QFile log(logFolder + QStringLiteral("/ZorvoClient.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_EQ(text.count(QStringLiteral("Arquivo a.pdf enviado com sucesso")), 1);
    // The closing line must be the last one, which shows that the run reached its orderly end
    // after the signal.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\tMonitoramento encerrado\n")));
    // Nothing in the user's folders, nor beside the settings.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("home"))));
    EXPECT_FALSE(QFile::exists(configFolder + QStringLiteral("/ZorvoClient.txt")));
}
#endif

} // namespace
