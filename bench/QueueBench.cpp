// What the queue costs the folder monitor: one tick over a large tree with the agent offline (the
// scan, and the count of what waits per printer folder made from the scan's own list) beside the
// scan alone; then what a snapshot costs to hand over (a copy, as a queued signal makes it) and
// to answer ZorvoClient --status with (its JSON). Medians of wall time.
//
//   queue_bench [--files 100000] [--folders 1000] [--rounds 9]
#include "bench/BenchSupport.h"
#include "monitor/UFolderMonitor.h"
#include "monitor/UFolderScan.h"
#include "platform/UNativePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MedianMs(int rounds, const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct QuietReporter : IMonitorReporter {
    long long queueChanges = 0;
    void DoLog(const QString&) override {}
    void ShowSendError(const QString&) override {}
    void ServerStateChanged(bool) override {}
    void QueueChanged(int) override { ++queueChanges; }
};

// An agent that never answers: the tick finds it offline at once and sends nothing.
struct OfflineClient : IDeliveryClient {
    TDeliveryOutcome Probe(const TAgentAddress&) override {
        return {TDeliveryOutcome::Kind::Refused, {}, QStringLiteral("Connection refused.")};
    }
    TDeliveryOutcome SendFile(const TAgentAddress& agent, const QString&, const QString&) override {
        return Probe(agent);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = Option(args, "--files", 100000);
    const int folders = std::max(1, Option(args, "--folders", 1000));
    const int rounds = std::max(1, Option(args, "--rounds", 9));
    QTemporaryDir dir;
    for (int f = 0; f < folders; ++f)
        QDir(dir.path()).mkdir(QStringLiteral("Impressora%1").arg(f));
    for (int i = 0; i < files; ++i) {
        QFile file(
            QStringLiteral("%1/Impressora%2/%3.pdf").arg(dir.path()).arg(i % folders).arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
    }
    std::printf("tree: %d files in %d printer folders\n", files, folders);

    const QStringList extensions = GetExtensions(QStringLiteral(".pdf"));
    QList<TFoundFile> found;
    const double scan = MedianMs(rounds, [&] {
        found.clear();
        SearchFilesInMonitoredFolder(dir.path(), extensions, found);
    });

    QuietReporter reporter;
    TFolderMonitor monitor(reporter, nullptr, std::make_shared<OfflineClient>());
    const TTickSettings settings{{.serverHost = QStringLiteral("127.0.0.1"),
                                  .serverPort = QStringLiteral("9"),
                                  .monitoredFolder = dir.path(),
                                  .monitoredExtensions = QStringLiteral(".pdf")},
                                 false};
    monitor.Tick(settings);
    const double tick = MedianMs(rounds, [&] { monitor.Tick(settings); });
    const TQueueSnapshot& queue = monitor.Queue();
    std::printf("queue: %lld rows, %d waiting\n", static_cast<long long>(queue.rows.size()),
                queue.Pending());
    std::printf("scan alone            %9.1f ms\n", scan);
    std::printf("tick, offline agent   %9.1f ms (scan, claim-folder check, queue count)\n", tick);
    std::printf("  beyond the scan     %9.1f ms (%.1f%%)\n", tick - scan,
                100.0 * (tick - scan) / scan);

    TQueueSnapshot copy;
    const double handOver = MedianMs(rounds * 100, [&] {
        copy = queue;
        // A change, as the next tick makes, so that the copy is not merely shared.
        copy.rows[0].waiting += 1;
    });
    QByteArray json;
    const double answer = MedianMs(
        rounds, [&] { json = QJsonDocument(QueueToJson(queue)).toJson(QJsonDocument::Compact); });
    std::printf("snapshot copy         %9.3f ms\n", handOver);
    std::printf("status answer (JSON)  %9.3f ms, %lld bytes\n", answer,
                static_cast<long long>(json.size()));
    return 0;
}
