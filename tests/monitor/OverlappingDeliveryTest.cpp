// A tick's deliveries overlap: each message goes out while the earlier ones await the agent's
// confirmation. What the monitor reports, removes and keeps must stay as if they went one by one.
#include "monitor/UFolderMonitor.h"
#include "monitor/UFolderScan.h"
#include "monitor/UZorvoDeliveryClient.h"
#include "tests/monitor/TickSettings.h"
#include "tests/support/HostileAgent.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWindow = TFolderMonitor::kDeliveriesInFlight;

QString SentLine(const QString& name, unsigned short port) {
    return QStringLiteral("Arquivo %1 enviado com sucesso para 127.0.0.1:%2").arg(name).arg(port);
}

// Everything that happens, in the order it happens: begins and finishes of deliveries, log
// lines, boxes, state changes and removals.
struct Journal {
    QStringList events;
    QStringList matching(const QString& prefix) const {
        QStringList found;
        for (const QString& e : events)
            if (e.startsWith(prefix))
                found.append(e.mid(prefix.size()));
        return found;
    }
};

struct JournalReporter : IMonitorReporter {
    Journal& journal;
    std::function<void(const QString&)> onLog;
    explicit JournalReporter(Journal& j) : journal(j) {}
    void DoLog(const QString& text) override {
        journal.events.append(QStringLiteral("log ") + text);
        if (onLog)
            onLog(text);
    }
    void ShowSendError(const QString& text) override {
        journal.events.append(QStringLiteral("box ") + text);
    }
    void ServerStateChanged(bool online) override {
        journal.events.append(online ? QStringLiteral("state online")
                                     : QStringLiteral("state offline"));
    }
};

struct JournalRemover : IFileRemover {
    Journal& journal;
    explicit JournalRemover(Journal& j) : journal(j) {}
    bool Remove(const QString& path) override {
        const bool removed = QFile::remove(path);
        if (removed)
            journal.events.append(QStringLiteral("remove ") + QFileInfo(path).fileName());
        return removed;
    }
};

const TDeliveryOutcome kReset{TDeliveryOutcome::Kind::Reset,
                              {},
                              QStringLiteral("Socket Error # 104\r\nConnection reset by peer.")};
const TDeliveryOutcome kRefusedError{TDeliveryOutcome::Kind::Refused,
                                     {},
                                     QStringLiteral("Socket Error # 111\r\nConnection refused.")};

// Deliveries that stay under way until the monitor finishes them. Outcomes are scripted by the
// place of the delivery among those begun (from 1), which is the scan order.
struct OverlapClient : IDeliveryClient {
    Journal& journal;
    // Places that fail as soon as they are begun, or when awaited, with their outcomes.
    QMap<int, TDeliveryOutcome> failAtBegin;
    QMap<int, TDeliveryOutcome> failAtFinish;
    // Places refused while other deliveries are under way, as an agent with a full queue does.
    std::set<int> refusedWhileBusy;
    // What a look at a delivery under way finds: the agent still reading, by default.
    TEndNews news = TEndNews::Open;
    int begun = 0;
    int underway = 0;
    int mostUnderway = 0;

    explicit OverlapClient(Journal& j) : journal(j) {}

    struct Pending : IPendingDelivery {
        OverlapClient& client;
        QString name;
        TDeliveryOutcome outcome;
        Pending(OverlapClient& c, QString n, TDeliveryOutcome o)
            : client(c), name(std::move(n)), outcome(std::move(o)) {}
        TDeliveryOutcome Finish() override {
            --client.underway;
            client.journal.events.append(QStringLiteral("finish ") + name);
            return outcome;
        }
        TEndNews LookAhead() override { return client.news; }
    };

    struct Batch : IDeliveryBatch {
        OverlapClient& client;
        explicit Batch(OverlapClient& c) : client(c) {}
        TDeliveryStart Begin(const QString& fileName, const QString&) override {
            const QString name = QFileInfo(fileName).fileName();
            client.journal.events.append(QStringLiteral("begin ") + name);
            // A file begun again (after a refusal) keeps its place.
            const int place = client.places.contains(name) ? client.places[name]
                                                           : (client.places[name] = ++client.begun);
            if (client.failAtBegin.contains(place))
                return {nullptr, client.failAtBegin[place]};
            if (client.refusedWhileBusy.count(place) && client.underway > 0)
                return {nullptr, kRefusedError};
            client.mostUnderway = std::max(client.mostUnderway, ++client.underway);
            return {std::make_unique<Pending>(client, name, client.failAtFinish.value(place)), {}};
        }
    };

    QMap<QString, int> places;

    TDeliveryOutcome Probe(const TAgentAddress&) override { return TDeliveryOutcome::Success(); }
    TDeliveryOutcome SendFile(const TAgentAddress&, const QString&, const QString&) override {
        ADD_FAILURE() << "deliveries go through the batch";
        return TDeliveryOutcome::Unconnected();
    }
    std::unique_ptr<IDeliveryBatch> NewBatch(const TAgentAddress&) override {
        return std::make_unique<Batch>(*this);
    }
};

// The files in the order a tick sends them.
QStringList ScanOrder(const QString& folder, const QString& extensions) {
    QList<TFoundFile> found;
    SearchFilesInMonitoredFolder(folder, GetExtensions(extensions), found);
    OrderForDelivery(found);
    QStringList names;
    for (const TFoundFile& f : found)
        names.append(QFileInfo(f.filePath).fileName());
    return names;
}

TEST(OverlappingDelivery, AtMostAWindowIsUnderwayAndEachFileIsReportedAndRemovedOnceConfirmed) {
    TempDir dir;
    for (int i = 0; i < 3 * kWindow + 1; ++i)
        dir.write(QStringLiteral("%1/f%2.pdf").arg(i % 2 ? "P1" : "P2").arg(i), "x");
    Journal journal;
    JournalReporter reporter(journal);
    auto client = std::make_shared<OverlapClient>(journal);
    TFolderMonitor monitor(reporter, std::make_unique<JournalRemover>(journal), client);
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), 9100));

    const QStringList order = ScanOrder(dir.path(), QStringLiteral(".pdf"));
    EXPECT_TRUE(order.isEmpty()) << "every file delivered";
    const QStringList begun = journal.matching(QStringLiteral("begin "));
    ASSERT_EQ(begun.size(), 3 * kWindow + 1);
    EXPECT_EQ(client->mostUnderway, kWindow) << "the window is used and never exceeded";
    EXPECT_EQ(journal.matching(QStringLiteral("finish ")), begun) << "confirmed in scan order";
    QStringList logged;
    for (const QString& name : begun)
        logged.append(SentLine(name, 9100));
    EXPECT_EQ(journal.matching(QStringLiteral("log ")), logged);
    EXPECT_EQ(journal.matching(QStringLiteral("remove ")), begun);
    // Each file is said and removed only after its confirmation.
    for (const QString& name : begun) {
        const qsizetype finished = journal.events.indexOf(QStringLiteral("finish ") + name);
        EXPECT_LT(finished, journal.events.indexOf(QStringLiteral("log ") + SentLine(name, 9100)));
        EXPECT_LT(finished, journal.events.indexOf(QStringLiteral("remove ") + name));
    }
    EXPECT_TRUE(journal.matching(QStringLiteral("box ")).isEmpty());
}

// The agent holds at most a window of unanswered messages; those it has answered, whose
// confirmations wait only for a quiet while after its close, may be many more, and a confirmation
// there for the taking is taken before the next message goes out. Confirmed in scan order alike.
TEST(OverlappingDelivery, OnlyUnansweredDeliveriesAreHeldToTheWindow) {
    constexpr int kAwaited = TFolderMonitor::kDeliveriesAwaited;
    const struct {
        TEndNews news;
        int mostUnderway;
    } cases[] = {
        {TEndNews::Open, kWindow}, {TEndNews::Ready, kWindow}, {TEndNews::Closing, kAwaited}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.news));
        TempDir dir;
        for (int i = 0; i < 2 * kAwaited + 1; ++i)
            dir.write(QStringLiteral("P%1/f%2.pdf").arg(i % 3).arg(i), "x");
        Journal journal;
        JournalReporter reporter(journal);
        auto client = std::make_shared<OverlapClient>(journal);
        client->news = c.news;
        TFolderMonitor monitor(reporter, std::make_unique<JournalRemover>(journal), client);
        monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), 9100));

        EXPECT_TRUE(ScanOrder(dir.path(), QStringLiteral(".pdf")).isEmpty());
        const QStringList begun = journal.matching(QStringLiteral("begin "));
        EXPECT_EQ(begun.size(), 2 * kAwaited + 1);
        EXPECT_EQ(client->mostUnderway, c.mostUnderway);
        EXPECT_EQ(journal.matching(QStringLiteral("finish ")), begun);
        EXPECT_EQ(journal.matching(QStringLiteral("remove ")), begun);
    }
}

// What a tick reports and keeps when a delivery among overlapping ones fails. `expected` lists,
// in order, "ok N" for a file logged as sent, "offline" for the outage line, "box N" for a box
// about file N alone; N is the place in scan order, from 1.
struct FailureCase {
    const char* label;
    std::function<void(OverlapClient&)> script;
    QStringList expected;
    // Files never begun: all from this place on (0: none).
    int firstUntried;
};

QStringList Places(std::initializer_list<const char*> head, int from, int to,
                   std::initializer_list<const char*> tail = {}) {
    QStringList list;
    for (const char* item : head)
        list.append(QString::fromLatin1(item));
    for (int i = from; i <= to; ++i)
        list.append(QStringLiteral("ok %1").arg(i));
    for (const char* item : tail)
        list.append(QString::fromLatin1(item));
    return list;
}

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class OverlappingFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(OverlappingFailure, ReportsInScanOrderAndKeepsExactlyWhatWasNotConfirmed) {
    const FailureCase& c = GetParam();
    constexpr int kFiles = 3 * kWindow;
    TempDir dir;
    for (int i = 0; i < kFiles; ++i)
        dir.write(QStringLiteral("f%1.pdf").arg(i, 2, 10, QChar(u'0')), "x");
    const QStringList order = ScanOrder(dir.path(), QStringLiteral(".pdf"));
    Journal journal;
    JournalReporter reporter(journal);
    auto client = std::make_shared<OverlapClient>(journal);
    c.script(*client);
    TFolderMonitor monitor(reporter, std::make_unique<JournalRemover>(journal), client);
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), 9100));

    // The journal in the terms of the table.
    QStringList seen;
    for (const QString& e : journal.events) {
        if (e.startsWith(QStringLiteral("log Serviço offline: ")))
            seen.append(QStringLiteral("offline"));
        else if (e.startsWith(QStringLiteral("log Arquivo ")))
            seen.append(QStringLiteral("ok %1").arg(order.indexOf(e.section(u' ', 2, 2)) + 1));
        else if (e.startsWith(QStringLiteral("box ")) &&
                 !journal.events.contains(QStringLiteral("state offline")))
            seen.append(QStringLiteral("box"));
    }
    EXPECT_EQ(seen, c.expected) << c.label;
    const bool outage = c.expected.contains(QStringLiteral("offline"));
    EXPECT_EQ(journal.matching(QStringLiteral("state ")),
              outage ? QStringList{QStringLiteral("offline")} : QStringList())
        << c.label;
    EXPECT_EQ(journal.matching(QStringLiteral("box ")).size(),
              outage ? 1 : c.expected.count(QStringLiteral("box")))
        << c.label;

    // Removed: exactly the files logged as sent.
    QStringList removed = journal.matching(QStringLiteral("remove "));
    QStringList logged;
    for (const QString& item : c.expected)
        if (item.startsWith(QStringLiteral("ok ")))
            logged.append(order.at(item.mid(3).toInt() - 1));
    removed.sort();
    logged.sort();
    EXPECT_EQ(removed, logged) << c.label;
    for (int place = 1; place <= kFiles; ++place)
        EXPECT_EQ(QFileInfo::exists(dir.filePath(order.at(place - 1))),
                  !logged.contains(order.at(place - 1)))
            << c.label << ", file " << place;
    if (c.firstUntried > 0) {
        // A file refused while others were under way is begun a second time.
        QStringList begun = journal.matching(QStringLiteral("begin "));
        begun.removeDuplicates();
        EXPECT_EQ(begun.size(), c.firstUntried - 1) << c.label;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlappingFailure,
    testing::Values(
        // The third is reset while awaited: those begun after it are still awaited and, once
        // confirmed, logged and removed; the rest wait for the next tick.
        FailureCase{"ResetWhileAwaited", [](OverlapClient& c) { c.failAtFinish[3] = kReset; },
                    Places({"ok 1", "ok 2", "offline"}, 4, 2 + kWindow), 3 + kWindow},
        // Later failures among those awaited say nothing more: one box per tick.
        FailureCase{
            "TwoResets",
            [](OverlapClient& c) {
                c.failAtFinish[3] = kReset;
                c.failAtFinish[5] = kReset;
            },
            [] {
                QStringList list = Places({"ok 1", "ok 2", "offline", "ok 4"}, 6, 2 + kWindow);
                return list;
            }(),
            3 + kWindow},
        // Refused when it is begun: the earlier ones are awaited first, then the outage.
        FailureCase{"RefusedAlone",
                    [](OverlapClient& c) { c.failAtBegin[3] = kRefusedError; },
                    {"ok 1", "ok 2", "offline"},
                    4},
        // Refused only while others are under way (a full queue): tried again alone.
        FailureCase{"RefusedWhileBusy",
                    [](OverlapClient& c) {
                        c.refusedWhileBusy = {3, kWindow + 2};
                    },
                    Places({}, 1, 3 * kWindow), 0},
        // The file shrank while it was read: its own box, after what came before it.
        FailureCase{"FileShrank",
                    [](OverlapClient& c) { c.failAtBegin[3] = TDeliveryOutcome::Shrank(); },
                    Places({"ok 1", "ok 2", "box"}, 4, 3 * kWindow), 0},
        // Gone between the look and the send: nothing to say.
        FailureCase{"Gone", [](OverlapClient& c) { c.failAtBegin[3] = TDeliveryOutcome::Gone(); },
                    Places({"ok 1", "ok 2"}, 4, 3 * kWindow), 0}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST(OverlappingDelivery, ManySmallFilesArriveOnceWholeAndAreLoggedInScanOrder) {
    TempDir dir;
    // Around the size up to which a message is read whole before connecting.
    const qint64 sizes[] = {0, 1, 1024, 65535, 65536, 65537, 200000};
    QMap<QByteArray, QByteArray> contents;
    QMap<QByteArray, QByteArray> printers;
    for (int i = 0; i < 120; ++i) {
        const QString folder = i % 3 == 0 ? QString() : i % 3 == 1 ? "Balcao/" : "Balcao/Lote/";
        const QByteArray name = QStringLiteral("f%1.pdf").arg(i).toLatin1();
        QByteArray content(sizes[i % std::size(sizes)], Qt::Uninitialized);
        for (qsizetype b = 0; b < content.size(); ++b)
            content[b] = char(b * 31 + i);
        dir.write(folder + QString::fromLatin1(name), content);
        contents[name] = content;
        printers[name] = i % 3 == 0 ? "" : i % 3 == 1 ? "Balcao" : "Lote";
    }
    const QStringList order = ScanOrder(dir.path(), QStringLiteral(".pdf"));
    RecordingAgent agent;
    Journal journal;
    JournalReporter reporter(journal);
    TFolderMonitor monitor(reporter);
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), agent.port()));

    const auto received = agent.waitForConnections(120);
    ASSERT_EQ(received.size(), 120u);
    QSet<QByteArray> names;
    for (const auto& connection : received) {
        EXPECT_FALSE(connection.wasReset);
        // One whole message per connection, byte for byte.
        const qsizetype nameEnd = connection.head.indexOf("\r\n", 8);
        const QByteArray name = connection.head.mid(8, nameEnd - 8);
        EXPECT_FALSE(names.contains(name)) << name.constData() << " sent twice";
        names.insert(name);
        EXPECT_EQ(connection.head, FileMessage(name, contents.value(name), printers.value(name)))
            << name.constData();
    }
    EXPECT_EQ(names.size(), 120);
    QStringList logged;
    for (const QString& name : order)
        logged.append(SentLine(name, agent.port()));
    EXPECT_EQ(journal.matching(QStringLiteral("log ")), logged);
    EXPECT_TRUE(journal.matching(QStringLiteral("box ")).isEmpty());
    EXPECT_TRUE(ScanOrder(dir.path(), QStringLiteral(".pdf")).isEmpty());
}

// The name a recorded file message carries.
QString MessageName(const RecordingAgent::Connection& connection) {
    const qsizetype nameEnd = connection.head.indexOf("\r\n", 8);
    return QString::fromLatin1(connection.head.mid(8, nameEnd - 8));
}

TEST(OverlappingDelivery, AResetInTheMiddleFailsThatFileAloneAndItIsSentAgainAtOnce) {
    // The reset must be told from a close: Wine's recv gives an end of stream for it.
    TempDir dir;
    for (int i = 0; i < 30; ++i)
        dir.write(QStringLiteral("f%1.pdf").arg(i, 2, 10, QChar(u'0')), QByteArray(1000, 'r'));
    const QStringList order = ScanOrder(dir.path(), QStringLiteral(".pdf"));
    RecordingAgent::Options options;
    options.resetConnection = 6;
    RecordingAgent agent(options);
    Journal journal;
    JournalReporter reporter(journal);
    TFolderMonitor monitor(reporter);
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), agent.port()));

    // One failed connection is no outage: no offline state, no box, one line for the attempt.
    EXPECT_TRUE(journal.matching(QStringLiteral("state ")).isEmpty());
    EXPECT_TRUE(journal.matching(QStringLiteral("box ")).isEmpty());
    const QStringList failed = journal.matching(QStringLiteral("log Falha ao enviar"));
    ASSERT_EQ(failed.size(), 1) << journal.events.join(u'\n').toStdString();
    EXPECT_TRUE(failed[0].contains(order.value(5) + QStringLiteral(" para")))
        << failed[0].toStdString();
    EXPECT_TRUE(failed[0].contains(QStringLiteral("(tentativa 1 de 3)")));

    // Every file whole exactly once, in one tick, and nothing left.
    agent.waitForConnections(31);
    QMap<QString, int> wholeTimes;
    QString resetName;
    for (const auto& connection : agent.connections()) {
        if (connection.wasReset)
            resetName = MessageName(connection);
        else if (connection.size > 0)
            ++wholeTimes[MessageName(connection)];
    }
    EXPECT_EQ(resetName, order.value(5)) << "the sixth connection carried the sixth file";
    EXPECT_EQ(wholeTimes.size(), 30);
    for (auto it = wholeTimes.cbegin(); it != wholeTimes.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_EQ(journal.matching(QStringLiteral("log Arquivo ")).size(), 30);
    EXPECT_TRUE(ScanOrder(dir.path(), QStringLiteral(".pdf")).isEmpty());
}

TEST(OverlappingDelivery, AnAgentThatResetsEveryConnectionIsAnOutageAfterAFewAttempts) {
    TempDir dir;
    for (int i = 0; i < 5; ++i)
        dir.write(QStringLiteral("f%1.pdf").arg(i), QByteArray(1000, 'r'));
    RecordingAgent::Options options;
    options.resetAfterBytes = 1;
    RecordingAgent agent(options);
    Journal journal;
    JournalReporter reporter(journal);
    TFolderMonitor monitor(reporter);
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), agent.port()));

    EXPECT_EQ(journal.matching(QStringLiteral("state ")), QStringList{"offline"});
    EXPECT_EQ(journal.matching(QStringLiteral("box ")).size(), 1);
    EXPECT_EQ(journal.matching(QStringLiteral("log Serviço offline")).size(), 1);
    // A bounded number of attempts, each named; every file still there, none claimed.
    const int attempts = int(journal.matching(QStringLiteral("log Falha ao enviar")).size());
    EXPECT_GE(attempts, 3);
    EXPECT_LE(attempts, 3 * TFolderMonitor::kDeliveriesInFlight);
    EXPECT_EQ(ScanOrder(dir.path(), QStringLiteral(".pdf")).size(), 5);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral(".zorvo-envio"))));
}

TEST(OverlappingDelivery, AnAgentThatResetsEveryFewConnectionsGetsEachFileWholeOnceAndKeepsNone) {
    // However the reset comes, it is no delivery: its file stays and goes again at a later tick.
    // A file is removed exactly when the agent has read its whole message to the end once.
    using Stage = RecordingAgent::Options::Stage;
    const struct {
        const char* label;
        Stage stage;
    } cases[] = {
        {"at the accept", Stage::Accepted},
        {"after reading part of the message", Stage::AfterBytes},
        {"in place of the close, every byte read", Stage::EndOfStream},
    };
    for (const auto& c : cases) {
        TempDir dir;
        QMap<QString, QByteArray> contents;
        for (int i = 0; i < 14; ++i) {
            const QString name = QStringLiteral("f%1.pdf").arg(i, 2, 10, QChar(u'0'));
            QByteArray content(150000 + i, Qt::Uninitialized);
            for (qsizetype b = 0; b < content.size(); ++b)
                content[b] = char(b * 13 + i);
            contents[name] = content;
            dir.write(name, content);
        }
        RecordingAgent::Options options;
        options.resetEvery = 4;
        options.resetStage = c.stage;
        RecordingAgent agent(options);
        Journal journal;
        JournalReporter reporter(journal);
        TFolderMonitor monitor(reporter);
        auto settings = Settings(dir.path(), QStringLiteral(".pdf"), agent.port());
        for (int tick = 0; tick < 30; ++tick) {
            monitor.Tick(settings);
            const QStringList states = journal.matching(QStringLiteral("state "));
            if (!states.isEmpty())
                settings.serverOK = states.last() == QStringLiteral("online");
            // What the agent read whole, to its end, by name.
            QMap<QString, int> whole;
            for (const auto& connection : agent.connections()) {
                if (connection.wasReset || connection.size == 0)
                    continue;
                const qsizetype nameEnd = connection.head.indexOf("\r\n", 8);
                const QString name = QString::fromLatin1(connection.head.mid(8, nameEnd - 8));
                ++whole[name];
                EXPECT_EQ(connection.head, FileMessage(name.toLatin1(), contents.value(name), {}))
                    << c.label << ": " << name.toStdString();
            }
            for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
                const bool removed = !QFileInfo::exists(dir.filePath(it.key()));
                EXPECT_EQ(removed, whole.value(it.key()) > 0)
                    << c.label << ", tick " << tick << ": " << it.key().toStdString();
                EXPECT_LE(whole.value(it.key()), 1) << c.label << ": " << it.key().toStdString();
            }
            if (ScanOrder(dir.path(), QStringLiteral(".pdf")).isEmpty())
                break;
        }
        EXPECT_TRUE(ScanOrder(dir.path(), QStringLiteral(".pdf")).isEmpty()) << c.label;
        const auto connections = agent.connections();
        const auto resets =
            std::count_if(connections.cbegin(), connections.cend(),
                          [](const auto& connection) { return connection.wasReset; });
        EXPECT_GT(resets, 0) << c.label;
        QStringList logged;
        for (const QString& line : journal.matching(QStringLiteral("log Arquivo ")))
            if (line.contains(QStringLiteral(" enviado com sucesso")))
                logged.append(line.section(u' ', 0, 0));
        logged.sort();
        EXPECT_EQ(logged, contents.keys()) << c.label;
    }
}

// Files that one delivery removes when it is confirmed, found while that delivery is under way:
// they are never sent a second time.
struct PartnerCase {
    const char* label;
    QStringList files;                        // written with their own names as content
    QList<std::pair<QString, QString>> links; // link, target (relative to the link)
    QString extensions;
    int sent;
    QStringList left;
};

void PrintTo(const PartnerCase& c, std::ostream* os) {
    *os << c.label;
}

class OverlappingPartners : public testing::TestWithParam<PartnerCase> {};

TEST_P(OverlappingPartners, AreNeverSentTwice) {
    const PartnerCase& c = GetParam();
    TempDir dir;
    for (const QString& file : c.files)
        dir.write(file, file.toUtf8());
    if (!c.links.isEmpty())
        ZORVO_SKIP_UNDER_WINE("CreateSymbolicLinkW (a stub that makes no link)");
    for (const auto& [link, target] : c.links) {
        QDir().mkpath(QFileInfo(dir.filePath(link)).path());
        ASSERT_TRUE(TempDir::link(target, dir.filePath(link))) << link.toStdString();
    }
    RecordingAgent agent;
    Journal journal;
    JournalReporter reporter(journal);
    TFolderMonitor monitor(reporter);
    monitor.Tick(Settings(dir.path(), c.extensions, agent.port()));

    const auto received = agent.waitForConnections(std::size_t(c.sent) + 1, 300ms);
    EXPECT_EQ(received.size(), std::size_t(c.sent)) << c.label;
    QSet<QByteArray> names;
    for (const auto& connection : received)
        names.insert(connection.head.mid(8, connection.head.indexOf("\r\n", 8) - 8));
    EXPECT_EQ(names.size(), c.sent) << c.label << ": each file once";
    EXPECT_TRUE(journal.matching(QStringLiteral("box ")).isEmpty()) << c.label;
    EXPECT_EQ(journal.matching(QStringLiteral("log Arquivo ")).size(), c.sent) << c.label;
    QStringList left;
    QDirIterator it(dir.path(), QDir::Files | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        left.append(QDir(dir.path()).relativeFilePath(it.next()));
    left.sort();
    EXPECT_EQ(left, c.left) << c.label;
}

// Each member of a pair is a monitored file of its own: sent once, never taken for a partner.
PartnerCase Pairs() {
    PartnerCase c{"PairsWithBothMembersMonitored", {}, {}, QStringLiteral(".etq,.txt"), 24, {}};
    for (int i = 0; i < 12; ++i) {
        c.files.append(QStringLiteral("par%1.etq").arg(i));
        c.files.append(QStringLiteral("par%1.txt").arg(i));
    }
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlappingPartners,
    testing::Values(
        Pairs(),
        // The monitored folder's own files come before its subfolders': the target is under
        // way when the link to it is found. Once the target is gone the link leads nowhere.
        PartnerCase{"LinkToAFileUnderWay",
                    {"a.pdf"},
                    {{"Sub/b.pdf", "../a.pdf"}},
                    QStringLiteral(".pdf"),
                    1,
                    {"Sub/b.pdf"}},
        PartnerCase{"LinkToTheCompanionOfAFileUnderWay",
                    {"p.etq", "p.txt"},
                    {{"Sub/c.pdf", "../p.txt"}},
                    QStringLiteral(".etq,.pdf"),
                    1,
                    {"Sub/c.pdf"}}),
    [](const testing::TestParamInfo<PartnerCase>& info) { return std::string(info.param.label); });

TEST(OverlappingDelivery, AnAgentThatKeepsItsSideOpenCostsTheLimitOncePerWindowNotPerFile) {
    ZORVO_SKIP_UNDER_WINE("WSAIoctl(SIO_TCP_INFO): only an agent's close confirms there");
    // Every message is acknowledged and no connection is ever closed by the agent, as when its
    // host goes away mid-batch: each delivery is let go once the limit has passed since its own
    // shutdown, so those waiting behind the first do not wait the limit again.
    constexpr int kFiles = 3 * kWindow;
    TempDir dir;
    for (int i = 0; i < kFiles; ++i)
        dir.write(QStringLiteral("f%1.pdf").arg(i, 2, 10, QChar(u'0')), "k");
    HostileAgent agent(HostileAgent::Kind::KeepsOpen);
    TTransportLimits limits;
    // An agent that keeps its side open is let go once its window has not moved for a stall.
    limits.linger = 1s;
    limits.stall = 3s;
    std::unique_ptr<IDeliveryClient> client = NewZorvoDeliveryClient(limits);
    Journal journal;
    JournalReporter reporter(journal);
    TFolderMonitor monitor(reporter, nullptr, std::move(client));
    const auto start = Clock::now();
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), agent.port()));
    // One limit per window is 9 s; one per file would be three times kFiles seconds.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(kFiles));
    EXPECT_EQ(journal.matching(QStringLiteral("log Arquivo ")).size(), kFiles);
    EXPECT_TRUE(journal.matching(QStringLiteral("box ")).isEmpty());
    EXPECT_TRUE(ScanOrder(dir.path(), QStringLiteral(".pdf")).isEmpty());
    EXPECT_EQ(agent.waitForConnections(kFiles).size(), std::size_t(kFiles));
}

TEST(OverlappingDelivery, AStopDuringABatchEndsAtOnceAndRemovesNothingUnconfirmed) {
    TempDir dir;
    for (int i = 0; i < 3 * kWindow; ++i)
        dir.write(QStringLiteral("f%1.pdf").arg(i, 2, 10, QChar(u'0')), "s");
    // Reads each message to its end and keeps its side open: nothing is ever confirmed before
    // the limit, 10 s after each shutdown.
    HostileAgent::Options options;
    options.kind = HostileAgent::Kind::KeepsOpen;
    HostileAgent agent(options);
    Journal journal;
    JournalReporter reporter(journal);
    // The worker gives the monitor and its client the same stop token.
    std::stop_source stop;
    std::unique_ptr<IDeliveryClient> client = NewZorvoDeliveryClient({}, stop.get_token());
    TFolderMonitor monitor(reporter, nullptr, std::move(client));
    monitor.stopToken = stop.get_token();
    std::jthread stopper([&] {
        agent.waitForConnections(2, 10s);
        stop.request_stop();
    });
    const auto start = Clock::now();
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), agent.port()));
    EXPECT_LT(Clock::now() - start, 5s) << "no delivery waited for its limit";
    EXPECT_TRUE(journal.events.filter(QStringLiteral("remove")).isEmpty());
    EXPECT_TRUE(journal.matching(QStringLiteral("log ")).isEmpty());
    EXPECT_TRUE(journal.matching(QStringLiteral("box ")).isEmpty());
    EXPECT_TRUE(journal.matching(QStringLiteral("state ")).isEmpty());
    EXPECT_EQ(ScanOrder(dir.path(), QStringLiteral(".pdf")).size(), 3 * kWindow);
}

// A stop while messages are out whole: those the agent confirms within the stop's grace count,
// the rest go back under their names, and the tick ends soon after the grace.
TEST(OverlappingDelivery, AStopLetsTheMessagesAlreadyOutBeConfirmedWithinItsGrace) {
    ZORVO_SKIP_UNDER_WINE("WSAIoctl(SIO_TCP_INFO): a close confirms only after half a second");
    const struct {
        const char* label;
        std::chrono::milliseconds closeDelay;
        bool confirmed;
    } cases[] = {
        {"an agent that closes within the grace", 300ms, true},
        {"an agent that closes after it", 4000ms, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (int i = 0; i < 3 * kWindow; ++i)
            dir.write(QStringLiteral("f%1.pdf").arg(i, 2, 10, QChar(u'0')), "s");
        HostileAgent agent({.kind = HostileAgent::Kind::ReadsSlowly,
                            .pause = 0ms,
                            .closeDelay = c.closeDelay,
                            .lifetime = 10s});
        Journal journal;
        JournalReporter reporter(journal);
        std::stop_source stop;
        TTransportLimits limits;
        limits.stopGrace = 1500ms;
        std::unique_ptr<IDeliveryClient> client = NewZorvoDeliveryClient(limits, stop.get_token());
        TFolderMonitor monitor(reporter, nullptr, std::move(client));
        monitor.stopToken = stop.get_token();
        Clock::time_point stoppedAt;
        std::jthread stopper([&] {
            agent.waitForConnections(2, 10s);
            stoppedAt = Clock::now();
            stop.request_stop();
        });
        monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), agent.port()));
        const auto took = Clock::now() - stoppedAt;
        stopper.join();
        EXPECT_LT(took, 2500ms) << c.label;

        const int logged = int(journal.matching(QStringLiteral("log Arquivo ")).size());
        const int left = int(ScanOrder(dir.path(), QStringLiteral(".pdf")).size());
        EXPECT_EQ(logged + left, 3 * kWindow) << c.label << ": removed exactly what was logged";
        if (c.confirmed)
            EXPECT_GE(logged, 2) << c.label << ": whole messages out at the stop";
        else
            EXPECT_EQ(logged, 0) << c.label;
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral(".zorvo-envio")))) << c.label;
        EXPECT_TRUE(journal.matching(QStringLiteral("box ")).isEmpty()) << c.label;
        EXPECT_TRUE(journal.matching(QStringLiteral("state ")).isEmpty()) << c.label;
    }
}

TEST(OverlappingDelivery, AStopAfterSomeConfirmationsRemovesOnlyWhatWasLogged) {
    // More than may await their confirmations at once, so that some are not begun at the stop.
    constexpr int kFiles = TFolderMonitor::kDeliveriesAwaited + 4 * kWindow;
    TempDir dir;
    for (int i = 0; i < kFiles; ++i)
        dir.write(QStringLiteral("f%1.pdf").arg(i, 3, 10, QChar(u'0')), "s");
    RecordingAgent agent;
    Journal journal;
    JournalReporter reporter(journal);
    std::stop_source stop;
    reporter.onLog = [&](const QString&) {
        if (journal.matching(QStringLiteral("log ")).size() == 3)
            stop.request_stop();
    };
    std::unique_ptr<IDeliveryClient> client = NewZorvoDeliveryClient({}, stop.get_token());
    TFolderMonitor monitor(reporter, nullptr, std::move(client));
    monitor.stopToken = stop.get_token();
    const auto settings = Settings(dir.path(), QStringLiteral(".pdf"), agent.port());
    monitor.Tick(settings);

    QStringList logged;
    for (const QString& line : journal.matching(QStringLiteral("log Arquivo ")))
        logged.append(line.section(u' ', 0, 0));
    QStringList left = ScanOrder(dir.path(), QStringLiteral(".pdf"));
    EXPECT_GE(logged.size(), 3);
    EXPECT_LT(logged.size(), kFiles) << "the stop ended the tick";
    EXPECT_EQ(logged.size() + left.size(), kFiles) << "removed exactly what was logged";
    for (const QString& name : logged)
        EXPECT_FALSE(left.contains(name));
    EXPECT_TRUE(journal.matching(QStringLiteral("box ")).isEmpty());
    monitor.Tick(settings);
    EXPECT_EQ(ScanOrder(dir.path(), QStringLiteral(".pdf")), left)
        << "a stopped monitor sends nothing";
}

} // namespace
