// Streams sparse files of growing size to a loopback agent and prints the throughput and the
// process's peak resident memory, which must stay flat whatever the file's size.
#include "client/UZorvoClient.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <benchmark/benchmark.h>

#ifdef Q_OS_WIN
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

long PeakRssKiB() {
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return long(counters.PeakWorkingSetSize / 1024);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

void BM_SendSparseFile(benchmark::State& state) {
    const qint64 size = state.range(0) << 20;
    TempDir dir;
    const QString path = dir.write(QStringLiteral("sparse.bin"), QByteArray());
    QFile(path).resize(size);
    RecordingAgent::Options options;
    options.keepBytes = 64;
    RecordingAgent agent(options);
    const QString remote = QStringLiteral("127.0.0.1:%1").arg(agent.port());
    std::size_t sent = 0;
    for (auto _ : state) {
        TZorvoClient client;
        if (!client.SendFile(remote, path, QStringLiteral("P"))) {
            state.SkipWithError(client.lastError.toStdString().c_str());
            break;
        }
        agent.waitForConnections(++sent);
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_MiB"] = double(PeakRssKiB()) / 1024.0;
}

} // namespace

BENCHMARK(BM_SendSparseFile)
    ->Arg(1)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(3 * 1024)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
