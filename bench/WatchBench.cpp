// The monitor at rest and at work, side by side with plain system calls in one run:
//  - idle: processor time over a period while it monitors a tree with nothing to send, beside a
//    plain loop that walks the same tree with readdir every interval;
//  - pickup: time from a file renamed into a printer folder to its last byte at a loopback agent,
//    files dropped one by one at varied moments, beside a plain inotify loop that sends each file
//    as it arrives;
//  - window: the window program started as a user starts it (a portable copy beside a settings
//    file that turns automatic sending on over the tree, agent online and offline), its
//    processor time measured while GNU find lists the same tree every interval beside it.
//
//   watch_bench [--files 100000] [--folders 1000] [--seconds 30] [--drops 50]
//               [--pickup-files 100] [--pickup-folders 10] [--dir PATH]
//               [--program PATH] [--platform offscreen] [idle] [pickup] [window]
#include "bench/BenchSupport.h"
#ifdef _WIN32
// It times readdir, inotify and GNU find beside ours.
int main() {
    return RunsElsewhereOnly("watch_bench", "POSIX systems");
}
#else
#include "monitor/UMonitorWorker.h"
#include "platform/UNativePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void Die(const char* what) {
    std::perror(what);
    std::exit(1);
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// files spread evenly over leaf folders below ten printer folders; named .txt, so that a monitor
// of .pdf finds nothing to send.
void MakeTree(const std::string& root, int files, int folders) {
    int made = 0;
    for (int i = 0; i < folders; ++i) {
        const std::string printer = root + "/Impressora" + std::to_string(i % 10);
        ::mkdir(printer.c_str(), 0755);
        const std::string leaf = printer + "/Lote" + std::to_string(i);
        ::mkdir(leaf.c_str(), 0755);
        const int here = (files - made) / (folders - i);
        for (int k = 0; k < here; ++k) {
            const std::string name = leaf + "/nota-" + std::to_string(made + k) + ".txt";
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        made += here;
    }
}

// A loopback agent that reads each connection to its end and notes when the last byte came.
class TimingAgent {
public:
    TimingAgent() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, (sockaddr*)&address, sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0 ||
            ::getsockname(m_listener, (sockaddr*)&address, &length) != 0)
            Die("agent");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~TimingAgent() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    unsigned short port() const { return m_port; }

    // When the file of that name arrived whole; waits at most 10 s.
    Clock::time_point ArrivalOf(const std::string& name) {
        for (int i = 0; i < 10000; ++i) {
            {
                std::lock_guard lock(m_mutex);
                const auto it = m_arrivals.find(name);
                if (it != m_arrivals.end())
                    return it->second;
            }
            std::this_thread::sleep_for(1ms);
        }
        std::fprintf(stderr, "%s never arrived\n", name.c_str());
        std::exit(1);
    }

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int s = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0)
                continue;
            std::string bytes;
            char buffer[4096];
            for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
                bytes.append(buffer, size_t(n));
            const Clock::time_point end = Clock::now();
            ::close(s);
            if (bytes.size() > 8) {
                std::lock_guard lock(m_mutex);
                m_arrivals[bytes.substr(8, bytes.find('\r', 8) - 8)] = end;
            }
        }
    }

    int m_listener = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, Clock::time_point> m_arrivals;
};

// The worker as the program runs it, monitoring folder for .pdf files.
std::unique_ptr<TMonitorThread> StartMonitor(const QString& folder, unsigned short port) {
    auto thread = std::make_unique<TMonitorThread>();
    const TMonitorSettings settings{.serverHost = QStringLiteral("127.0.0.1"),
                                    .serverPort = QString::number(port),
                                    .monitoredFolder = folder,
                                    .monitoredExtensions = QStringLiteral(".pdf"),
                                    .monitoring = true};
    thread->Post([w = thread->worker(), settings] {
        w->Probe(settings.serverHost, settings.serverPort);
        w->SetSettings(settings);
        w->TickNow();
    });
    return thread;
}

void Idle(const std::string& root, int files, int folders, int seconds, unsigned short port) {
    const std::string tree = root + "/idle";
    ::mkdir(tree.c_str(), 0755);
    std::printf("making %d files in %d folders...\n", files, folders);
    MakeTree(tree, files, folders);
    std::string path = tree;
    ReaddirWalk(path, ".pdf"); // warm

    // Ours: the real worker, ticking every 3000 ms and watching the tree.
    auto monitor = StartMonitor(QString::fromStdString(tree), port);
    std::this_thread::sleep_for(4s); // the first tick and the watches are set up
    double cpu = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double ours = CpuSeconds() - cpu;
    monitor.reset();

    // Plain: walk the tree with readdir, then wait 3000 ms, for the same time.
    std::atomic<bool> stop{false};
    cpu = CpuSeconds();
    std::thread plain([&] {
        while (!stop) {
            std::string walk = tree;
            ReaddirWalk(walk, ".pdf");
            for (int i = 0; i < 300 && !stop; ++i)
                std::this_thread::sleep_for(10ms);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    plain.join();
    const double walk = CpuSeconds() - cpu;

    std::printf("\nidle over %d s, %d files in %d folders, nothing to send\n", seconds, files,
                folders);
    std::printf("| | processor time | share of one core | goal |\n|---|---:|---:|---|\n");
    std::printf("| plain readdir walk every 3000 ms | %.0f ms | %.2f %% | |\n", walk * 1e3,
                100 * walk / seconds);
    std::printf("| the monitor (watching, rescan every 3000 ms) | %.0f ms | %.2f %% | < 1.5 %% |\n",
                ours * 1e3, 100 * ours / seconds);
    std::fflush(stdout);
}

// Processor time of a running process, all its threads, from /proc (in clock ticks).
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; the fields after it are plain.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atof(field.c_str());
        else if (i == 15)
            stime = std::atof(field.c_str());
    }
    return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// How many inotify watches the process holds.
int InotifyWatches(pid_t pid) {
    const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo";
    DIR* dir = ::opendir(fdinfo.c_str());
    if (!dir)
        return 0;
    int watches = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::ifstream file(fdinfo + "/" + entry->d_name);
        for (std::string line; std::getline(file, line);)
            watches += line.rfind("inotify wd:", 0) == 0;
    }
    ::closedir(dir);
    return watches;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file.flush())
        Die(path.c_str());
}

pid_t Spawn(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        Die("fork");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// GNU find over the tree every interval (3000 ms from the end of one to the start of the next)
// until stop; its processor time, from the children's accounting.
double FindEvery3s(const std::string& tree, std::atomic<bool>& stop) {
    double cpu = 0;
    while (!stop) {
        const pid_t pid = Spawn({"find", tree, "-type", "f"});
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            Die("find");
        cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        for (int i = 0; i < 300 && !stop; ++i)
            std::this_thread::sleep_for(10ms);
    }
    return cpu;
}

// The window program, a portable copy in its own folder with its settings beside it: automatic
// sending on over tree, of .pdf files, to the agent at port. Returns its processor time over
// seconds once it watches every folder, and find's beside it over the same time.
std::pair<double, double> WindowBesideFind(const std::string& root, const std::string& program,
                                           const std::string& platform, const std::string& tree,
                                           int folders, int seconds, unsigned short port) {
    const std::string home = root + "/program-" + std::to_string(port);
    ::mkdir(home.c_str(), 0755);
    const std::string copy = home + "/ZorvoClient";
    {
        std::ifstream from(program, std::ios::binary);
        std::ofstream to(copy, std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
        if (!from || !to.flush())
            Die("copy of the program");
    }
    ::chmod(copy.c_str(), 0755);
    WriteFile(home + "/ZorvoClient.json",
              "{\r\n    \"server\": {\r\n        \"host\": \"127.0.0.1\",\r\n        \"port\": " +
                  std::to_string(port) +
                  "\r\n    },\r\n    \"automaticSend\": {\r\n        \"active\": true,\r\n"
                  "        \"monitoredFolder\": \"" +
                  tree +
                  "\",\r\n        \"monitoredExtensions\": \".pdf\"\r\n    },\r\n"
                  "    \"options\": {\r\n        \"startWithWindows\": false,\r\n"
                  "        \"startMinimized\": false\r\n    }\r\n}\r\n");
    const pid_t pid = Spawn({copy, "-platform", platform});
    // Started once every folder of the tree (and the root) is watched: the first scan is over.
    for (int i = 0; InotifyWatches(pid) < folders + 1; ++i) {
        int status = 0;
        if (i == 6000 || ::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "the program did not start watching the tree\n");
            std::exit(1);
        }
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(1s);

    std::atomic<bool> stop{false};
    double find = 0;
    const double start = ProcessCpuSeconds(pid);
    std::thread plain([&] { find = FindEvery3s(tree, stop); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double ours = ProcessCpuSeconds(pid) - start;
    stop = true;
    plain.join();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return {ours, find};
}

void Window(const std::string& root, const std::string& program, const std::string& platform,
            int files, int folders, int seconds, unsigned short port) {
    const std::string tree = root + "/window";
    ::mkdir(tree.c_str(), 0755);
    std::printf("making %d files in %d folders...\n", files, folders);
    MakeTree(tree, files, folders);
    std::string path = tree;
    ReaddirWalk(path, ".pdf"); // warm
    // The tree's folders: the printer folders and their leaves.
    const int listed = folders + std::min(folders, 10);

    // An agent that is not there: the port held, nobody listening, so each scan probes it first.
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (held < 0 || ::bind(held, (sockaddr*)&address, sizeof address) != 0 ||
        ::getsockname(held, (sockaddr*)&address, &length) != 0)
        Die("port");

    const auto online = WindowBesideFind(root, program, platform, tree, listed, seconds, port);
    const auto offline =
        WindowBesideFind(root, program, platform, tree, listed, seconds, ntohs(address.sin_port));
    ::close(held);

    std::printf("\nthe window program (-platform %s) idle over %d s, %d files in %d folders, "
                "nothing to send, beside find every 3000 ms on the same tree\n",
                platform.c_str(), seconds, files, listed);
    std::printf("| | find every 3000 ms | the window program | ratio | goal |\n"
                "|---|---:|---:|---:|---|\n");
    for (const auto& [name, cpu] : {std::pair{"agent online", online},
                                    std::pair{"agent offline (probed every scan)", offline}})
        std::printf("| %s | %.0f ms (%.2f %%) | %.0f ms (%.2f %%) | %.2f | <= 0.67 |\n", name,
                    cpu.second * 1e3, 100 * cpu.second / seconds, cpu.first * 1e3,
                    100 * cpu.first / seconds, cpu.first / cpu.second);
    std::fflush(stdout);
}

// The plain way: inotify on the printer folder, each file sent as it is renamed in.
void PlainPickup(const std::string& folder, unsigned short port, std::atomic<bool>& stop) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
        Die("inotify");
    alignas(inotify_event) char buffer[4096];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            const std::string name = event->name;
            const std::string path = folder + "/" + name;
            const int file = ::open(path.c_str(), O_RDONLY);
            if (file < 0)
                continue;
            char content[4096];
            const ssize_t size = ::read(file, content, sizeof content);
            ::close(file);
            std::string message = "[FILE]\r\n" + name + "\r\n";
            for (int i = 7; i >= 0; --i)
                message += char((quint64(size) >> (8 * i)) & 0xFF);
            message.append(content, size_t(std::max<ssize_t>(size, 0)));
            message += "Balcao\r\n";
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            if (::connect(s, (sockaddr*)&address, sizeof address) == 0)
                (void)::send(s, message.data(), message.size(), MSG_NOSIGNAL);
            ::shutdown(s, SHUT_WR);
            ::close(s);
            ::unlink(path.c_str());
        }
    }
    ::close(fd);
}

void Pickup(const std::string& root, int drops, int files, int folders, TimingAgent& agent) {
    const unsigned short port = agent.port();
    // Both trees beside a small tree of other files, on the same file system as the drop folder.
    const std::string oursTree = root + "/ours", plainTree = root + "/plain", drop = root + "/drop";
    for (const std::string& dir : {oursTree, plainTree, drop})
        ::mkdir(dir.c_str(), 0755);
    for (const std::string& tree : {oursTree, plainTree}) {
        MakeTree(tree, files, folders);
        ::mkdir((tree + "/Balcao").c_str(), 0755);
    }
    auto monitor = StartMonitor(QString::fromStdString(oursTree), port);
    std::atomic<bool> stop{false};
    std::thread plain([&] { PlainPickup(plainTree + "/Balcao", port, stop); });
    std::this_thread::sleep_for(4s);

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 700);
    std::vector<double> oursMs, plainMs;
    for (int i = 0; i < drops; ++i) {
        for (const bool isOurs : {i % 2 == 0, i % 2 != 0}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const std::string name = (isOurs ? "o" : "p") + std::to_string(i) + ".pdf";
            const std::string staged = drop + "/" + name;
            const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const std::string content(1024, 'x');
            if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()))
                Die("write");
            ::close(fd);
            const std::string target = (isOurs ? oursTree : plainTree) + "/Balcao/" + name;
            const Clock::time_point start = Clock::now();
            if (::rename(staged.c_str(), target.c_str()) != 0)
                Die("rename");
            const double ms =
                std::chrono::duration<double, std::milli>(agent.ArrivalOf(name) - start).count();
            (isOurs ? oursMs : plainMs).push_back(ms);
        }
    }
    stop = true;
    plain.join();
    monitor.reset();

    std::printf("\npickup: %d files of 1 KiB renamed one by one into a printer folder of a tree of "
                "%d other files in %d folders, at varied moments (0-700 ms apart)\n",
                drops, files, folders);
    std::printf("| to the last byte at the agent | median | 90th percentile | max | goal |\n"
                "|---|---:|---:|---:|---|\n");
    std::printf("| plain inotify loop | %.1f ms | %.1f ms | %.1f ms | |\n", Median(plainMs),
                Percentile(plainMs, 0.9), *std::max_element(plainMs.begin(), plainMs.end()));
    std::printf("| the monitor | %.1f ms | %.1f ms | %.1f ms | median < 100 ms |\n", Median(oursMs),
                Percentile(oursMs, 0.9), *std::max_element(oursMs.begin(), oursMs.end()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = Option(args, "--files", 100000);
    const int folders = std::max(1, Option(args, "--folders", 1000));
    const int seconds = std::max(1, Option(args, "--seconds", 30));
    const int drops = std::max(1, Option(args, "--drops", 50));
    const int pickupFiles = Option(args, "--pickup-files", 100);
    const int pickupFolders = std::max(1, Option(args, "--pickup-folders", 10));
    const QString where = TextOption(args, "--dir");
#ifdef ZORVO_PROGRAM
    const QString built = QStringLiteral(ZORVO_PROGRAM);
#else
    const QString built;
#endif
    const std::string program = NativePath(TextOption(args, "--program", built)).toStdString();
    const std::string platform =
        TextOption(args, "--platform", QStringLiteral("offscreen")).toStdString();
    const QStringList cases = Cases(args);
    const bool all = cases.isEmpty();
    const bool idle = all || cases.contains(QStringLiteral("idle"));
    const bool pickup = all || cases.contains(QStringLiteral("pickup"));
    const bool window = all || cases.contains(QStringLiteral("window"));
    QTemporaryDir scratch(where.isEmpty() ? QDir::tempPath() + "/watch_bench-XXXXXX"
                                          : where + "/watch_bench-XXXXXX");
    if (!scratch.isValid())
        Die("scratch folder");
    const std::string root = NativePath(scratch.path()).toStdString();
    TimingAgent agent;
    if (pickup)
        Pickup(root, drops, pickupFiles, pickupFolders, agent);
    if (idle)
        Idle(root, files, folders, seconds, agent.port());
    if (window)
        Window(root, program, platform, files, folders, seconds, agent.port());
    return 0;
}
#endif
