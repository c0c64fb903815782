// Cost of one log entry over a file of a given size: a full read and an atomic rewrite (which
// includes QSaveFile's sync to disk). With a cap, the file never grows much beyond it.
#include "util/ULog.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QByteArray LogLines(qint64 bytes) {
    const QByteArray line = "05/03/2024 07:08:09\tArquivo etiqueta.txt enviado para Balcao\r\n";
    QByteArray content;
    while (content.size() + line.size() <= bytes)
        content += line;
    return content;
}

void BM_LogMakeOnFileOfSize(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const QByteArray existing = LogLines(state.range(0));
    const QString text = QStringLiteral("Arquivo etiqueta.txt enviado com sucesso para Balcao");
    for (auto _ : state) {
        state.PauseTiming();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(existing) != existing.size()) {
            state.SkipWithError("cannot prepare the log file");
            break;
        }
        file.close();
        state.ResumeTiming();
        TLog::make(path, text);
    }
    state.SetBytesProcessed(state.iterations() * existing.size());
}
BENCHMARK(BM_LogMakeOnFileOfSize)->Arg(0)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
