#include "app/UHeadless.h"

#include "app/UGlobal.h"
#include "app/USingleInstance.h"
#include "monitor/UMonitorWorker.h"
#include "util/ULog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

void PrintLine(FILE* stream, const QString& line) {
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// One entry, one line: a line break inside a message would split it in the log file.
QString OneLine(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// Stops the loop on SIGTERM or SIGINT through the normal way out; a second signal ends the
// process at once.
#ifdef Q_OS_WIN
BOOL WINAPI OnConsoleControl(DWORD) {
    // Runs on a thread of its own: a queued call is the safe way into the loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
    return TRUE;
}

class TStopSignals {
public:
    TStopSignals() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
    ~TStopSignals() { ::SetConsoleCtrlHandler(OnConsoleControl, FALSE); }
};
#else
int g_stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

class TStopSignals {
public:
    TStopSignals() {
        if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated,
                         QCoreApplication::instance(), &QCoreApplication::quit);
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    ~TStopSignals() {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        m_notifier.reset();
        for (int& fd : g_stopPipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
#endif

// Every line with its time stamp on standard output and in the log file.
class THeadlessLog {
public:
    explicit THeadlessLog(const QString& logFileName) : m_log(logFileName, kHeadlessLogCap) {
        QDir().mkpath(QFileInfo(logFileName).absolutePath());
    }

    void Write(const QDateTime& when, const QString& text) {
        const QString line = OneLine(text);
        PrintLine(stdout,
                  QStringLiteral("%1: %2").arg(TLog::TimeStamp(when, QLocale::system()), line));
        try {
            m_log.make(line);
            m_logFailed = false;
        } catch (const std::exception& e) {
            // Said once, not at every line, while the file stays unwritable.
            if (!m_logFailed)
                PrintLine(stderr, QString::fromUtf8(e.what()));
            m_logFailed = true;
        }
    }
    void Write(const QString& text) { Write(QDateTime::currentDateTime(), text); }

private:
    TLog m_log;
    bool m_logFailed = false;
};

} // namespace

void THeadlessRun::ShowConfigError(const QString& text) {
    settingsFailed = true;
    PrintLine(stderr, text);
}

void THeadlessRun::ShowFatalError(const QString& text) {
    PrintLine(stderr, QStringLiteral("Application Error: ") + text);
}

int THeadlessRun::RunMainWindow(TGlobal& global) {
    TSingleInstance instance(global.configFileName);
    if (!instance.Claim()) {
        PrintLine(
            stderr,
            QStringLiteral("Zorvo Client já está em execução com %1").arg(global.configFileName));
        return 0;
    }
    THeadlessLog log(global.logFileName);
    const TConfigJson& config = global.config;
    const QString host = config.server.host;
    const QString port = QString::number(config.server.port);
    log.Write(QStringLiteral("Monitorando %1 (%2) para o agente %3:%4")
                  .arg(config.automaticSend.monitoredFolder,
                       config.automaticSend.monitoredExtensions, host, port));

    const TStopSignals stopSignals;
    TMonitorThread monitor;
    TMonitorWorker* worker = monitor.worker();
    monitor.Post([worker, own = QStringList{global.configFileName, global.logFileName}] {
        worker->SetProtectedFiles(own);
    });
    QObject::connect(worker, &TMonitorWorker::logged, QCoreApplication::instance(),
                     [&log](const QDateTime& when, const QString& text) { log.Write(when, text); });
    QObject::connect(worker, &TMonitorWorker::plainLogged, QCoreApplication::instance(),
                     [&log](const QString& line) { log.Write(line); });
    // With nobody to close a box, its text is one more log line.
    QObject::connect(worker, &TMonitorWorker::boxRequested, QCoreApplication::instance(),
                     [&log](const QString& text) { log.Write(text); });
    // The start-up probe's answer; later changes are logged by the monitor itself.
    bool stateLogged = false;
    QObject::connect(worker, &TMonitorWorker::serverStateChanged, QCoreApplication::instance(),
                     [&log, &stateLogged](bool online) {
                         if (stateLogged)
                             return;
                         stateLogged = true;
                         log.Write(online ? QStringLiteral("Serviço online")
                                          : QStringLiteral("Serviço offline"));
                     });

    const TMonitorControls controls{host, port, config.automaticSend.monitoredFolder,
                                    config.automaticSend.monitoredExtensions, true};
    if (!host.isEmpty() && config.server.port != 0)
        monitor.Post([worker, host, port] { worker->Probe(host, port); });
    monitor.Post([worker, controls] {
        worker->SetControls(controls);
        worker->TickNow();
    });

    const int code = QCoreApplication::exec();
    // A send under way fails and its file stays; nothing undelivered is removed.
    monitor.Stop();
    log.Write(QStringLiteral("Monitoramento encerrado"));
    return code;
}

int RunHeadless(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zorvo Client"));
    THeadlessRun run;
    const int code = RunStartup(TGlobal::RunningExecutablePath(), run);
    return run.settingsFailed ? 1 : code;
}
