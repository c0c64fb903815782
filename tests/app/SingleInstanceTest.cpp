#include "app/USingleInstance.h"
#include "app/UStatus.h"
#include "tests/support/TempDir.h"
#ifdef Q_OS_WIN
#include "tests/support/Wine.h"
#endif

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <atomic>
#include <functional>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <QDateTime>
#include <QJsonDocument>

#include <cstring>
#include <optional>

#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#endif

namespace {

bool ProcessEventsUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QDeadlineTimer deadline(limitMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class SingleInstance : public testing::Test {
protected:
    TempDir dir;
    QString settings = dir.filePath(QStringLiteral("ZorvoClient.json"));
    QString folder = dir.filePath(QStringLiteral("run"));

    // Private to the user, as a runtime folder must be.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // The second start for the same settings is refused and the first one asked to come forward.
    // The second start runs on a thread of its own while the first one's loop runs, as another
    // process would: a Windows pipe takes the request only as the first one reads it.
    void ExpectSecondStartActivatesFirst(TSingleInstance& first) {
        int activations = 0;
        QObject::connect(&first, &TSingleInstance::activationRequested, [&] { ++activations; });
        std::atomic<bool> claimed = true;
        std::atomic<bool> ended = false;
        std::thread secondStart([&] {
            TSingleInstance second(settings, folder);
            claimed = second.Claim();
            ended = true;
        });
        EXPECT_TRUE(ProcessEventsUntil([&] { return activations == 1 && ended; }));
        secondStart.join();
        EXPECT_FALSE(claimed);
        EXPECT_EQ(activations, 1);
    }
};

TEST_F(SingleInstance, SecondStartWithTheSameSettingsBringsTheFirstForward) {
    TSingleInstance first(settings, folder);
    ASSERT_TRUE(first.Claim());
    ExpectSecondStartActivatesFirst(first);
    // A relative spelling of the same file is the same program.
    TSingleInstance viaDots(dir.filePath(QStringLiteral("run/../ZorvoClient.json")), folder);
    EXPECT_EQ(viaDots.key(), first.key());
    EXPECT_EQ(first.lockFileName(), settings + QStringLiteral(".lock"));
#ifdef Q_OS_UNIX
    // A socket file in the user's own runtime folder.
    EXPECT_EQ(first.channelName(), QDir(folder).filePath(first.key() + QStringLiteral(".socket")));
    EXPECT_TRUE(QFileInfo(first.channelName()).exists());
#endif
}

// What a temporary-file cleaner, a service without USER or a stray rm does to a running program
// lets no second one in.
TEST_F(SingleInstance, GuardHoldsWhateverHappensAroundTheRunningProgram) {
    struct Case {
        const char* what;
        std::function<void(const TSingleInstance&)> disturb;
    };
    const Case cases[] = {
        {"runtime folder emptied",
         [&](const TSingleInstance&) {
             for (const QString& name :
                  QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
                 ASSERT_TRUE(QFile::remove(QDir(folder).filePath(name)));
             ASSERT_TRUE(QDir(folder).isEmpty());
         }},
        {"runtime folder removed",
         [&](const TSingleInstance&) { ASSERT_TRUE(QDir(folder).removeRecursively()); }},
        {"no USER", [](const TSingleInstance&) { qunsetenv("USER"); }},
        {"other USER", [](const TSingleInstance&) { qputenv("USER", "outro"); }},
#ifdef Q_OS_LINUX
        {"lock file removed",
         [](const TSingleInstance& first) { ASSERT_TRUE(QFile::remove(first.lockFileName())); }},
#endif
    };
    const QByteArray user = qgetenv("USER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSingleInstance first(settings, folder);
        ASSERT_TRUE(first.Claim());
        c.disturb(first);
#ifdef Q_OS_LINUX
        ExpectSecondStartActivatesFirst(first);
#else
        TSingleInstance second(settings, folder);
        EXPECT_FALSE(second.Claim());
#endif
        qputenv("USER", user);
    }
}

TEST_F(SingleInstance, OtherSettingsFilesRunSideBySide) {
    TSingleInstance first(settings, folder);
    TSingleInstance other(dir.filePath(QStringLiteral("other/ZorvoClient.json")), folder);
    EXPECT_TRUE(first.Claim());
    EXPECT_TRUE(other.Claim());
    EXPECT_NE(first.key(), other.key());
}

TEST_F(SingleInstance, EndedProgramFreesTheSettingsForTheNextStart) {
    {
        TSingleInstance first(settings, folder);
        ASSERT_TRUE(first.Claim());
    }
    TSingleInstance next(settings, folder);
    EXPECT_TRUE(next.Claim());
}

#ifdef Q_OS_UNIX
TEST_F(SingleInstance, CrashedProgramLeavesNothingThatBlocksTheNextStart) {
    const TSingleInstance probe(settings, folder);
    // A socket file left behind by a program that died, where socket names are files.
    {
        asio::io_context io;
        asio::local::stream_protocol::acceptor acceptor(
            io, asio::local::stream_protocol::endpoint(
                    dir.filePath(QStringLiteral("run/%1.socket").arg(probe.key())).toStdString()));
    }
    // A lock taken by a process that ended without letting go.
    const QByteArray lockFile = QFile::encodeName(probe.lockFileName());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT, 0600);
        _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(probe.lockFileName()));

    TSingleInstance restarted(settings, folder);
    ASSERT_TRUE(restarted.Claim());
    ExpectSecondStartActivatesFirst(restarted);
}
#endif

} // namespace

namespace {

// A status request gets the queue last set, as often as asked and beside a request to come
// forward; one that the program does not answer in time (its loop busy here) leaves the queue
// unknown, and where nothing serves the settings, nothing is served.
TEST_F(SingleInstance, StatusRequestGetsTheQueueLastSetWithoutWaitingForTheProgram) {
    TSingleInstance first(settings, folder);
    ASSERT_TRUE(first.Claim());
    TQueueSnapshot queue;
    queue.monitoredFolder = dir.filePath(QStringLiteral("fila"));
    queue.folderFound = true;
    TQueueRow row;
    row.folderPath = queue.monitoredFolder + QStringLiteral("/Balcao");
    row.printer = QStringLiteral("Balcao");
    row.waiting = 7;
    queue.rows << row;
    first.SetQueue(queue);

    const auto ask = [&] {
        TSingleInstance::TStatusAnswer answer;
        std::atomic<bool> ended = false;
        std::thread asking([&] {
            answer = TSingleInstance(settings, folder).AskStatus();
            ended = true;
        });
        EXPECT_TRUE(ProcessEventsUntil([&] { return ended.load(); }));
        asking.join();
        return answer;
    };
    for (int i = 0; i < 2; ++i) {
        const TSingleInstance::TStatusAnswer answer = ask();
        EXPECT_TRUE(answer.served);
        ASSERT_TRUE(answer.queue);
        EXPECT_EQ(*answer.queue, queue);
    }
    ExpectSecondStartActivatesFirst(first);

    // A peer that never ends its request is dropped rather than buffered without end.
    std::atomic<bool> dropped = false;
    std::atomic<bool> ended = false;
    std::thread flooding([&] {
        QLocalSocket socket;
        socket.connectToServer(first.channelName());
        if (socket.waitForConnected(2000)) {
            socket.write(QByteArray(4096, 'x'));
            socket.waitForBytesWritten(2000);
            dropped = socket.state() == QLocalSocket::UnconnectedState ||
                      socket.waitForDisconnected(3000);
        }
        ended = true;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return ended.load(); }));
    flooding.join();
    EXPECT_TRUE(dropped);

    // Asked from the program's own thread: its loop cannot answer.
    const TSingleInstance::TStatusAnswer unanswered =
        TSingleInstance(settings, folder).AskStatus(std::chrono::milliseconds(300));
    EXPECT_TRUE(unanswered.served);
    EXPECT_FALSE(unanswered.queue);

    const TSingleInstance::TStatusAnswer elsewhere =
        TSingleInstance(dir.filePath(QStringLiteral("outra.json")), folder)
            .AskStatus(std::chrono::milliseconds(300));
    EXPECT_FALSE(elsewhere.served);
    EXPECT_FALSE(elsewhere.queue);
}

} // namespace

namespace {

// ZorvoClient --status as run beside the program, answered by its loop here.
TProgramStatus StatusOf(const QString& settings, StatusFormat format) {
    TProgramStatus status;
    std::atomic<bool> ended = false;
    std::thread asking([&] {
        status = ProgramStatus(settings, std::chrono::milliseconds(300), format);
        ended = true;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return ended.load(); }, 20000));
    asking.join();
    return status;
}

// Printer folders named with escape sequences and line breaks reach the terminal escaped, as ls
// shows them; the JSON form carries them whole, escaped by JSON itself.
TEST_F(SingleInstance, StatusShowsPrinterNamesWithTheirControlCharactersEscaped) {
    // In the system's folder, where ZorvoClient --status looks.
    TSingleInstance first(settings);
    ASSERT_TRUE(first.Claim());
    const QString red = QStringLiteral("esc\x1b[31mvermelho\x1b[0m");
    const QString broken = QStringLiteral("linha\r\nquebrada\x9b");
    TQueueSnapshot queue;
    queue.monitoredFolder = dir.filePath(QStringLiteral("fila"));
    queue.folderFound = true;
    queue.updated = QDateTime::currentDateTime();
    for (const QString& printer : {red, broken}) {
        TQueueRow row;
        row.folderPath = queue.monitoredFolder + u'/' + printer;
        row.printer = printer;
        row.waiting = 1;
        queue.rows << row;
    }
    first.SetQueue(queue);

    const TProgramStatus text = StatusOf(settings, StatusFormat::Text);
    EXPECT_TRUE(text.text.contains(
        QStringLiteral("\n  esc\\033[31mvermelho\\033[0m: 1 na fila, 0 enviando\n")))
        << text.text.toStdString();
    EXPECT_TRUE(text.text.contains(
        QStringLiteral("\n  linha\\r\\nquebrada\\302\\233: 1 na fila, 0 enviando\n")))
        << text.text.toStdString();
    for (const QChar control : {QChar(0x1b), QChar(u'\r'), QChar(0x9b)})
        EXPECT_FALSE(text.text.contains(control));

    const TProgramStatus json = StatusOf(settings, StatusFormat::Json);
    const QJsonArray printers =
        QJsonDocument::fromJson(json.text.toUtf8()).object().value("printers").toArray();
    QStringList names;
    for (const QJsonValue& printer : printers)
        names << printer.toObject().value("printer").toString();
    EXPECT_TRUE(names.contains(red) && names.contains(broken));
}

} // namespace

#ifdef Q_OS_WIN
namespace {

// A pipe of the program's name that another account made first (here one that admits only the
// system account) is neither shared nor believed, and keeps no start from running.
TEST_F(SingleInstance, PipeMadeFirstForAnotherAccountStopsNoStart) {
    ZORVO_SKIP_UNDER_WINE("FILE_FLAG_FIRST_PIPE_INSTANCE (a name in use is made anew)");
    const TSingleInstance probe(settings, folder);
    TLocalListener squatter;
    ASSERT_EQ(squatter.Listen(probe.channelName(), TLocalAccess{{QStringLiteral("S-1-5-18")}}),
              TLocalListener::TResult::Listening);
    TSingleInstance owner(settings, folder);
    EXPECT_TRUE(owner.Claim());
    EXPECT_TRUE(owner.unreachableLine().contains(QStringLiteral("outro usuário")))
        << owner.unreachableLine().toStdString();
    const TSingleInstance::TStatusAnswer status =
        TSingleInstance(settings, folder).AskStatus(std::chrono::milliseconds(500));
    EXPECT_FALSE(status.served);
    EXPECT_FALSE(status.unreachable.isEmpty());
}

} // namespace
#endif

#ifdef Q_OS_LINUX
namespace {

constexpr uid_t kNobody = 65534;
const QByteArray kActivateRequest = "activate\n";
const QByteArray kStatusRequest = "status\n";

// In a forked child: becomes another user (nobody) that may still pass through the owner's
// private folders, as a squatter reaches a name that nothing locks away. Only system calls.
bool BecomeStranger() {
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].effective = data[0].permitted = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    return ::syscall(SYS_capset, &header, data) == 0 && ::getuid() == kNobody;
}

bool SocketAddress(const QByteArray& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// A child process of another user; it ends when this object goes, or by itself after 60 s.
class Stranger {
public:
    // body runs as the stranger and returns the child's exit code; ready() tells whether the
    // child became the stranger, once it has written one byte to ready (in the child).
    explicit Stranger(const std::function<int(int ready)>& body) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            ::alarm(60);
            if (!BecomeStranger()) {
                const char no = 'n';
                [[maybe_unused]] const auto written = ::write(fds[1], &no, 1);
                _exit(100);
            }
            _exit(body(fds[1]));
        }
        ::close(fds[1]);
        pollfd wait{fds[0], POLLIN, 0};
        char byte = 0;
        m_ready = ::poll(&wait, 1, 10000) == 1 && ::read(fds[0], &byte, 1) == 1 && byte == 'y';
        ::close(fds[0]);
    }
    ~Stranger() {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    bool ready() const { return m_ready; }
    // The child's exit code once it has ended, waiting at most a bounded time for it.
    std::optional<int> ExitCode() {
        if (!ProcessEventsUntil(
                [this] {
                    int status = 0;
                    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                        m_ended = true;
                        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                    }
                    return m_ended;
                },
                30000))
            return std::nullopt;
        return m_code;
    }

    static void Ready(int fd) {
        const char yes = 'y';
        [[maybe_unused]] const auto written = ::write(fd, &yes, 1);
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
    bool m_ended = false;
    int m_code = -1;
};

// Another user that took the channel's name first and answers every request with answer.
int Squat(const QByteArray& path, const QByteArray& answer, int ready) {
    sockaddr_un address;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (!SocketAddress(path, address) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0)
        return 1;
    Stranger::Ready(ready);
    for (;;) {
        const int peer = ::accept(fd, nullptr, nullptr);
        if (peer < 0)
            continue;
        const timeval limit{2, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char request[64];
        if (::recv(peer, request, sizeof request, 0) > 0)
            ::send(peer, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        ::close(peer);
    }
}

// What another user's request on the channel gets: 0 when nothing comes back (the connection
// ends, or stays silent), 1 when something came back, 2 when it could not connect at all.
int Ask(const QByteArray& path, const QByteArray& request) {
    sockaddr_un address;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (!SocketAddress(path, address) ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 2;
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    // Long enough for a refusal to come on a loaded machine; an "activate" taken is seen by the
    // program's side.
    const timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char reply[256];
    const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
    ::close(fd);
    return got > 0 ? 1 : 0;
}

TQueueSnapshot FakeQueue() {
    TQueueSnapshot queue;
    queue.monitoredFolder = QStringLiteral("/falsa");
    queue.folderFound = true;
    queue.updated = QDateTime::currentDateTime();
    TQueueRow row;
    row.folderPath = QStringLiteral("/falsa/FAKE");
    row.printer = QStringLiteral("FAKE");
    row.waiting = 4242;
    queue.rows << row;
    return queue;
}

// Another user that got to the channel's name first is neither believed nor able to keep the
// owner's program from starting; the lock alone still lets one program run.
TEST_F(SingleInstance, SquatterOnTheNameIsNotBelievedAndStopsNoStart) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    const TSingleInstance probe(settings, folder);
    const QByteArray path = QFile::encodeName(probe.channelName());
    const QByteArray fake =
        QJsonDocument(QueueToJson(FakeQueue())).toJson(QJsonDocument::Compact) + '\n';
    Stranger squatter([&](int ready) { return Squat(path, fake, ready); });
    if (!squatter.ready())
        GTEST_SKIP() << "cannot become another user here";

    const TSingleInstance::TStatusAnswer status = TSingleInstance(settings, folder).AskStatus();
    EXPECT_FALSE(status.served);
    EXPECT_FALSE(status.queue);
    EXPECT_TRUE(status.unreachable.contains(QStringLiteral("outro usuário")))
        << status.unreachable.toStdString();
    EXPECT_FALSE(TSingleInstance(settings, folder).IsServed());

    TSingleInstance owner(settings, folder);
    EXPECT_TRUE(owner.Claim());
    EXPECT_TRUE(owner.unreachableLine().startsWith(QStringLiteral("Canal local indisponível (")))
        << owner.unreachableLine().toStdString();
    EXPECT_TRUE(owner.unreachableLine().contains(QStringLiteral("em uso por outro usuário")));
    // Not the owner's to remove, and still the one program for these settings.
    EXPECT_TRUE(QFileInfo(probe.channelName()).exists());
    TSingleInstance second(settings, folder);
    EXPECT_FALSE(second.Claim());
}

// ZorvoClient --status never shows a squatter's answer: it says it cannot tell, with exit 4.
TEST_F(SingleInstance, StatusSaysItCannotTellWhenAnotherUserAnswers) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    // In the system's folder, where ZorvoClient --status looks.
    const TSingleInstance probe(settings);
    ASSERT_EQ(PrivateFolderProblem(QFileInfo(probe.channelName()).path(), true), QString());
    const QByteArray path = QFile::encodeName(probe.channelName());
    const QByteArray fake =
        QJsonDocument(QueueToJson(FakeQueue())).toJson(QJsonDocument::Compact) + '\n';
    Stranger squatter([&](int ready) { return Squat(path, fake, ready); });
    if (!squatter.ready())
        GTEST_SKIP() << "cannot become another user here";

    const TProgramStatus text = StatusOf(settings, StatusFormat::Text);
    EXPECT_EQ(text.exitCode, kStatusUnknown);
    EXPECT_TRUE(text.text.contains(QStringLiteral(
        "\nPrograma: desconhecido (não foi possível consultar o programa em execução: ")))
        << text.text.toStdString();
    EXPECT_FALSE(text.text.contains(QStringLiteral("FAKE"))) << text.text.toStdString();
    const QJsonObject json =
        QJsonDocument::fromJson(StatusOf(settings, StatusFormat::Json).text.toUtf8()).object();
    EXPECT_TRUE(json.value("running").isNull());
    EXPECT_TRUE(json.value("printers").isNull());
    EXPECT_TRUE(json.value("programDetail").toString().contains(QStringLiteral("outro usuário")));
    ::unlink(path.constData());
}

// Requests from another user, "activate" included, get nothing: no window comes forward and
// no queue is told.
TEST_F(SingleInstance, RequestsFromAnotherUserAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    TSingleInstance first(settings, folder);
    ASSERT_TRUE(first.Claim());
    first.SetQueue(FakeQueue());
    int activations = 0;
    QObject::connect(&first, &TSingleInstance::activationRequested, [&] { ++activations; });
    const QByteArray path = QFile::encodeName(first.channelName());
    Stranger stranger([&](int ready) {
        Stranger::Ready(ready);
        return Ask(path, kActivateRequest) * 10 + Ask(path, kStatusRequest);
    });
    if (!stranger.ready())
        GTEST_SKIP() << "cannot become another user here";
    const std::optional<int> code = stranger.ExitCode();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << "activate: " << *code / 10 << ", status: " << *code % 10;
    EXPECT_EQ(activations, 0);
    // The same requests from the user are answered.
    ExpectSecondStartActivatesFirst(first);
}

// A runtime folder that is not the user's alone is not used: the program starts without its
// channel and says why, and --status says it cannot tell rather than "not running".
TEST_F(SingleInstance, RuntimeFolderNotTheUsersAloneIsNotUsed) {
    const QString good = dir.filePath(QStringLiteral("privada"));
    ASSERT_TRUE(QDir().mkdir(good));
    ASSERT_TRUE(
        QFile::setPermissions(good, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    struct Case {
        const char* what;
        std::function<bool(const QString&)> make;
        const char* reason;
        bool needsRoot = false;
    };
    const auto folderWithMode = [](mode_t mode) {
        return [mode](const QString& path) {
            return QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
        };
    };
    const Case cases[] = {
        {"open to others", folderWithMode(0755), "outros usuários têm acesso a ela (modo 0755)"},
        {"writable by all", folderWithMode(01777), "outros usuários têm acesso a ela (modo 1777)"},
        {"group may enter", folderWithMode(0710), "outros usuários têm acesso a ela (modo 0710)"},
        {"a link to a private folder", [&](const QString& path) { return QFile::link(good, path); },
         "não é uma pasta"},
        {"a file",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
         },
         "não é uma pasta"},
        {"another user's",
         [](const QString& path) {
             return QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0 &&
                    ::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
         },
         "pertence a outro usuário (uid 65534)", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        const QString runtime = dir.filePath(QStringLiteral("runtime-%1").arg(++index));
        ASSERT_TRUE(c.make(runtime));
        TSingleInstance owner(settings, runtime);
        EXPECT_TRUE(owner.Claim());
        EXPECT_TRUE(owner.unreachableLine().contains(QString::fromUtf8(c.reason)))
            << owner.unreachableLine().toStdString();
        EXPECT_FALSE(QFileInfo::exists(owner.channelName()));
        EXPECT_TRUE(QDir(good).isEmpty());

        const TSingleInstance::TStatusAnswer status =
            TSingleInstance(settings, runtime).AskStatus();
        EXPECT_FALSE(status.served);
        EXPECT_TRUE(status.unreachable.contains(QString::fromUtf8(c.reason)))
            << status.unreachable.toStdString();
    }
    // A missing folder is made, private; where it cannot be, the program still runs.
    const QString made = dir.filePath(QStringLiteral("nova"));
    {
        TSingleInstance owner(settings, made);
        EXPECT_TRUE(owner.Claim());
        EXPECT_TRUE(owner.unreachableLine().isEmpty()) << owner.unreachableLine().toStdString();
        EXPECT_EQ(QFileInfo(made).permissions() & 0x0077, QFileDevice::Permissions());
    }
    TSingleInstance orphan(settings, dir.filePath(QStringLiteral("sem/pai")));
    EXPECT_TRUE(orphan.Claim());
    EXPECT_TRUE(orphan.unreachableLine().contains(QStringLiteral("não pôde ser criada")));
}

} // namespace
#endif
