// An instrumented run of the real window (offscreen): the longest gap of a 10 ms timer on the
// window's thread while a 1 GiB file is delivered, while a connection attempt waits for a host
// that does not answer, and while a tick scans 100,000 files; each beside the same work done on
// the window's thread itself. Then how soon waiting files go out once the agent starts listening.
// Last, the "Fila" tab shown beside another tab shown while 100,000 files wait in 1,000 printer
// folders for an agent that refuses.
//
//   bench_window_gaps [idle] [file] [silent] [scan] [recovery] [fila]
//                     [--files 100000] [--folders 1000] [--rounds 3] [--seconds 5]
//                     [--interval-ms 200]    (the options are the fila run's)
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
#include <QTabWidget>
#include <QTableView>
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
    double Median() const { return Percentile(0.5); }
    // The gap that share p of the gaps stay below (after Longest, the wait since the last beat
    // counted).
    double Percentile(double p) const {
        if (m_gaps.empty())
            return 0;
        std::vector<double> sorted = m_gaps;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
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
        // Started and never waited for (the context never runs): a plain connect waits for the
        // answer even on a non-blocking socket, and the fillers that no answer comes to would
        // hold the run up for the system's connect timeout.
        for (int i = 0; i < 3; ++i) {
            m_fillers.emplace_back(m_io);
            m_fillers.back().async_connect(m_acceptor.local_endpoint(), [](std::error_code) {});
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

// A port on 127.0.0.1 that refuses every connection: bound, never listening, held while it lives.
class RefusingPort {
public:
    RefusingPort() : m_socket(m_io) {
        m_socket.open(asio::ip::tcp::v4());
        m_socket.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    }
    unsigned short port() const { return m_socket.local_endpoint().port(); }

private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
};

// One turn of the "Fila" run: the pulse from the moment a tab is made the current one to the end
// of the turn, and what the worker did meanwhile.
struct Turn {
    double longest = 0;
    double p99 = 0;
    int ticks = 0;
    int snapshots = 0;
};

// The "Fila" tab over a large queue: files waiting in printer folders for an agent that refuses,
// the tree scanned again and again (the monitor ticks every interval); the window thread's pulse
// with the table shown beside another tab shown, over turns of the same length that alternate,
// in one run. The first showing of the table, which fills it, is measured apart.
void QueueTab(Pulse& pulse, const QStringList& args) {
    const int files = std::max(1, Option(args, "--files", 100000));
    const int folders = std::max(1, Option(args, "--folders", 1000));
    const int rounds = std::max(1, Option(args, "--rounds", 3));
    const auto span = std::chrono::milliseconds(std::max(1, Option(args, "--seconds", 5)) * 1000);
    const auto interval =
        std::chrono::milliseconds(std::max(1, Option(args, "--interval-ms", 200)));

    Fixture f;
    const QString folder = f.dir.filePath(QStringLiteral("fila"));
    const auto made = Clock::now();
    for (int d = 0; d < folders; ++d)
        QDir().mkpath(
            QStringLiteral("%1/Impressora%2").arg(folder).arg(d, 4, 10, QLatin1Char('0')));
    for (int i = 0; i < files; ++i) {
        QFile file(QStringLiteral("%1/Impressora%2/etiqueta-%3.pdf")
                       .arg(folder)
                       .arg(i % folders, 4, 10, QLatin1Char('0'))
                       .arg(i));
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(file.fileName()));
            return;
        }
    }
    const double makeSeconds = MsSince(made) / 1000;
    RefusingPort refusing;
    f.config.server.host = QStringLiteral("127.0.0.1");
    f.config.server.port = refusing.port();
    f.Monitor(folder, QStringLiteral(".pdf"));

    const auto start = Clock::now();
    auto form = f.MakeForm(interval);
    auto* tabs = form->findChild<QTabWidget*>(QStringLiteral("pgcMain"));
    auto* queueTab = form->findChild<QWidget*>(QStringLiteral("tsQueue"));
    auto* table = form->findChild<QTableView*>(QStringLiteral("tvQueue"));
    QWidget* otherTab = tabs->currentWidget();
    int ticks = 0;
    int snapshots = 0;
    QObject::connect(form->Monitor().worker(), &TMonitorWorker::tickFinished, form.get(),
                     [&] { ++ticks; });
    QObject::connect(form->Monitor().worker(), &TMonitorWorker::queueChanged, form.get(),
                     [&] { ++snapshots; });
    // The window's own count of what waits, as the tray's tool tip shows it.
    const QString full = QStringLiteral(" - %1 na fila").arg(files);
    if (!RunUntil([&] { return form->TrayIcon1->toolTip().endsWith(full); }, 120s)) {
        std::printf("\nFila: the window never counted %d waiting files (tool tip \"%s\")\n", files,
                    qPrintable(form->TrayIcon1->toolTip()));
        return;
    }
    const double firstCountSeconds = MsSince(start) / 1000;

    const auto measure = [&](QWidget* tab) {
        Turn turn;
        const int ticksBefore = ticks;
        const int snapshotsBefore = snapshots;
        pulse.Start();
        tabs->setCurrentWidget(tab);
        RunUntil([] { return false; }, span);
        turn.longest = pulse.Longest();
        turn.p99 = pulse.Percentile(0.99);
        turn.ticks = ticks - ticksBefore;
        turn.snapshots = snapshots - snapshotsBefore;
        return turn;
    };
    // The table's content as the user sees it: its rows and the sum of its "Na fila" column.
    const auto shown = [&] {
        const QAbstractItemModel* model = table->model();
        long long waiting = 0;
        for (int row = 0; row < model->rowCount(); ++row)
            waiting += model->data(model->index(row, 1)).toLongLong();
        return QStringLiteral("%1 rows, %2 waiting").arg(model->rowCount()).arg(waiting);
    };

    const Turn first = measure(queueTab);
    const QString firstShown = shown();
    std::vector<Turn> withTable;
    std::vector<Turn> without;
    for (int round = 0; round < rounds; ++round) {
        // Either tab first, by turns, so that neither always follows the other.
        const bool tableFirst = round % 2 != 0;
        for (const bool showTable : {tableFirst, !tableFirst})
            (showTable ? withTable : without).push_back(measure(showTable ? queueTab : otherTab));
    }
    const QString lastShown = shown();
    const QString tip = form->TrayIcon1->toolTip();
    const QString otherName = tabs->tabText(tabs->indexOf(otherTab));
    form.reset();

    std::printf("\n\"Fila\" tab shown beside \"%s\" shown: %d files waiting in %d printer "
                "folders (made in %.1f s), agent refusing on 127.0.0.1:%u, a tick every %lld ms; "
                "%d rounds of %lld s per tab, alternating\n",
                qPrintable(otherName), files, folders, makeSeconds, unsigned(refusing.port()),
                static_cast<long long>(interval.count()), rounds,
                static_cast<long long>(span.count() / 1000));
    std::printf("window counted all waiting files %.1f s after it started; first showing of the "
                "table (filled from empty): longest gap %.1f ms, p99 %.1f ms; table then: %s\n",
                firstCountSeconds, first.longest, first.p99, qPrintable(firstShown));
    std::printf("| round | Fila shown: longest | p99 | other tab: longest | p99 | ticks "
                "(Fila/other) | snapshots to the window (Fila/other) |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n");
    for (int round = 0; round < rounds; ++round) {
        const Turn& a = withTable[std::size_t(round)];
        const Turn& b = without[std::size_t(round)];
        std::printf("| %d | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %d / %d | %d / %d |\n",
                    round + 1, a.longest, a.p99, b.longest, b.p99, a.ticks, b.ticks, a.snapshots,
                    b.snapshots);
    }
    const auto worst = [](const std::vector<Turn>& turns, double Turn::*field) {
        double most = 0;
        for (const Turn& turn : turns)
            most = std::max(most, turn.*field);
        return most;
    };
    const auto median = [](const std::vector<Turn>& turns, double Turn::*field) {
        std::vector<double> values;
        for (const Turn& turn : turns)
            values.push_back(turn.*field);
        return ::Median(values);
    };
    const double longestA = worst(withTable, &Turn::longest),
                 longestB = worst(without, &Turn::longest);
    const double p99A = median(withTable, &Turn::p99), p99B = median(without, &Turn::p99);
    std::printf(
        "| all: longest (worst), p99 (median) | %.1f ms | %.1f ms | %.1f ms | %.1f ms | | |\n",
        longestA, p99A, longestB, p99B);
    std::printf("ratio Fila / other tab: longest gap %.2f, p99 %.2f (goal: longest < 50 ms)\n",
                longestA / longestB, p99A / p99B);
    std::printf("the window showed: tool tip \"%s\"; table %s\n", qPrintable(tip),
                qPrintable(lastShown));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    OffscreenByDefault();
    QApplication app(argc, argv);
    // Arguments pick the runs: idle, file, silent, scan, recovery, fila; none runs them all. The
    // options (--files N ...) are the fila run's.
    const QStringList args = app.arguments();
    const QStringList chosen = Cases(args);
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
    if (run("fila"))
        QueueTab(pulse, args);
    return 0;
}
