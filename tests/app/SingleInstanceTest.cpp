#include "app/USingleInstance.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <functional>

#ifdef Q_OS_UNIX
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
    void ExpectSecondStartActivatesFirst(TSingleInstance& first) {
        int activations = 0;
        QObject::connect(&first, &TSingleInstance::activationRequested, [&] { ++activations; });
        TSingleInstance second(settings, folder);
        EXPECT_FALSE(second.Claim());
        EXPECT_TRUE(ProcessEventsUntil([&] { return activations == 1; }));
    }
};

TEST_F(SingleInstance, SecondStartWithTheSameSettingsBringsTheFirstForward) {
    TSingleInstance first(settings, folder);
    ASSERT_TRUE(first.Claim());
    ExpectSecondStartActivatesFirst(first);
    // A relative spelling of the same file is the same program.
    TSingleInstance viaDots(dir.filePath(QStringLiteral("run/../ZorvoClient.json")), folder);
    EXPECT_EQ(viaDots.key(), first.key());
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
    const QString key = TSingleInstance(settings, folder).key();
    // A socket file left behind by a program that died.
    {
        asio::io_context io;
        asio::local::stream_protocol::acceptor acceptor(
            io, asio::local::stream_protocol::endpoint(
                    dir.filePath(QStringLiteral("run/%1.socket").arg(key)).toStdString()));
    }
    // A lock taken by a process that ended without letting go.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QLockFile lock(dir.filePath(QStringLiteral("run/%1.lock").arg(key)));
        _exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(dir.filePath(QStringLiteral("run/%1.lock").arg(key))));

    TSingleInstance restarted(settings, folder);
    ASSERT_TRUE(restarted.Claim());
    ExpectSecondStartActivatesFirst(restarted);
}
#endif

} // namespace
