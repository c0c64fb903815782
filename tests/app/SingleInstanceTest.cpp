#include "app/USingleInstance.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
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

namespace {

bool ProcessEventsUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class SingleInstance : public testing::Test {
protected:
    TempDir dir;
    QString settings = dir.filePath(QStringLiteral("ZorvoClient.json"));
    QString folder = dir.filePath(QStringLiteral("run"));

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }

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
#ifdef Q_OS_LINUX
    // Nothing in the runtime folder: the socket's name is abstract.
    EXPECT_TRUE(QDir(folder).isEmpty());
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
             ASSERT_TRUE(QDir(folder).removeRecursively());
             ASSERT_TRUE(QDir().mkpath(folder));
         }},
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
        if (LocalNamesAreAbstract())
            socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(
            LocalNamesEndWithOwner()
                ? first.key()
                : QDir(folder).filePath(first.key() + QStringLiteral(".socket")));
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
