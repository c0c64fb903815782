#include "app/UHeadless.h"

#include "app/UGlobal.h"
#include "app/USingleInstance.h"
#include "client/UAgentAddress.h"
#include "monitor/UMonitorWorker.h"
#include "platform/UConsole.h"
#include "platform/UStopRequest.h"
#include "util/UAppendLog.h"
#include "util/UBackgroundWriter.h"
#include "util/ULog.h"
#include "util/UTextLines.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace {

// Below this much waiting, standard output is kept whole; past it, new lines are left out.
constexpr std::size_t kStreamQueueCap = 64 * 1024;
// What the log file and the standard streams get at exit to write what is left (milliseconds
// when all is well); past it the program ends anyway.
constexpr std::chrono::milliseconds kCloseGrace{400};

void PrintLine(FILE* stream, const QString& line) {
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// A standard stream written by a thread of its own behind a bounded queue, so that a pipe that
// nobody reads holds up neither the monitor nor the stop: past the bound, lines are dropped.
TBackgroundWriter::Options StreamQueue() {
    return {.queueCap = kStreamQueueCap};
}

TBackgroundWriter::Sink StreamSink(int fd) {
    return [fd](const std::string& batch) { WriteStreamBytes(fd, batch.data(), batch.size()); };
}

// Every line with its time stamp on standard output and in the log file, from any thread;
// nothing here waits for either of them.
class THeadlessLog {
public:
    // tap: also given every line, from the writing thread.
    THeadlessLog(const QString& logFileName, std::function<void(const QString&)> tap)
        : m_tap(std::move(tap)), m_out(StreamSink(1), StreamQueue()),
          m_err(std::make_shared<TBackgroundWriter>(StreamSink(2), StreamQueue())),
          m_file(logFileName, kAppendLogCap, [errors = m_err](const QString& message) {
              errors->Put((message + u'\n').toLocal8Bit().toStdString());
          }) {}

    void Write(const QDateTime& when, const QString& text) { Write(when, text, false); }
    void Write(const QString& text) { Write(QDateTime::currentDateTime(), text); }

    // The last line, then everything written so far goes out, for kCloseGrace at most in all.
    void Close(const QString& lastLine) {
        Write(QDateTime::currentDateTime(), lastLine, true);
        const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
        m_file.Close(deadline);
        m_out.Close(deadline);
        m_err->Close(deadline);
    }

private:
    void Write(const QDateTime& when, const QString& text, bool last) {
        const QString line = OnOneLine(text);
        if (m_tap)
            m_tap(line);
        const std::lock_guard lock(m_mutex);
        const QString outLine =
            m_journal ? line + u'\n'
                      : QStringLiteral("%1: %2\n").arg(TLog::TimeStamp(when, m_locale), line);
        if (m_out.Put(outLine.toLocal8Bit().toStdString())) {
            NoteDropped(when);
        } else if (m_dropped++ == 0 && !last) {
            m_file.Write(when, QStringLiteral("A saída padrão não está sendo lida: as linhas "
                                              "seguintes ficam só neste arquivo"));
        }
        // Lines still left out are counted before the last one.
        if (last)
            NoteDropped(when);
        m_file.Write(when, line);
    }

    void NoteDropped(const QDateTime& when) {
        if (m_dropped == 0)
            return;
        m_file.Write(when,
                     QStringLiteral("Linhas que ficaram fora da saída padrão: %1").arg(m_dropped));
        m_dropped = 0;
    }

    const std::function<void(const QString&)> m_tap;
    std::mutex m_mutex;
    const QLocale m_locale = QLocale::system();
    // The journal dates each line itself; the log file keeps its own dates.
    const bool m_journal = StandardOutputIsJournal();
    TBackgroundWriter m_out;
    std::shared_ptr<TBackgroundWriter> m_err;
    TAppendLog m_file;
    qint64 m_dropped = 0;
};

// Tells the host that the run is under way for as long as this lives.
class THostedRun {
public:
    THostedRun(THeadlessHost* host, std::function<void()> requestStop) : m_host(host) {
        if (m_host)
            m_host->Running(std::move(requestStop));
    }
    ~THostedRun() {
        if (m_host)
            m_host->Running(nullptr);
    }
    THostedRun(const THostedRun&) = delete;
    THostedRun& operator=(const THostedRun&) = delete;

private:
    THeadlessHost* m_host;
};

// A stop asked from another thread, run on the loop's: onStop, then the loop ends.
std::function<void()> StopOnLoopThread(std::function<void()> onStop) {
    return [app = QCoreApplication::instance(), onStop = std::move(onStop)] {
        QMetaObject::invokeMethod(
            app,
            [onStop] {
                onStop();
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    };
}

} // namespace

void THeadlessRun::ShowConfigError(const QString& text) {
    settingsFailed = true;
    PrintLine(stderr, text);
    // A service has no standard error anyone reads.
    if (m_host)
        m_host->Logged(text);
}

void THeadlessRun::ShowFatalError(const QString& text) {
    PrintLine(stderr, QStringLiteral("Application Error: ") + text);
    if (m_host)
        m_host->Logged(QStringLiteral("Application Error: ") + text);
}

int THeadlessRun::RunMainWindow(TGlobal& global) {
    std::optional<TStopRequest> ownStop;
    const TStopRequest& stop = m_stop ? *m_stop : ownStop.emplace();
    TSingleInstance instance(global.configFileName);
    if (!instance.Claim()) {
        const QString line =
            QStringLiteral("Zorvo Client já está em execução com %1").arg(global.configFileName);
        PrintLine(stderr, line);
        if (m_host)
            m_host->Logged(line);
        return m_host ? 1 : 0;
    }
    // Stopped while starting: nothing is monitored.
    if (stop.Requested())
        return 0;
    // Shared with the worker's connections, which might outlive this run by a moment.
    std::function<void(const QString&)> tap;
    if (m_host)
        tap = [host = m_host](const QString& line) { host->Logged(line); };
    const auto log = std::make_shared<THeadlessLog>(global.logFileName, std::move(tap));
    if (const QString line = instance.unreachableLine(); !line.isEmpty())
        log->Write(line);
    const TConfigJson& config = global.config;
    int code = 0;
    if (!config.automaticSend.active) {
        // The window's box left unticked. The settings are read at start only: a change counts
        // from the next start.
        log->Write(QStringLiteral("Envio automático desativado nas configurações "
                                  "(automaticSend.active = false): nenhum arquivo será enviado"));
        const auto watch = stop.Watch([] {});
        const THostedRun hosted(m_host, StopOnLoopThread([] {}));
        code = QCoreApplication::exec();
        log->Close(QStringLiteral("Encerrado"));
        return code;
    }
    const QString host = config.server.host;
    const QString port = QString::number(config.server.port);
    log->Write(QStringLiteral("Monitorando %1 (%2) para o agente %3")
                   .arg(config.automaticSend.monitoredFolder,
                        config.automaticSend.monitoredExtensions,
                        TAgentAddress(host, port).RemoteHost()));
    if (m_host) {
        const QString warning = m_host->FolderWarning(config.automaticSend.monitoredFolder);
        if (!warning.isEmpty())
            log->Write(warning);
    }

    TMonitorThread monitor;
    TMonitorWorker* worker = monitor.worker();
    monitor.Post([worker, own = QStringList{global.configFileName, global.logFileName},
                  log = global.logFileName] { worker->SetProtectedFiles(own, log); });
    // Lines go straight from the worker's thread into the log's queues: none waits for this
    // thread, and none is left behind in its event queue at the stop.
    QObject::connect(
        worker, &TMonitorWorker::logged, worker,
        [log](const QDateTime& when, const QString& text) { log->Write(when, text); },
        Qt::DirectConnection);
    QObject::connect(
        worker, &TMonitorWorker::plainLogged, worker,
        [log](const QString& line) { log->Write(line); }, Qt::DirectConnection);
    // With nobody to close a box, its text is one more log line.
    QObject::connect(
        worker, &TMonitorWorker::boxRequested, worker,
        [log](const QString& text) { log->Write(text); }, Qt::DirectConnection);
    // The start-up probe's answer; later changes are logged by the monitor itself.
    const auto stateLogged = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(
        worker, &TMonitorWorker::serverStateChanged, worker,
        [log, stateLogged](bool online) {
            if (stateLogged->exchange(true))
                return;
            log->Write(online ? QStringLiteral("Serviço online")
                              : QStringLiteral("Serviço offline"));
        },
        Qt::DirectConnection);
    // What ZorvoClient --status is told, kept on this thread, which answers it.
    QObject::connect(worker, &TMonitorWorker::queueChanged, &instance, &TSingleInstance::SetQueue);
    // The tick ends between files and a send under way fails at once, before the loop ends.
    const auto watch = stop.Watch([&monitor] { monitor.RequestStop(); });
    const THostedRun hosted(m_host, StopOnLoopThread([&monitor] { monitor.RequestStop(); }));

    const TMonitorSettings settings = MonitorSettingsFrom(config);
    if (!host.isEmpty() && config.server.port != 0)
        monitor.Post([worker, host, port] { worker->Probe(host, port); });
    monitor.Post([worker, settings] {
        worker->SetSettings(settings);
        worker->TickNow();
    });

    code = QCoreApplication::exec();
    // A send under way fails and its file stays; nothing undelivered is removed.
    monitor.Stop();
    log->Close(QStringLiteral("Monitoramento encerrado"));
    return code;
}

namespace {

int RunHeadlessWith(int argc, char* argv[],
                    const std::function<TFileLocations(const QString&)>& filesFor,
                    THeadlessHost* host) {
    // Before anything slow: a stop during start-up ends the run in order too.
    const TStopRequest stop;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zorvo Client"));
    THeadlessRun run(&stop, host);
    const QString program = TGlobal::RunningExecutablePath();
    const int code = RunStartup(program, filesFor(program), run);
    return run.settingsFailed ? 1 : code;
}

} // namespace

int RunHeadless(int argc, char* argv[], const QString& configFile) {
    return RunHeadlessWith(
        argc, argv,
        [&configFile](const QString& program) {
            return configFile.isEmpty() ? FileLocations(program) : NamedFileLocations(configFile);
        },
        nullptr);
}

int RunHeadless(int argc, char* argv[], const TFileLocations& files, THeadlessHost& host) {
    return RunHeadlessWith(
        argc, argv, [&files](const QString&) { return files; }, &host);
}
