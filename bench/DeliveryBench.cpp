// Delivery side by side with plain system calls doing the same work, in one process, the two
// alternating; both send to the same loopback agent and each run ends when the agent has read
// the last message to its end. Prints medians, ratios (plain time / our time: 1.0 is as fast)
// and the process's peak memory. The small files through the monitor run twice: at rest, and
// with --load busy processes (default: one per processor) competing for the machine.
//
//   bench_delivery [--big-mib N] [--rounds N] [--files N] [--messages N] [--load N]
//                  [--cases one,tree,load,resets,big]
//   bench_delivery --calls ours|plain [--files N]
//
// --calls sends the files once, one way, between two marks a system call tracer can see
// (access("/zorvo-bench-mark-start"), access("/zorvo-bench-mark-end")): bench/compare-builds.sh
// counts the main thread's calls between them. The source builds against older trees too.
#include "bench/BenchSupport.h"
#ifdef _WIN32
// It sends with sendfile(2) beside ours.
int main() {
    return RunsElsewhereOnly("bench_delivery", "Linux");
}
#else

#include "client/UWireFormat.h"
#include "client/UZorvoClient.h"
#include "monitor/UFolderMonitor.h"
#if __has_include("monitor/UMonitorSettings.h")
#include "monitor/UMonitorSettings.h"
#define ZORVO_BENCH_TICK_SETTINGS 1
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reads every connection to its end, then closes it; counts what it read.
class SinkAgent {
public:
    SinkAgent() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 4096) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("agent");
            std::exit(1);
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~SinkAgent() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    unsigned short port() const { return m_port; }
    unsigned long long finished() {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }
    unsigned long long bytes() {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    // Every n-th connection (0: none) is reset after its first read, as an agent that fails now
    // and then does; it does not count as finished.
    void resetEvery(int n) { m_resetEvery = n; }
    unsigned long long resets() const { return m_resets; }
    void waitFor(unsigned long long count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_finished >= count; });
    }

private:
    void Run() {
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            unsigned long long got = 0;
            const int every = m_resetEvery;
            if (every > 0 && ++m_accepted % every == 0) {
                [[maybe_unused]] const ssize_t n = ::read(connection, buffer.data(), 64);
                const linger hard{1, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::close(connection);
                ++m_resets;
                continue;
            }
            for (;;) {
                const ssize_t n = ::read(connection, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += std::size_t(n);
            }
            ::close(connection);
            {
                std::lock_guard lock(m_mutex);
                ++m_finished;
                m_bytes += got;
            }
            m_changed.notify_all();
        }
    }

    int m_listener = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned long long m_finished = 0;
    unsigned long long m_bytes = 0;
    std::atomic<int> m_resetEvery{0};
    unsigned long long m_accepted = 0;
    std::atomic<unsigned long long> m_resets{0};
};

[[noreturn]] void Die(const char* what) {
    std::perror(what);
    std::exit(1);
}

int ConnectTo(unsigned short port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Die("connect");
    return s;
}

void WriteAll(int s, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(s, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            Die("send");
        data += n;
        size -= std::size_t(n);
    }
}

QByteArray Head(const QByteArray& name, qint64 size) {
    return "[FILE]\r\n" + name + "\r\n" + WireFormat::ContentLength(size);
}

// The plain way to send a large file: sendfile(2) between two small writes.
void PlainSendBigFile(const QByteArray& path, const QByteArray& name, unsigned short port) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0)
        Die("open");
    const int s = ConnectTo(port);
    const QByteArray head = Head(name, status.st_size);
    WriteAll(s, head.constData(), std::size_t(head.size()));
    off_t offset = 0;
    while (offset < status.st_size) {
        if (::sendfile(s, fd, &offset, std::size_t(status.st_size - offset)) <= 0)
            Die("sendfile");
    }
    WriteAll(s, "P1\r\n", 4);
    ::shutdown(s, SHUT_WR);
    ::close(s);
    ::close(fd);
}

// The plain way to send a small file: one read, one write. With `confirm`, it also waits for
// the agent's end of stream before it closes, as a confirmed delivery must.
void PlainSendSmallFile(const char* path, const QByteArray& name, const QByteArray& printer,
                        unsigned short port, bool remove, bool confirm) {
    char content[4096];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Die("open");
    const ssize_t size = ::read(fd, content, sizeof content);
    ::close(fd);
    if (size < 0)
        Die("read");
    const int s = ConnectTo(port);
    const QByteArray message = Head(name, size) + QByteArray(content, size) + printer + "\r\n";
    WriteAll(s, message.constData(), std::size_t(message.size()));
    ::shutdown(s, SHUT_WR);
    char ignored[64];
    while (confirm && ::recv(s, ignored, sizeof ignored, 0) > 0) {
    }
    ::close(s);
    if (remove)
        ::unlink(path);
}

// The plain way through a monitored tree: list each folder, send each .pdf, remove it.
void PlainSendTree(const std::string& folder, const QByteArray& printer, unsigned short port,
                   bool confirm) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        Die("opendir");
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        if (entry->d_type == DT_DIR)
            subfolders.push_back(name);
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0)
            PlainSendSmallFile(path.c_str(), QByteArray::fromStdString(name), printer, port, true,
                               confirm);
    }
    ::closedir(dir);
    for (const std::string& name : subfolders)
        PlainSendTree(folder + "/" + name, QByteArray::fromStdString(name), port, confirm);
}

struct NoReports : IMonitorReporter {
    void DoLog(const QString&) override {}
    void ShowSendError(const QString& text) override {
        std::fprintf(stderr, "delivery failed: %s\n", text.toLocal8Bit().constData());
        std::exit(1);
    }
    void ServerStateChanged(bool) override {}
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Row {
    std::string name;
    double plain;
    double ours;
    const char* unit;
    double scale;
    const char* goal;
};

// Runs both ways `rounds` times, alternating which goes first; each run is timed until the
// agent has finished with everything it was sent. prepare runs untimed before each run.
std::pair<double, double> SideBySide(int rounds, SinkAgent& agent, unsigned long long perRun,
                                     const std::function<void()>& prepare,
                                     const std::function<void()>& ours,
                                     const std::function<void()>& plain) {
    std::vector<double> oursTimes;
    std::vector<double> plainTimes;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (round + turn) % 2 == 0;
            prepare();
            const unsigned long long target = agent.finished() + perRun;
            const auto start = Clock::now();
            (oursNow ? ours : plain)();
            agent.waitFor(target);
            (oursNow ? oursTimes : plainTimes).push_back(Seconds(Clock::now() - start));
        }
    }
    return {Median(plainTimes), Median(oursTimes)};
}

// Busy processes, one per processor by default, as a build beside the program would be.
class Load {
public:
    explicit Load(int processes) {
        for (int i = 0; i < processes; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~Load() {
        for (const pid_t child : m_children)
            ::kill(child, SIGKILL);
        for (const pid_t child : m_children)
            ::waitpid(child, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::vector<pid_t> m_children;
};

// What one tick reads, in the form of the tree the bench is built against.
#ifdef ZORVO_BENCH_TICK_SETTINGS
using TickSettings = TTickSettings;
#else
using TickSettings = TMonitorSettings;
#endif

TickSettings SettingsFor(const QString& tree, unsigned short port) {
    TickSettings settings;
    settings.serverHost = QStringLiteral("127.0.0.1");
    settings.serverPort = QString::number(port);
    settings.monitoredFolder = tree;
    settings.monitoredExtensions = QStringLiteral(".pdf");
    settings.serverOK = true;
#ifdef ZORVO_BENCH_TICK_SETTINGS
    settings.monitoring = true;
#endif
    return settings;
}

void Mark(const char* path) {
    [[maybe_unused]] const int ignored = ::access(path, F_OK);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int bigMiB = Option(args, "--big-mib", 1024);
    const int rounds = Option(args, "--rounds", 7);
    const int files = Option(args, "--files", 2000);
    const int messages = Option(args, "--messages", 1000);
    const int load = Option(args, "--load", int(std::max(1u, std::thread::hardware_concurrency())));
    const QString calls = TextOption(args, "--calls");
    const QStringList cases =
        TextOption(args, "--cases", QStringLiteral("one,tree,load,resets,big")).split(u',');

    QTemporaryDir scratch;
    SinkAgent agent;
    const QString remote = QStringLiteral("127.0.0.1:%1").arg(agent.port());
    std::vector<Row> rows;

    // Files of 1 KiB (2,000 by default) through the monitor's tick.
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    const QString printerFolder = tree + QStringLiteral("/P1");
    QDir().mkpath(printerFolder);
    const QByteArray kib(1024, 'k');
    NoReports reports;
    TFolderMonitor monitor(reports);
    const TickSettings settings = SettingsFor(tree, agent.port());
    const auto makeFiles = [&] {
        for (int i = 0; i < files; ++i) {
            QFile f(printerFolder + QStringLiteral("/f%1.pdf").arg(i, 5, 10, QChar(u'0')));
            f.open(QIODevice::WriteOnly);
            f.write(kib);
        }
    };
    const auto tick = [&] { monitor.Tick(settings); };
    const std::string treeNative = QFile::encodeName(tree).toStdString();
    const auto plainTree = [&] { PlainSendTree(treeNative, "", agent.port(), false); };

    if (!calls.isEmpty()) {
        // One tick first, so that what is made once (the agent's address, the claim folder's
        // first look) is not counted.
        makeFiles();
        const unsigned long long warm = agent.finished() + (unsigned long long)files;
        (calls == QStringLiteral("plain") ? std::function<void()>(plainTree) : tick)();
        agent.waitFor(warm);
        makeFiles();
        const unsigned long long target = agent.finished() + (unsigned long long)files;
        Mark("/zorvo-bench-mark-start");
        (calls == QStringLiteral("plain") ? std::function<void()>(plainTree) : tick)();
        agent.waitFor(target);
        Mark("/zorvo-bench-mark-end");
        return QDir(printerFolder).isEmpty() ? 0 : 1;
    }

    // One 1 KiB message end to end.
    const QString small = scratch.filePath(QStringLiteral("one.pdf"));
    {
        QFile f(small);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(1024, 'm'));
    }
    const QByteArray smallNative = QFile::encodeName(small);
    if (cases.contains(QStringLiteral("one"))) {
        const auto [plainOne, oursOne] = SideBySide(
            messages, agent, 1, [] {},
            [&] {
                TZorvoClient client;
                if (!client.SendFile(remote, small, QStringLiteral("P1")))
                    Die("SendFile");
            },
            [&] {
                PlainSendSmallFile(smallNative.constData(), "one.pdf", "P1", agent.port(), false,
                                   false);
            });
        rows.push_back({"one 1 KiB message, end to end", plainOne, oursOne, "us", 1e6, ">= 0.8"});
    }
    const long rssSmall = PeakRssKiB();

    if (cases.contains(QStringLiteral("tree"))) {
        const auto [plain, ours] =
            SideBySide(rounds, agent, (unsigned long long)files, makeFiles, tick, plainTree);
        rows.push_back({std::to_string(files) + " x 1 KiB files through the monitor, at rest",
                        plain, ours, "ms", 1e3, ">= 0.9"});
        // For scale: the same plain work, waiting for each agent's close before the next file.
        const auto [confirmedTree, oursTreeAgain] =
            SideBySide(rounds, agent, (unsigned long long)files, makeFiles, tick,
                       [&] { PlainSendTree(treeNative, "", agent.port(), true); });
        rows.push_back({"the same, plain side waiting for each agent's close", confirmedTree,
                        oursTreeAgain, "ms", 1e3, "(none)"});
    }
    if (cases.contains(QStringLiteral("load"))) {
        const Load busy(load);
        const auto [plain, ours] =
            SideBySide(rounds, agent, (unsigned long long)files, makeFiles, tick, plainTree);
        rows.push_back({std::to_string(files) + " x 1 KiB files through the monitor, " +
                            std::to_string(load) + " busy processes beside it",
                        plain, ours, "ms", 1e3, ">= 0.85"});
    }
    if (!QDir(printerFolder).isEmpty())
        Die("files left behind");
    // An agent that resets one connection in 50: each such file fails alone and goes again at
    // once; no outage, no box (a box ends the bench).
    if (cases.contains(QStringLiteral("resets"))) {
        const auto [noResets, withResets] = SideBySide(
            rounds, agent, (unsigned long long)files, makeFiles,
            [&] {
                agent.resetEvery(50);
                tick();
            },
            [&] {
                agent.resetEvery(0);
                tick();
            });
        agent.resetEvery(0);
        if (!QDir(printerFolder).isEmpty())
            Die("files left behind after resets");
        rows.push_back(
            {"the monitor's files, agent resetting 1 connection in 50 (plain: no resets)", noResets,
             withResets, "ms", 1e3, ">= 0.5"});
    }

    // One large file.
    long rssBig = rssSmall;
    if (cases.contains(QStringLiteral("big"))) {
        const QString big = scratch.filePath(QStringLiteral("big.bin"));
        {
            QFile f(big);
            f.open(QIODevice::WriteOnly);
            QByteArray block(64 * 1024, Qt::Uninitialized);
            for (int i = 0; i < block.size(); ++i)
                block[i] = char(i * 131 + (i >> 9));
            for (int i = 0; i < bigMiB * 16; ++i)
                f.write(block);
        }
        const QByteArray bigNative = QFile::encodeName(big);
        const unsigned long long before = agent.bytes();
        const auto [plainBig, oursBig] = SideBySide(
            rounds, agent, 1, [] {},
            [&] {
                TZorvoClient client;
                if (!client.SendFile(remote, big, QStringLiteral("P1")))
                    Die("SendFile");
            },
            [&] { PlainSendBigFile(bigNative, "big.bin", agent.port()); });
        const unsigned long long perMessage =
            Head("big.bin", qint64(bigMiB) << 20).size() + (quint64(bigMiB) << 20) + 4;
        if (agent.bytes() - before != perMessage * 2 * quint64(rounds))
            Die("the agent did not get every byte");
        rows.push_back({std::to_string(bigMiB) + " MiB file", plainBig, oursBig, "s", 1, ">= 0.9"});
        rssBig = PeakRssKiB();
    }

    std::printf("| case | plain (median) | ours (median) | ratio plain/ours | goal |\n");
    std::printf("|---|---|---|---|---|\n");
    // About three significant digits, never in exponent form.
    const auto figure = [](double value) {
        char text[32];
        if (value < 1)
            std::snprintf(text, sizeof text, "%.3g", value);
        else
            std::snprintf(text, sizeof text, "%.*f", value >= 100 ? 0 : value >= 10 ? 1 : 2, value);
        return std::string(text);
    };
    for (const Row& row : rows)
        std::printf("| %s | %s %s | %s %s | %.2f | %s |\n", row.name.c_str(),
                    figure(row.plain * row.scale).c_str(), row.unit,
                    figure(row.ours * row.scale).c_str(), row.unit, row.plain / row.ours, row.goal);
    std::printf("| peak memory of the process: after the small messages, after the large file | "
                "%.1f MiB | %.1f MiB | | flat |\n",
                double(rssSmall) / 1024, double(rssBig) / 1024);
    std::printf("\n(%d messages, %d rounds of %d files and of the large file)\n", messages, rounds,
                files);
    return 0;
}

#endif
