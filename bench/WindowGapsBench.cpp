// An instrumented run of the real window (offscreen): the longest gap of a 10 ms timer on the
// window's thread while a 1 GiB file is delivered, while a connection attempt waits for a host
// that does not answer, and while a tick scans 100,000 files; each beside the same work done on
// the window's thread itself. Then how soon waiting files go out once the agent starts listening.
#include "bench/BenchSupport.h"
#include "bench/BenchWindow.h"
#include "client/UZorvoClient.h"
#include "config/UConfigJson.h"
#include "monitor/UFolderScan.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"
#include "ui/UMainForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The window thread's pulse: the gaps between the ticks of a 10 ms timer.
class Pulse {
public:
    Pulse() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            if (m_last != Clock::time_point{})
                m_gaps.push_back(std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
        });
    }
    void Start() {
        m_gaps.clear();
        m_last = Clock::now();
        m_timer.start();
    }
    // How many gaps reached the goal's bound.
    long Over(double ms) const {
        return long(std::count_if(m_gaps.begin(), m_gaps.end(), [&](double g) { return g >= ms; }));
    }
    std::size_t Beats() const { return m_gaps.size(); }
    void Stop() { m_timer.stop(); }
    // The wait from the last beat to now counts too: a stall that is still going on.
    double Longest() {
        if (m_last != Clock::time_point{})
            m_gaps.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - m_last).count());
        m_last = Clock::now();
        return m_gaps.empty() ? 0 : *std::max_element(m_gaps.begin(), m_gaps.end());
    }
    double Median() {
        if (m_gaps.empty())
            return 0;
        std::vector<double> sorted = m_gaps;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }

private:
    QTimer m_timer;
    std::vector<double> m_gaps;
    Clock::time_point m_last;
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A listener whose accept queue is full: further connection attempts get no answer at all.
class SilentHost {
public:
    SilentHost() : m_acceptor(m_io) {
        const asio::ip::tcp::endpoint any(asio::ip::make_address_v4("127.0.0.1"), 0);
        m_acceptor.open(any.protocol());
        m_acceptor.bind(any);
        m_acceptor.listen(0);
        for (int i = 0; i < 3; ++i) {
            m_fillers.emplace_back(m_io);
            m_fillers.back().open(asio::ip::tcp::v4());
            m_fillers.back().non_blocking(true);
            std::error_code ignored;
            m_fillers.back().connect(m_acceptor.local_endpoint(), ignored);
        }
    }
    unsigned short port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::vector<asio::ip::tcp::socket> m_fillers;
};

struct Fixture {
    TempDir dir;
    TConfigJson config{dir.filePath(QStringLiteral("ZorvoClient.json"))};

    // The window, shown and drawn once: its first painting is not the work being measured.
    std::unique_ptr<TMainForm> MakeForm(std::chrono::milliseconds interval = 3000ms) {
        auto form = std::make_unique<TMainForm>(
            config, dir.filePath(QStringLiteral("ZorvoClient")),
            BenchServices(dir.filePath(QStringLiteral("auto")), interval));
        form->show();
        RunUntil([] { return false; }, 300ms);
        return form;
    }
    void Monitor(const QString& folder, const QString& extensions) {
        config.automaticSend.active = true;
        config.automaticSend.monitoredFolder = folder;
        config.automaticSend.monitoredExtensions = extensions;
    }
};

QByteArray Figure(double ms) {
    return ms < 0 ? QByteArray("-") : QByteArray::number(ms, 'f', 1);
}

// worker: the program; plain thread: the same work on a bare std::thread, the floor this machine
// allows; window thread: the same work on the window's thread.
void Row(const char* what, double worker, double plainThread, double windowThread,
         const QString& note) {
    std::printf("%-38s %8s %8s %8s   %s\n", what, Figure(worker).constData(),
                Figure(plainThread).constData(), Figure(windowThread).constData(),
                note.toUtf8().constData());
    std::fflush(stdout);
}

// The pulse's longest gap while work runs on a bare thread.
double OnPlainThread(Pulse& pulse, const std::function<void()>& work) {
    std::atomic<bool> finished = false;
    pulse.Start();
    std::thread worker([&] {
        work();
        finished = true;
    });
    RunUntil([&] { return finished.load(); }, 300s);
    worker.join();
    return pulse.Longest();
}

void Idle(Pulse& pulse) {
    Fixture f;
    auto form = f.MakeForm();
    pulse.Start();
    RunUntil([] { return false; }, 2s);
    Row("idle window (2 s)", pulse.Longest(), -1, -1,
        QStringLiteral("median gap %1 ms").arg(pulse.Median(), 0, 'f', 1));
}

void BigFile(Pulse& pulse) {
    Fixture f;
    const QString folder = f.dir.filePath(QStringLiteral("fila"));
    QDir().mkpath(folder);
    // Made aside and moved in once the window stands.
    const QString ready = f.dir.write(QStringLiteral("pronto/P1/grande.pdf"), QByteArray());
    constexpr qint64 kSize = qint64(1) << 30;
    QFile(ready).resize(kSize);
    const QString path = folder + QStringLiteral("/P1/grande.pdf");
    RecordingAgent::Options options;
    options.keepBytes = 64;
    RecordingAgent agent(options);
    f.config.server.host = QStringLiteral("127.0.0.1");
    f.config.server.port = agent.port();
    f.Monitor(folder, QStringLiteral(".pdf"));

    auto delivered = [&] {
        const auto connections = agent.connections();
        return std::any_of(connections.begin(), connections.end(),
                           [](const auto& c) { return c.size > quint64(kSize); });
    };
    auto form = f.MakeForm(200ms);
    const auto start = Clock::now();
    pulse.Start();
    QDir().rename(f.dir.filePath(QStringLiteral("pronto/P1")), folder + QStringLiteral("/P1"));
    const bool done = RunUntil([&] { return delivered() && !QFile::exists(path); }, 300s);
    const double worker = pulse.Longest();
    const long over = pulse.Over(50);
    const std::size_t beats = pulse.Beats();
    const double seconds = MsSince(start) / 1000;
    form.reset();

    const auto send = [&] {
        f.dir.write(QStringLiteral("fila/P1/grande.pdf"), QByteArray());
        QFile(path).resize(kSize);
        TZorvoClient client;
        return client.SendFile(QStringLiteral("127.0.0.1:%1").arg(agent.port()), path, QString());
    };
    const double plain = OnPlainThread(pulse, send);
    // The same delivery on the window's thread, as it was.
    bool sent = false;
    pulse.Start();
    QTimer::singleShot(0, [&] { sent = send(); });
    RunUntil([&] { return sent; }, 300s);
    Row("1 GiB file delivered", worker, plain, pulse.Longest(),
        done ? QStringLiteral("%1 s, %2 MiB/s; %3 of %4 gaps >= 50 ms")
                   .arg(seconds, 0, 'f', 1)
                   .arg(1024 / seconds, 0, 'f', 0)
                   .arg(over)
                   .arg(beats)
             : QStringLiteral("NOT DELIVERED"));
}

void Silent(Pulse& pulse) {
    Fixture f;
    SilentHost silent;
    f.config.server.host = QStringLiteral("127.0.0.1");
    f.config.server.port = silent.port();
    // The start-up probe waits on the silent host; a click on "Teste" queues behind it.
    auto form = f.MakeForm();
    pulse.Start();
    form->findChild<QPushButton*>(QStringLiteral("btnConnect"))->click();
    RunUntil([] { return false; }, 3s);
    const double worker = pulse.Longest();
    const auto closing = Clock::now();
    form->close();
    form.reset();
    const double stopMs = MsSince(closing);
    Row("connect to a silent host (3 s of it)", worker, -1, -1,
        QStringLiteral("window closed in %1 ms during the wait").arg(stopMs, 0, 'f', 0));
}

void BigScan(Pulse& pulse) {
    Fixture f;
    const QString folder = f.dir.filePath(QStringLiteral("fila"));
    const QString ready = f.dir.filePath(QStringLiteral("pronto"));
    for (int d = 0; d < 100; ++d) {
        const QString sub = QStringLiteral("%1/P%2").arg(ready).arg(d, 3, 10, QLatin1Char('0'));
        QDir().mkpath(sub);
        for (int i = 0; i < 1000; ++i)
            QFile(QStringLiteral("%1/f%2.dat").arg(sub).arg(i)).open(QIODevice::WriteOnly);
    }
    f.Monitor(folder, QStringLiteral(".pdf"));
    int ticks = 0;
    auto form = f.MakeForm(200ms);
    QObject::connect(form->Monitor().worker(), &TMonitorWorker::tickFinished, form.get(),
                     [&] { ++ticks; });
    pulse.Start();
    // The monitored folder appears whole; the second tick from now has scanned all of it.
    QDir().rename(ready, folder);
    const int before = ticks;
    RunUntil([&] { return ticks >= before + 2; }, 300s);
    const double worker = pulse.Longest();
    form.reset();

    const auto scan = [&] {
        QList<TFoundFile> found;
        SearchFilesInMonitoredFolder(folder, {QStringLiteral(".pdf")}, found);
    };
    const auto scanStart = Clock::now();
    const double plain = OnPlainThread(pulse, scan);
    const double scanMs = MsSince(scanStart);
    bool scanned = false;
    pulse.Start();
    QTimer::singleShot(0, [&] {
        scan();
        scanned = true;
    });
    RunUntil([&] { return scanned; }, 300s);
    Row("tick scanning 100,000 files", worker, plain, pulse.Longest(),
        QStringLiteral("one scan takes %1 ms").arg(scanMs, 0, 'f', 0));
}

void Recovery() {
    std::vector<double> delays;
    for (const auto offset : {500ms, 1500ms, 2500ms}) {
        Fixture f;
        const QString folder = f.dir.filePath(QStringLiteral("fila"));
        for (const char* name : {"a.pdf", "b.pdf", "P1/c.pdf"})
            f.dir.write(QStringLiteral("fila/") + QString::fromLatin1(name), "x");
        const unsigned short port = ClosedPort();
        f.config.server.host = QStringLiteral("127.0.0.1");
        f.config.server.port = port;
        f.Monitor(folder, QStringLiteral(".pdf"));
        auto form = f.MakeForm();
        RunUntil([] { return false; }, offset);
        RecordingAgent::Options options;
        options.port = port;
        RecordingAgent agent(options);
        const auto listening = Clock::now();
        RunUntil(
            [&] {
                const auto c = agent.connections();
                return std::count_if(c.begin(), c.end(), [](auto& x) { return x.size > 0; }) == 3;
            },
            30s);
        delays.push_back(MsSince(listening));
    }
    QStringList each;
    for (const double d : delays)
        each << QString::number(d, 'f', 0);
    std::printf("\nwaiting files out after the agent starts listening (3 runs): %s ms; longest "
                "%.0f ms (goal < 4000)\n",
                each.join(QStringLiteral(", ")).toUtf8().constData(),
                *std::max_element(delays.begin(), delays.end()));
}

} // namespace

int main(int argc, char** argv) {
    OffscreenByDefault();
    QApplication app(argc, argv);
    // Arguments pick the runs: idle, file, silent, scan, recovery; none runs them all.
    const QStringList chosen = Cases(app.arguments());
    const auto run = [&](const char* name) {
        return chosen.isEmpty() || chosen.contains(QString::fromLatin1(name));
    };
    Pulse pulse;
    std::printf("longest gap of a 10 ms timer on the window's thread, ms (goal < 50)\n");
    std::printf("%-38s %8s %8s %8s\n", "while", "worker", "plain", "window");
    if (run("idle"))
        Idle(pulse);
    if (run("file"))
        BigFile(pulse);
    if (run("silent"))
        Silent(pulse);
    if (run("scan"))
        BigScan(pulse);
    if (run("recovery"))
        Recovery();
    return 0;
}
