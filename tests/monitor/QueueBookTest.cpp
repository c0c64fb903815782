#include "monitor/UFolderMonitor.h"
#include "monitor/UMonitorReporter.h"
#include "monitor/UQueueBook.h"
#include "tests/monitor/TickSettings.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

struct Reporter : IMonitorReporter {
    QStringList logs;
    QStringList errors;
    int queueChanges = 0;
    // Set once the monitor exists: each change's count is checked against the rows.
    const TFolderMonitor* monitor = nullptr;
    int miscounts = 0;
    void DoLog(const QString& text) override { logs.append(text); }
    void ShowSendError(const QString& text) override { errors.append(text); }
    void ServerStateChanged(bool) override {}
    void QueueChanged(int pending) override {
        ++queueChanges;
        if (monitor && monitor->Queue().Pending() != pending)
            ++miscounts;
    }
};

// An agent that answers probes and takes each file as told, on the tick's thread.
struct ScriptedClient : IDeliveryClient {
    std::function<TDeliveryOutcome(const QString& fileName)> send = [](const QString&) {
        return TDeliveryOutcome::Success();
    };
    TDeliveryOutcome Probe(const TAgentAddress&) override { return TDeliveryOutcome::Success(); }
    TDeliveryOutcome SendFile(const TAgentAddress&, const QString& fileName,
                              const QString&) override {
        return send(fileName);
    }
};

const TQueueRow* RowOf(const TQueueSnapshot& queue, const QString& folder) {
    for (const TQueueRow& row : queue.rows)
        if (QDir::cleanPath(row.folderPath) == QDir::cleanPath(folder))
            return &row;
    return nullptr;
}

// The counts of each folder, by its display name.
QMap<QString, QPair<int, int>> Counts(const TQueueSnapshot& queue) {
    QMap<QString, QPair<int, int>> counts;
    for (const TQueueRow& row : queue.rows)
        counts.insert(row.DisplayName(), {row.waiting, row.underway});
    return counts;
}

// Offline, the scan's files wait in the rows of their folders; once the agent answers they go,
// the rows stay with their last delivery; a folder that goes away leaves nothing waiting.
TEST(FolderMonitorQueue, CountsWhatWaitsPerPrinterFolderUntilTheAgentTakesIt) {
    TempDir dir;
    const QString root = dir.filePath(QStringLiteral("fila"));
    dir.write(QStringLiteral("fila/avulso.pdf"), "A");
    dir.write(QStringLiteral("fila/Balcao/b1.pdf"), "B1");
    dir.write(QStringLiteral("fila/Balcao/b2.pdf"), "B2");
    dir.write(QStringLiteral("fila/Balcao/nota.doc"), "not monitored");
    dir.write(QStringLiteral("fila/Cozinha/c.pdf"), "C");
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("fila/Vazia"))));
    const unsigned short port = ClosedPort();
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    reporter.monitor = &monitor;

    monitor.Tick(Settings(root, QStringLiteral(".pdf"), port, false));
    TQueueSnapshot queue = monitor.Queue();
    EXPECT_TRUE(queue.folderFound);
    EXPECT_FALSE(queue.agentOnline);
    EXPECT_TRUE(queue.updated.isValid());
    EXPECT_EQ(queue.monitoredFolder, root);
    const QMap<QString, QPair<int, int>> offline = {
        {QStringLiteral("(sem impressora)"), {1, 0}},
        {QStringLiteral("Balcao"), {2, 0}},
        {QStringLiteral("Cozinha"), {1, 0}},
    };
    EXPECT_EQ(Counts(queue), offline) << "a folder without work has no row";
    EXPECT_EQ(queue.Pending(), 4);
    ASSERT_NE(RowOf(queue, dir.filePath(QStringLiteral("fila/Balcao"))), nullptr);
    EXPECT_TRUE(RowOf(queue, root)->printer.isEmpty());
    EXPECT_GT(reporter.queueChanges, 0);

    RecordingAgent::Options options;
    options.port = port;
    RecordingAgent agent(options);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    monitor.Tick(Settings(root, QStringLiteral(".pdf"), port, false));
    ASSERT_EQ(agent.waitForConnections(5).size(), 5u) << "a probe and four files";
    queue = monitor.Queue();
    EXPECT_TRUE(queue.agentOnline);
    EXPECT_EQ(queue.Pending(), 0);
    ASSERT_EQ(queue.rows.size(), 3) << "rows stay once their files are gone";
    for (const TQueueRow& row : queue.rows) {
        SCOPED_TRACE(row.DisplayName().toStdString());
        EXPECT_GE(row.lastDelivery, before);
        EXPECT_FALSE(row.lastFailure.isValid());
    }

    dir.write(QStringLiteral("fila/Balcao/b3.pdf"), "B3");
    ASSERT_TRUE(QDir(root).rename(QStringLiteral("Balcao"), QStringLiteral("Balcao2")));
    ASSERT_TRUE(QDir(dir.path()).rename(QStringLiteral("fila"), QStringLiteral("fora")));
    monitor.Tick(Settings(root, QStringLiteral(".pdf"), port, true));
    queue = monitor.Queue();
    EXPECT_FALSE(queue.folderFound);
    EXPECT_EQ(queue.rows.size(), 3);
    EXPECT_EQ(queue.Pending(), 0);

    // Another monitored folder starts a queue of its own.
    monitor.Tick(
        Settings(dir.filePath(QStringLiteral("fora")), QStringLiteral(".pdf"), port, true));
    ASSERT_EQ(agent.waitForConnections(6).size(), 6u);
    queue = monitor.Queue();
    ASSERT_EQ(queue.rows.size(), 1);
    EXPECT_EQ(queue.rows[0].printer, QStringLiteral("Balcao2"));
    EXPECT_EQ(reporter.miscounts, 0);
}

// While a tick delivers, each file leaves the waiting count when it goes out and the queue when
// it is confirmed: what is pending falls file by file.
TEST(FolderMonitorQueue, WhatIsPendingFallsAsEachFileIsConfirmed) {
    TempDir dir;
    for (const char* name : {"Balcao/1.pdf", "Balcao/2.pdf", "Balcao/3.pdf"})
        dir.write(QString::fromLatin1(name), name);
    Reporter reporter;
    auto client = std::make_shared<ScriptedClient>();
    TFolderMonitor monitor(reporter, nullptr, client);
    reporter.monitor = &monitor;
    QList<QPair<int, int>> seen;
    client->send = [&](const QString&) {
        const TQueueRow* row = RowOf(monitor.Queue(), dir.filePath(QStringLiteral("Balcao")));
        seen.append(row ? qMakePair(row->waiting, row->underway) : qMakePair(-1, -1));
        return TDeliveryOutcome::Success();
    };
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), 9100, true));
    const QList<QPair<int, int>> expected = {{2, 1}, {1, 1}, {0, 1}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(monitor.Queue().Pending(), 0);
    EXPECT_EQ(reporter.miscounts, 0);
}

// A failure is kept with its row in the words of its log line; the file waits on.
TEST(FolderMonitorQueue, AFailureIsKeptWithItsFolderInTheLogLinesWords) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("Balcao/a.pdf"), "A");
    Reporter reporter;
    auto client = std::make_shared<ScriptedClient>();
    TFolderMonitor monitor(reporter, nullptr, client);
    reporter.monitor = &monitor;

    struct Case {
        const char* label;
        TDeliveryOutcome outcome;
        bool offline;
        // Where the failure is told: a box, or else the log's last line.
        bool box;
    };
    TDeliveryOutcome reset{TDeliveryOutcome::Kind::Reset, {}, QStringLiteral("Connection reset")};
    reset.connected = true;
    const Case cases[] = {
        {"refused",
         {TDeliveryOutcome::Kind::Refused, {}, QStringLiteral("Connection refused.")},
         true,
         false},
        // The job is held; the agent stays online.
        {"reset every time", reset, false, false},
        {"cut short", TDeliveryOutcome::Shrank(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        client->send = [&](const QString&) { return c.outcome; };
        reporter.logs.clear();
        reporter.errors.clear();
        // A held file waits for its turn otherwise.
        monitor.RetryHeldNow();
        monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), 9100, true));
        const TQueueSnapshot& queue = monitor.Queue();
        const TQueueRow* row = RowOf(queue, dir.filePath(QStringLiteral("Balcao")));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->waiting, 1);
        EXPECT_EQ(row->underway, 0);
        EXPECT_TRUE(row->lastFailure.isValid());
        EXPECT_FALSE(row->lastDelivery.isValid());
        EXPECT_EQ(queue.agentOnline, !c.offline);
        // The box's text where the failure lies with the file, otherwise the log's last line.
        const QString told =
            c.box ? reporter.errors.value(0) : reporter.logs.value(reporter.logs.size() - 1);
        EXPECT_FALSE(told.isEmpty());
        EXPECT_EQ(row->lastFailureReason, told);
        EXPECT_TRUE(QFile::exists(file));
    }
    EXPECT_EQ(reporter.miscounts, 0);
}

struct CountingReporter : IMonitorReporter {
    QList<int> pending;
    void DoLog(const QString&) override {}
    void ShowSendError(const QString&) override {}
    void ServerStateChanged(bool) override {}
    void QueueChanged(int count) override { pending.append(count); }
};

// The book on its own: a row per folder in the order they first had work, counts that never go
// below zero, and every change reported with what is pending.
TEST(QueueBook, CountsPerFolderAndReportsEveryChange) {
    CountingReporter reporter;
    TQueueBook book(reporter, PathStyle::Posix);
    book.StartFolder(QStringLiteral("/m"));
    const QList<TFoundFile> found = {
        {QStringLiteral("/m/B/1.pdf"), QStringLiteral("/m/B")},
        {QStringLiteral("/m/B/2.pdf"), QStringLiteral("/m/B")},
        {QStringLiteral("/m/kept.pdf"), QStringLiteral("/m")},
        {QStringLiteral("/m/a.pdf"), QStringLiteral("/m")},
    };
    book.Count(found, [](const QString& path) { return path.endsWith(u"kept.pdf"); });
    const TQueueSnapshot& queue = book.Snapshot();
    ASSERT_EQ(queue.rows.size(), 2);
    EXPECT_EQ(queue.rows[0].printer, QStringLiteral("B"));
    EXPECT_EQ(queue.rows[0].waiting, 2);
    EXPECT_TRUE(queue.rows[1].printer.isEmpty());
    EXPECT_EQ(queue.rows[1].waiting, 1) << "a file that waits not is left out";
    EXPECT_TRUE(queue.updated.isValid());

    const QString b = QStringLiteral("/m/B");
    book.Started(b);
    EXPECT_EQ(queue.rows[0].waiting, 1);
    EXPECT_EQ(queue.rows[0].underway, 1);
    book.Ended(b, true);
    EXPECT_EQ(queue.rows[0].waiting, 2);
    EXPECT_EQ(queue.rows[0].underway, 0);
    book.Ended(b, false);
    book.Unqueue(b);
    book.Unqueue(b);
    book.Unqueue(b);
    EXPECT_EQ(queue.rows[0].waiting, 0) << "never below zero";
    EXPECT_EQ(queue.rows[0].underway, 0);
    book.Requeue(QStringLiteral("/m/C"));
    ASSERT_EQ(queue.rows.size(), 3) << "a folder gets its row when it first has work";
    EXPECT_EQ(queue.rows[2].printer, QStringLiteral("C"));
    const QList<int> expected = {3, 3, 3, 3, 2, 1, 1, 2};
    EXPECT_EQ(reporter.pending, expected);
    EXPECT_EQ(queue.Pending(), 2);

    book.Delivered(b);
    book.Failed(b, QStringLiteral("Falha"));
    EXPECT_TRUE(queue.rows[0].lastDelivery.isValid());
    EXPECT_TRUE(queue.rows[0].lastFailure.isValid());
    EXPECT_EQ(queue.rows[0].lastFailureReason, QStringLiteral("Falha"));

    // The same folder keeps its rows; another starts afresh.
    book.StartFolder(QStringLiteral("/m"));
    EXPECT_EQ(queue.rows.size(), 3);
    book.StartFolder(QStringLiteral("/n"));
    EXPECT_TRUE(queue.rows.isEmpty());
    EXPECT_EQ(queue.monitoredFolder, QStringLiteral("/n"));
}

} // namespace
