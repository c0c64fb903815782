// A job that the agent breaks is a state, never a loop: it is held with growing waits while the
// other files go, an agent that breaks every job is an outage that only a job going through
// ends, and both survive a restart.
#include "monitor/UFolderMonitor.h"
#include "monitor/UFolderScan.h"
#include "monitor/UHeldJobs.h"
#include "tests/monitor/TickSettings.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct Journal : IMonitorReporter {
    QStringList events;
    void DoLog(const QString& text) override { events.append(QStringLiteral("log ") + text); }
    void ShowSendError(const QString& text) override {
        events.append(QStringLiteral("box ") + text);
    }
    void ServerStateChanged(bool online) override {
        events.append(online ? QStringLiteral("state online") : QStringLiteral("state offline"));
    }
    QStringList matching(const QString& prefix) const {
        QStringList found;
        for (const QString& e : events)
            if (e.startsWith(prefix))
                found.append(e.mid(prefix.size()));
        return found;
    }
};

// Connections per file name, as the agent saw them.
QMap<QString, int> ConnectionsPerName(const std::vector<RecordingAgent::Connection>& connections) {
    QMap<QString, int> count;
    for (const auto& connection : connections) {
        const qsizetype nameEnd = connection.head.indexOf("\r\n", 8);
        ++count[QString::fromLatin1(connection.head.mid(8, nameEnd - 8))];
    }
    return count;
}

// A clock the test moves.
struct FakeClock {
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);
    THeldJobs::Clock clock() {
        return [this] { return now; };
    }
};

TEST(HeldJobs, EachHoldWaitsTwiceAsLongUpToTheCap) {
    const TBackoff backoff;
    const struct {
        int holds;
        int seconds;
    } cases[] = {{1, 30}, {2, 60}, {3, 120}, {4, 240}, {5, 480}, {6, 600}, {7, 600}, {60, 600}};
    for (const auto& c : cases)
        EXPECT_EQ(backoff.After(c.holds).count(), c.seconds) << c.holds;
}

TEST(HeldJobs, AHeldJobWaitsUntilItsTimeAndAnotherVersionStartsAfresh) {
    FakeClock time;
    THeldJobs held(time.clock());
    const TFileStamp stamp{100, 1};
    THeldJob& job = held.Failed(QStringLiteral("/t/P/a.pdf"), QStringLiteral("/t/P"), stamp,
                                QStringLiteral("Connection reset by peer"));
    held.Hold(job);
    EXPECT_TRUE(held.Waits(QStringLiteral("/t/P/a.pdf"), stamp));
    time.now = time.now.addSecs(29);
    EXPECT_TRUE(held.Waits(QStringLiteral("/t/P/a.pdf"), stamp));
    time.now = time.now.addSecs(1);
    EXPECT_FALSE(held.Waits(QStringLiteral("/t/P/a.pdf"), stamp)) << "its time has come";

    // Held again: twice as long.
    held.Hold(held.Failed(QStringLiteral("/t/P/a.pdf"), QStringLiteral("/t/P"), stamp, {}));
    EXPECT_EQ(held.Find(QStringLiteral("/t/P/a.pdf"))->nextTry, time.now.addSecs(60));
    EXPECT_EQ(held.Find(QStringLiteral("/t/P/a.pdf"))->attempts, 2);

    // "Enviar agora".
    held.RetryNow();
    EXPECT_FALSE(held.Waits(QStringLiteral("/t/P/a.pdf"), stamp));
    held.Hold(held.Failed(QStringLiteral("/t/P/a.pdf"), QStringLiteral("/t/P"), stamp, {}));

    // A writer put another version in its place: a new job, sent at once.
    EXPECT_FALSE(held.Waits(QStringLiteral("/t/P/a.pdf"), TFileStamp{100, 2}));
    EXPECT_EQ(held.Find(QStringLiteral("/t/P/a.pdf")), nullptr);
}

TEST(HeldJobs, TheStateSurvivesARestartAndADamagedStoreIsNoObstacle) {
    TempDir dir;
    const QString store = dir.filePath(QStringLiteral("ZorvoClient.held.json"));
    FakeClock time;
    const TFileStamp stamp{7, 9};
    {
        THeldJobs held(time.clock());
        held.SetStore(store);
        THeldJob& job = held.Failed(QStringLiteral("/t/P/ã b.pdf"), QStringLiteral("/t/P"), stamp,
                                    QStringLiteral("reset"));
        held.Hold(job);
        held.UseAgent(QStringLiteral("10.0.0.5:9100"));
        held.TrialFailed();
        held.Save();
    }
    time.now = time.now.addSecs(20);
    THeldJobs again(time.clock());
    again.SetStore(store);
    const THeldJob* job = again.Find(QStringLiteral("/t/P/ã b.pdf"));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->attempts, 1);
    EXPECT_EQ(job->reason, QStringLiteral("reset"));
    EXPECT_TRUE(again.Waits(QStringLiteral("/t/P/ã b.pdf"), stamp)) << "10 s of its wait are left";
    EXPECT_TRUE(again.Breaker().open);
    EXPECT_FALSE(again.TrialDue());
    again.UseAgent(QStringLiteral("10.0.0.5:9100"));
    EXPECT_TRUE(again.Breaker().open) << "the same agent";
    time.now = time.now.addSecs(10);
    EXPECT_TRUE(again.TrialDue());
    EXPECT_FALSE(again.Waits(QStringLiteral("/t/P/ã b.pdf"), stamp));

    // A clock set back by a day does not hold a job for a day.
    {
        THeldJobs held(time.clock());
        held.SetStore(store);
        held.Hold(held.Failed(QStringLiteral("/t/P/x.pdf"), QStringLiteral("/t/P"), stamp, {}));
        held.Save();
    }
    time.now = time.now.addDays(-1);
    THeldJobs back(time.clock());
    back.SetStore(store);
    EXPECT_LE(back.Find(QStringLiteral("/t/P/x.pdf"))->nextTry, time.now.addSecs(600));

    // A damaged store reads as empty and is replaced whole at the next change.
    for (const QByteArray& damaged :
         {QByteArray("{\"version\":1,\"jobs\":[{\"fi"), QByteArray("[]"), QByteArray("\xff\xfe")}) {
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        THeldJobs read(time.clock());
        read.SetStore(store);
        EXPECT_TRUE(read.Snapshot().isEmpty());
        read.Hold(read.Failed(QStringLiteral("/t/y.pdf"), QStringLiteral("/t"), stamp, {}));
        read.Save();
        THeldJobs reread(time.clock());
        reread.SetStore(store);
        EXPECT_EQ(reread.Snapshot().size(), 1);
    }
}

class BadJobAmongGood : public ::testing::Test {
protected:
    TempDir dir;
    Journal journal;

    void Write(int count) {
        // The bad job is the oldest of its folder, so it is first in line.
        dir.write(QStringLiteral("A/ruim.pdf"), QByteArray(500, 'x'));
        for (int i = 0; i < count; ++i)
            dir.write(QStringLiteral("%1/ok%2.pdf").arg(i % 2 ? "A" : "B").arg(i),
                      QByteArray(500, 'o'));
    }
};

TEST_F(BadJobAmongGood, TheBadJobIsHeldWhileTheOthersGoAndTheAgentStaysOnline) {
    Write(10);
    RecordingAgent::Options options;
    options.resetWhenHeadHolds = "ruim.pdf";
    RecordingAgent agent(options);
    TFolderMonitor monitor(journal);
    monitor.SetHeldStore(dir.filePath(QStringLiteral("state.held.json")));
    const TTickSettings settings = Settings(dir.path(), QStringLiteral(".pdf"), agent.port());
    monitor.Tick(settings);

    EXPECT_TRUE(journal.matching(QStringLiteral("state ")).isEmpty()) << "no outage";
    EXPECT_TRUE(journal.matching(QStringLiteral("box ")).isEmpty());
    EXPECT_TRUE(journal.matching(QStringLiteral("log Serviço offline")).isEmpty());
    EXPECT_EQ(journal.matching(QStringLiteral("log Arquivo ok")).size(), 10);
    // One line for the first failure, one for the hold with its next try.
    const QStringList failed = journal.matching(QStringLiteral("log Falha ao enviar"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].startsWith(QStringLiteral(" o arquivo ruim.pdf para 127.0.0.1:")));
    const QStringList heldLines = journal.matching(QStringLiteral("log Arquivo ruim.pdf retido"));
    ASSERT_EQ(heldLines.size(), 1) << journal.events.join(u'\n').toStdString();
    EXPECT_TRUE(heldLines[0].contains(QStringLiteral(" após 3 tentativas; nova tentativa às ")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("A/ruim.pdf")))) << "kept";

    // The queue names it, with its attempts and next try.
    const TQueueSnapshot& queue = monitor.Queue();
    ASSERT_EQ(queue.held.size(), 1);
    EXPECT_EQ(QDir::fromNativeSeparators(queue.held[0].filePath),
              dir.filePath(QStringLiteral("A/ruim.pdf")));
    EXPECT_EQ(queue.held[0].printer, QStringLiteral("A"));
    EXPECT_EQ(queue.held[0].attempts, 3);
    EXPECT_TRUE(queue.held[0].nextTry.isValid());
    EXPECT_GE(QDateTime::currentDateTime().secsTo(queue.held[0].nextTry), 25);
    EXPECT_EQ(queue.Held(), 1);

    // Later ticks, before its time, leave it alone and say nothing.
    const qsizetype linesBefore = journal.events.size();
    for (int i = 0; i < 5; ++i)
        monitor.Tick(settings);
    EXPECT_EQ(journal.events.size(), linesBefore) << journal.events.join(u'\n').toStdString();
    EXPECT_EQ(ConnectionsPerName(agent.connections()).value(QStringLiteral("ruim.pdf")), 3);

    // A restart goes on where it was: still held, no attempt.
    {
        Journal other;
        TFolderMonitor restarted(other);
        restarted.SetHeldStore(dir.filePath(QStringLiteral("state.held.json")));
        restarted.Tick(settings);
        EXPECT_EQ(restarted.Queue().held.size(), 1);
        EXPECT_TRUE(other.events.isEmpty()) << other.events.join(u'\n').toStdString();
    }
    EXPECT_EQ(ConnectionsPerName(agent.connections()).value(QStringLiteral("ruim.pdf")), 3);

    // "Enviar agora": one attempt, silent, and held again for twice as long.
    monitor.RetryHeldNow();
    monitor.Tick(settings);
    agent.waitForConnections(14);
    EXPECT_EQ(ConnectionsPerName(agent.connections()).value(QStringLiteral("ruim.pdf")), 4);
    EXPECT_EQ(journal.events.size(), linesBefore);
    ASSERT_EQ(monitor.Queue().held.size(), 1);
    EXPECT_EQ(monitor.Queue().held[0].attempts, 4);
    EXPECT_GE(QDateTime::currentDateTime().secsTo(monitor.Queue().held[0].nextTry), 55);

    // A new version from its writer is a new job: sent at once.
    dir.write(QStringLiteral("A/ruim.pdf"), QByteArray(600, 'y'));
    monitor.Tick(settings);
    EXPECT_EQ(ConnectionsPerName(agent.connections()).value(QStringLiteral("ruim.pdf")), 7);
}

TEST_F(BadJobAmongGood, AStoreThatCannotBeWrittenIsSaidOnceAndTheJobStillWaits) {
    Write(2);
    RecordingAgent::Options options;
    options.resetWhenHeadHolds = "ruim.pdf";
    RecordingAgent agent(options);
    TFolderMonitor monitor(journal);
    // Its folder is a file.
    dir.write(QStringLiteral("arquivo"), "x");
    monitor.SetHeldStore(dir.filePath(QStringLiteral("arquivo/state.held.json")));
    const TTickSettings settings = Settings(dir.path(), QStringLiteral(".pdf"), agent.port());
    monitor.Tick(settings);
    monitor.RetryHeldNow();
    monitor.Tick(settings);
    const QStringList said = journal.matching(QStringLiteral("log Não foi possível gravar"));
    ASSERT_EQ(said.size(), 1) << journal.events.join(u'\n').toStdString();
    EXPECT_TRUE(said[0].startsWith(QStringLiteral(" os arquivos retidos em ") +
                                   dir.filePath(QStringLiteral("arquivo/state.held.json"))));
    ASSERT_EQ(monitor.Queue().held.size(), 1);
    EXPECT_EQ(monitor.Queue().held[0].attempts, 4) << "kept in memory";
}

TEST(AgentBreaker, AnAgentThatBreaksEveryJobIsOneOutageAndOnlyAJobThatGoesThroughEndsIt) {
    TempDir dir;
    for (int i = 0; i < 12; ++i)
        dir.write(QStringLiteral("P%1/f%2.pdf").arg(i % 3).arg(i), QByteArray(800, 'z'));
    RecordingAgent::Options options;
    options.resetAfterBytes = 1;
    auto breaking = std::make_unique<RecordingAgent>(options);
    const unsigned short port = breaking->port();
    Journal journal;
    TFolderMonitor monitor(journal);
    TTickSettings settings = Settings(dir.path(), QStringLiteral(".pdf"), port);
    monitor.Tick(settings);

    EXPECT_EQ(journal.matching(QStringLiteral("state ")), QStringList{"offline"});
    EXPECT_EQ(journal.matching(QStringLiteral("box ")).size(), 1);
    const QStringList offline = journal.matching(QStringLiteral("log Serviço offline"));
    ASSERT_EQ(offline.size(), 1);
    EXPECT_TRUE(offline[0].contains(QStringLiteral("interrompe todos os envios")));
    // A few jobs, each a few attempts: not a connection per file, let alone a loop.
    const std::size_t firstTick = breaking->connections().size();
    EXPECT_GE(firstTick, std::size_t(THeldJobs::kBrokenJobsForOutage * TDeliveryRun::kAttempts));
    EXPECT_LE(firstTick, std::size_t(3 * TFolderMonitor::kDeliveriesInFlight));

    // While it is out, ticks neither probe nor send, whatever the worker last thought.
    settings.serverOK = false;
    for (int i = 0; i < 5; ++i)
        monitor.Tick(settings);
    EXPECT_EQ(breaking->connections().size(), firstTick);
    EXPECT_EQ(journal.matching(QStringLiteral("log Serviço offline")).size(), 1);

    // Its trial: one job alone, and another outage line only never.
    monitor.RetryHeldNow();
    monitor.Tick(settings);
    breaking->waitForConnections(firstTick + 1);
    EXPECT_EQ(breaking->connections().size(), firstTick + 1);
    EXPECT_EQ(journal.matching(QStringLiteral("box ")).size(), 1);
    EXPECT_EQ(journal.matching(QStringLiteral("state ")), QStringList{"offline"});

    // An agent that takes jobs again in its place: a probe alone would not do, the trial does,
    // and then everything goes, the held jobs too.
    breaking.reset();
    RecordingAgent::Options fine;
    fine.port = port;
    RecordingAgent agent(fine);
    monitor.RetryHeldNow();
    monitor.Tick(settings);
    EXPECT_EQ(journal.matching(QStringLiteral("state ")), (QStringList{"offline", "online"}));
    EXPECT_EQ(journal.matching(QStringLiteral("log Serviço online")).size(), 1);
    EXPECT_EQ(agent.waitForConnections(12).size(), 12u);
    EXPECT_TRUE(monitor.Queue().held.isEmpty());
    QList<TFoundFile> left;
    SearchFilesInMonitoredFolder(dir.path(), {QStringLiteral(".pdf")}, left);
    EXPECT_TRUE(left.isEmpty());
}

} // namespace
