// The window's log view over many deliveries: resident memory of the real window program
// (offscreen) after 2,000, 22,000 and 30,000 files delivered through the monitored folder, and
// how fast lines go through the window, with the view bounded as the program has it beside a
// bound so large that it never trims, and bounded with glibc's allocator left as it starts. Each
// run is a process of its own, so that one run's freed memory does not hide the next one's
// growth; the kinds alternate.
#include "bench/BenchSupport.h"
#include "bench/BenchWindow.h"
#include "config/UConfigJson.h"
#include "platform/UMemory.h"
#include "tests/support/TempDir.h"
#include "ui/UMainForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTextDocument>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kBatch = 1000;

// An agent that reads each connection to its end, closes it and keeps nothing but a count, so
// that its own memory stays flat however many files it takes.
class CountingAgent {
public:
    CountingAgent() : m_acceptor(m_io) {
        const asio::ip::tcp::endpoint any(asio::ip::make_address_v4("127.0.0.1"), 0);
        m_acceptor.open(any.protocol());
        m_acceptor.bind(any);
        m_acceptor.listen(64);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CountingAgent() {
        m_stop = true;
        asio::io_context io;
        asio::ip::tcp::socket wake(io);
        std::error_code ignored;
        wake.connect(m_acceptor.local_endpoint(), ignored);
        wake.close(ignored);
        m_thread.join();
    }
    unsigned short port() const { return m_acceptor.local_endpoint().port(); }

private:
    void Serve() {
        char buffer[64 * 1024];
        while (!m_stop) {
            std::error_code error;
            asio::ip::tcp::socket socket(m_io);
            m_acceptor.accept(socket, error);
            if (error)
                continue;
            while (!error)
                socket.read_some(asio::buffer(buffer), error);
            socket.close(error);
        }
    }

    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

double ResidentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

// One run: the window delivers `deliveries` small files in folders of kBatch, each folder
// moved into the monitored tree once the previous one is gone; then the same number of lines
// go straight through the window's log path, kBatch at a time as deliveries would bring them.
int Child(TLogViewLimit limit, int deliveries) {
    TempDir dir;
    CountingAgent agent;
    const QString folder = dir.filePath(QStringLiteral("fila"));
    QDir().mkpath(folder);
    const int batches = (deliveries + kBatch - 1) / kBatch;
    for (int b = 0; b < batches; ++b)
        for (int i = 0; i < kBatch; ++i)
            dir.write(QStringLiteral("pronto/P%1/etiqueta-%2.txt").arg(b).arg(i), "^XA^XZ\n");

    TConfigJson config(dir.filePath(QStringLiteral("ZorvoClient.json")));
    config.server.host = QStringLiteral("127.0.0.1");
    config.server.port = agent.port();
    config.automaticSend.active = true;
    config.automaticSend.monitoredFolder = folder;
    config.automaticSend.monitoredExtensions = QStringLiteral(".txt");
    TMainFormServices services = BenchServices(dir.filePath(QStringLiteral("auto")), 200ms);
    services.logView = limit;
    TMainForm form(config, dir.filePath(QStringLiteral("ZorvoClient")), std::move(services));
    // In sight, so that every line is drawn as it comes.
    form.findChild<QTabWidget*>(QStringLiteral("pgcMain"))
        ->setCurrentWidget(form.findChild<QWidget*>(QStringLiteral("tsLogs")));
    form.show();

    int delivered = 0;
    int lines = 0;
    QElapsedTimer sinceLine;
    double longestGapMs = 0;
    QObject::connect(form.Monitor().worker(), &TMonitorWorker::logged, &form,
                     [&](const QDateTime&, const QString& text) {
                         ++lines;
                         if (sinceLine.isValid())
                             longestGapMs = std::max(longestGapMs, sinceLine.nsecsElapsed() / 1e6);
                         sinceLine.restart();
                         if (text.contains(QStringLiteral("enviado com sucesso")))
                             ++delivered;
                     });
    RunUntil([] { return false; }, 300ms, 2ms);

    std::vector<double> rss;
    QElapsedTimer clock;
    clock.start();
    for (int b = 0; b < batches; ++b) {
        const int target = std::min(deliveries, (b + 1) * kBatch);
        QDir().rename(dir.filePath(QStringLiteral("pronto/P%1").arg(b)),
                      folder + QStringLiteral("/P%1").arg(b));
        // Looked at every 2 ms: the files and lines per second depend on it.
        if (!RunUntil([&] { return delivered >= target; }, 60s, 2ms)) {
            std::fprintf(stderr, "only %d of %d files delivered\n", delivered, target);
            return 1;
        }
        if (target == 2000 || target == 22000 || target == deliveries)
            rss.push_back(ResidentMiB());
    }
    const double deliverySeconds = clock.nsecsElapsed() / 1e9;

    // The window's own share: lines from the worker's thread, as deliveries bring them.
    const int before = lines;
    longestGapMs = 0;
    sinceLine.invalidate();
    clock.restart();
    for (int sent = 0; sent < deliveries; sent += kBatch) {
        const int count = std::min(kBatch, deliveries - sent);
        form.Monitor().Post([worker = form.Monitor().worker(), sent, count] {
            for (int i = sent; i < sent + count; ++i)
                Q_EMIT worker->logged(QDateTime::currentDateTime(),
                                      QStringLiteral("Arquivo P1/etiqueta-%1.txt enviado com "
                                                     "sucesso para P1")
                                          .arg(i));
        });
        RunUntil([&] { return lines >= before + sent + count; }, 60s, 2ms);
    }
    const double lineSeconds = clock.nsecsElapsed() / 1e9;
    const double rssAfterLines = ResidentMiB();

    while (rss.size() < 3)
        rss.push_back(-1);
    std::printf("%.2f %.2f %.2f %.3f %.3f %.1f %.2f\n", rss[0], rss[1], rss[2], deliverySeconds,
                lineSeconds, longestGapMs, rssAfterLines);
    return 0;
}

struct Run {
    double rss2k, rss22k, rss30k, deliverySeconds, lineSeconds, longestGapMs, rssAfterLines;
};

// The cost of one added line in a bare view the window's size, shown and drawn every 50 lines,
// over the last 30,000 of 60,000 lines: our trim by blocks beside Qt's own maximum block count,
// which drops one line per added line.
void TrimCost() {
    for (const bool qtBound : {false, true}) {
        QPlainTextEdit view;
        view.setReadOnly(true);
        view.resize(457, 177);
        view.show();
        TLogView log(&view);
        if (qtBound)
            view.setMaximumBlockCount(TLogViewLimit().lines);
        double totalMs = 0;
        double longestTrimMs = 0;
        for (int i = 0; i < 60000; ++i) {
            const QString line =
                QStringLiteral("17/12/2026 12:00:00: Arquivo P1/etiqueta-%1.txt enviado com "
                               "sucesso para P1")
                    .arg(i);
            const int before = view.document()->blockCount();
            QElapsedTimer clock;
            clock.start();
            if (qtBound)
                view.appendPlainText(line);
            else
                log.Append(line);
            const double ms = clock.nsecsElapsed() / 1e6;
            if (i >= 30000)
                totalMs += ms;
            if (view.document()->blockCount() < before)
                longestTrimMs = std::max(longestTrimMs, ms);
            if (i % 50 == 0)
                view.viewport()->repaint();
        }
        std::printf("%-44s %6.1f us per line%s\n",
                    qtBound ? "Qt's maximum block count, one line per line"
                            : "20,000 + 2,000 lines, trimmed by blocks",
                    totalMs / 30000 * 1000,
                    qtBound ? ""
                            : qPrintable(QStringLiteral(", longest trimming line %1 ms")
                                             .arg(longestTrimMs, 0, 'f', 2)));
    }
}

// For an even count, the upper of the two middle values: of two runs, the slower.
double UpperMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    OffscreenByDefault();
    if (argc == 6 && QByteArrayView(argv[1]) == "--child") {
        // As the program does, unless this run shows glibc's allocator as it starts.
        if (QByteArrayView(argv[5]) == "1")
            ReturnLargeBlocksToTheSystem();
        QApplication app(argc, argv);
        return Child({std::atoi(argv[2]), std::atoi(argv[3])}, std::atoi(argv[4]));
    }
    QApplication app(argc, argv);
    // [--deliveries N] [--rounds N]
    const QStringList args = app.arguments();
    const int deliveries = Option(args, "--deliveries", 30000);
    const int rounds = Option(args, "--rounds", 2);
    const TLogViewLimit bounded;
    const TLogViewLimit never{1000000000, 1};
    struct Kind {
        const char* name;
        TLogViewLimit limit;
        bool returnLargeBlocks;
        int rounds;
        std::vector<Run> runs;
    };
    std::vector<Kind> kinds = {{"bounded (the program)", bounded, true, rounds, {}},
                               {"never trims", never, true, rounds, {}},
                               {"bounded, glibc's own threshold", bounded, false, 1, {}}};
    for (int r = 0; r < rounds; ++r) {
        for (Kind& kind : kinds) {
            if (r >= kind.rounds)
                continue;
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(app.applicationFilePath(),
                        {QStringLiteral("--child"), QString::number(kind.limit.lines),
                         QString::number(kind.limit.slack), QString::number(deliveries),
                         QString::number(kind.returnLargeBlocks ? 1 : 0)});
            child.waitForFinished(300000);
            const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
            if (child.exitCode() != 0 || f.size() != 7) {
                std::fprintf(stderr, "run failed (%s)\n", kind.name);
                return 1;
            }
            kind.runs.push_back({f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].toDouble(),
                                 f[4].toDouble(), f[5].toDouble(), f[6].toDouble()});
        }
    }
    std::printf("%d files delivered through the monitored folder, then %d lines straight through "
                "the window's log path; medians of %d runs of the first two kinds, alternating\n",
                deliveries, deliveries, rounds);
    std::printf("%-32s %9s %9s %9s %9s %9s %9s %9s %9s\n", "log view", "RSS 2k", "RSS 22k",
                "RSS 30k", "30k-22k", "files/s", "lines/s", "max gap", "RSS 60k");
    for (const Kind& kind : kinds) {
        const auto median = [&](double Run::*field) {
            std::vector<double> values;
            for (const Run& run : kind.runs)
                values.push_back(run.*field);
            return UpperMedian(values);
        };
        std::vector<double> growth;
        for (const Run& run : kind.runs)
            growth.push_back(run.rss30k - run.rss22k);
        std::printf("%-32s %7.1f M %7.1f M %7.1f M %7.1f M %9.0f %9.0f %6.1f ms %7.1f M\n",
                    kind.name, median(&Run::rss2k), median(&Run::rss22k), median(&Run::rss30k),
                    UpperMedian(growth), deliveries / median(&Run::deliverySeconds),
                    deliveries / median(&Run::lineSeconds), median(&Run::longestGapMs),
                    median(&Run::rssAfterLines));
    }
    std::printf("(RSS: resident memory of the window program after that many deliveries, MiB; "
                "60k: after the straight lines too; max gap: longest wait between two straight "
                "lines)\n");
    std::printf("\nadding a line to a bare view, last 30,000 of 60,000 lines\n");
    TrimCost();
    return 0;
}
