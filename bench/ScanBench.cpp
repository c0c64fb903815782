// One scan of a warm tree, side by side with a plain readdir walk that takes each entry's type
// from the listing and with GNU find, in one run; then a chain of nested folders. Medians of wall
// time and of processor time (user and system; on a busy machine the second is the steadier).
//
//   scan_bench [--files 100000] [--folders 1000] [--depth 3000] [--rounds 15] [--dir PATH]
#include "bench/BenchSupport.h"
#ifdef _WIN32
// It times a readdir walk and GNU find beside the scan, which are POSIX tools.
int main() {
    return RunsElsewhereOnly("scan_bench", "POSIX systems");
}
#else
#include "monitor/UFolderScan.h"
#include "platform/UNativePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Processor time (user and system) used by this process so far, or by the children waited for.
double CpuMilliseconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// GNU find DIR -type f, its output thrown away; the time includes starting the process.
bool RunFind(const QByteArray& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char find[] = "find";
    char type[] = "-type";
    char f[] = "f";
    QByteArray path = dir;
    char* argv[] = {find, path.data(), type, f, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "find", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

size_t OurScan(const QString& dir) {
    QList<TFoundFile> found;
    SearchFilesInMonitoredFolder(dir, {QStringLiteral(".pdf")}, found);
    return size_t(found.size());
}

void MakeFile(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        ::close(fd);
}

// files spread evenly over folders leaf folders, ten printer folders holding them.
void MakeTree(const QByteArray& root, int files, int folders) {
    const int printers = std::max(1, std::min(10, folders));
    int made = 0;
    for (int i = 0; i < folders; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "/Impressora%02d", i % printers);
        const QByteArray printer = root + path;
        ::mkdir(printer.constData(), 0755);
        std::snprintf(path, sizeof path, "/Lote%04d", i);
        const QByteArray leaf = printer + path;
        ::mkdir(leaf.constData(), 0755);
        const int fd = ::open(leaf.constData(), O_RDONLY | O_DIRECTORY);
        const int here = (files - made) / (folders - i);
        for (int k = 0; k < here; ++k) {
            char name[64];
            std::snprintf(name, sizeof name, "etiqueta-%06d.pdf", made + k);
            MakeFile(fd, name);
        }
        made += here;
        ::close(fd);
    }
}

void MakeChain(const QByteArray& root, int depth) {
    int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < depth && fd >= 0; ++level) {
        ::mkdirat(fd, "d", 0755);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) {
        MakeFile(fd, "fundo.pdf");
        ::close(fd);
    }
}

struct Row {
    explicit Row(const char* label) : what(label) {}
    const char* what;
    std::vector<double> times; // wall clock
    std::vector<double> cpu;   // user and system, the spawned find's included
    size_t files = 0;
};

// Runs each contender once per round, in turn, so that all see the same machine.
void Measure(std::vector<Row>& rows, const std::vector<std::function<size_t()>>& runs, int rounds) {
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].files = runs[i](); // warm-up
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < rows.size(); ++i) {
            const double cpuStart = CpuMilliseconds(RUSAGE_SELF) + CpuMilliseconds(RUSAGE_CHILDREN);
            const auto start = Clock::now();
            runs[i]();
            rows[i].times.push_back(Milliseconds(Clock::now() - start));
            rows[i].cpu.push_back(CpuMilliseconds(RUSAGE_SELF) + CpuMilliseconds(RUSAGE_CHILDREN) -
                                  cpuStart);
        }
}

void Print(const std::vector<Row>& rows, size_t baseline) {
    std::printf("  %-42s %10s %7s %10s %7s\n", "", "wall ms", "ratio", "cpu ms", "ratio");
    const double base = Median(rows[baseline].times);
    const double baseCpu = Median(rows[baseline].cpu);
    for (const Row& row : rows) {
        const double median = Median(row.times);
        const double cpu = Median(row.cpu);
        std::printf("  %-42s %10.1f %6.2fx %10.1f %6.2fx", row.what, median, median / base, cpu,
                    cpu / baseCpu);
        if (row.files != size_t(-1))
            std::printf("  (%zu files)", row.files);
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = Option(args, "--files", 100000);
    const int folders = std::max(1, Option(args, "--folders", 1000));
    const int depth = Option(args, "--depth", 3000);
    const int rounds = std::max(1, Option(args, "--rounds", 15));
    QTemporaryDir scratch(TextOption(args, "--dir", QDir::tempPath()) +
                          QStringLiteral("/scan-bench-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        return 1;
    }
    scratch.setAutoRemove(false); // the chain is beyond what QDir can remove
    const QString tree = scratch.filePath(QStringLiteral("arvore"));
    const QString chain = scratch.filePath(QStringLiteral("cadeia"));
    const QByteArray treeNative = NativePath(tree);
    const QByteArray chainNative = NativePath(chain);
    ::mkdir(treeNative.constData(), 0755);
    ::mkdir(chainNative.constData(), 0755);

    std::printf("Making %d files in %d folders and a chain of %d folders under %s ...\n", files,
                folders, depth, qPrintable(scratch.path()));
    std::fflush(stdout);
    MakeTree(treeNative, files, folders);
    MakeChain(chainNative, depth);

    std::printf("\nWarm tree of %d files in %d folders: median of %d rounds\n", files, folders,
                rounds);
    std::vector<Row> rows = {Row("readdir walk, types from the listing"),
                             Row("SearchFilesInMonitoredFolder (.pdf)"),
                             Row("find DIR -type f (spawned, to /dev/null)")};
    Measure(rows,
            {[&] {
                 std::string path = treeNative.toStdString();
                 return ReaddirWalk(path);
             },
             [&] { return OurScan(tree); },
             [&] { return RunFind(treeNative) ? size_t(-1) : size_t(0); }},
            rounds);
    Print(rows, 0);

    std::printf("\nChain of %d nested folders: median of %d rounds\n", depth, rounds);
    std::vector<Row> deep = {Row("SearchFilesInMonitoredFolder (.pdf)"),
                             Row("find DIR -type f (spawned, to /dev/null)")};
    Measure(deep,
            {[&] { return OurScan(chain); },
             [&] { return RunFind(chainNative) ? size_t(-1) : size_t(0); }},
            rounds);
    Print(deep, 0);

    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), scratch.path()});
    return 0;
}
#endif
