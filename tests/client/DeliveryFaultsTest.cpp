// What a delivery reports against agents that misbehave, and what those agents received.
#include "client/UMessages.h"
#include "client/UZorvoClient.h"
#include "tests/support/HostileAgent.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"

#include <QFile>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Kind = HostileAgent::Kind;
using Clock = std::chrono::steady_clock;

// Short limits, so that every silent peer costs a fraction of a second.
TTransportLimits QuickLimits() {
    return {.connect = 300ms, .stall = 500ms, .linger = 500ms};
}

// For agents that are meant to succeed: every wait far beyond what the exchange needs, so that a
// loaded machine cannot make them fail. The closing wait stays short where an agent keeps its
// side open.
TTransportLimits RoomyLimits() {
    return {.connect = 10s, .stall = 10s, .linger = 300ms};
}

// How a delivery fails where the agent took the connection and broke it (a reset, a close
// before it read the message): the system says so in one of these ways.
const std::set<TDeliveryOutcome::Kind> kBroken = {TDeliveryOutcome::Kind::Reset,
                                                  TDeliveryOutcome::Kind::Failed};

QString RemoteHost(const HostileAgent& agent) {
    return QStringLiteral("127.0.0.1:%1").arg(agent.port());
}

TAgentAddress Address(const HostileAgent& agent) {
    return TAgentAddress(QStringLiteral("127.0.0.1"), QString::number(agent.port()));
}

QByteArray Pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

// A file of the given size whose bytes are only needed by count.
QString SparseFile(const TempDir& dir, const QString& name, qint64 size) {
    const QString path = dir.write(name, QByteArray());
    QFile(path).resize(size);
    return path;
}

struct Outcome : TDeliveryOutcome {
    Clock::duration took{};
};

// Failures are told apart by their kind; the message is only shown.
Outcome Send(const TAgentAddress& agent, const QString& path, const TTransportLimits& limits,
             std::stop_token stop = {}) {
    TZorvoClient client;
    client.limits = limits;
    client.stopToken = std::move(stop);
    const auto start = Clock::now();
    Outcome outcome{client.Deliver(agent, path, QStringLiteral("P1"))};
    outcome.took = Clock::now() - start;
    return outcome;
}

TEST(DeliveryFaults, AgentsThatReadEverythingGetTheWholeMessageAndTheSendSucceeds) {
    // Among the agents, one keeps its side open after reading everything: seen only through
    // acknowledgements.
    ZORVO_SKIP_UNDER_WINE("WSAIoctl(SIO_TCP_INFO)");
    const struct {
        const char* label;
        HostileAgent::Options options;
        qint64 size;
    } cases[] = {
        // Greets at once and reads 0.3 s later: a close that left the greeting unread would
        // reset the connection and cost the agent what it had not read yet.
        {"greets first", {.kind = Kind::GreetsFirst}, 1000000},
        // Takes longer than both the stall and the linger limits, but keeps taking bytes.
        {"reads slowly",
         {.kind = Kind::ReadsSlowly, .piece = 16384, .pause = 20ms, .receiveBuffer = 16384},
         1500000},
        // Reads everything and never closes: let go at the linger limit, every byte taken.
        {"keeps its side open", {.kind = Kind::KeepsOpen}, 300000},
        // Its system takes a small message even though the agent itself never reads.
        {"never reads, small message", {.kind = Kind::NeverReads}, 1000},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const QByteArray content = Pattern(c.size);
        const QString path = dir.write(QStringLiteral("f.bin"), content);
        HostileAgent agent(c.options);
        TTransportLimits limits = RoomyLimits();
        // Each piece comes 20 ms after the last: a second without one is far beyond that. An
        // agent that never closes is let go once its window has not moved for a stall.
        if (c.options.kind != Kind::GreetsFirst)
            limits.stall = 1s;
        const Outcome outcome = Send(Address(agent), path, limits);
        EXPECT_TRUE(outcome.delivered()) << c.label << ": " << outcome.message.toStdString();
        EXPECT_TRUE(outcome.message.isEmpty()) << c.label;
        if (c.options.kind == Kind::NeverReads)
            continue;
        const auto received = agent.waitForConnections(1);
        ASSERT_EQ(received.size(), 1u) << c.label;
        EXPECT_TRUE(received[0].endOfStream) << c.label;
        EXPECT_EQ(received[0].head, FileMessage("f.bin", content, "P1")) << c.label;
    }
}

TEST(DeliveryFaults, AgentsThatDropTheMessageMakeTheSendFail) {
    const struct {
        const char* label;
        HostileAgent::Options options;
        qint64 size;
        std::set<TDeliveryOutcome::Kind> kinds;
    } cases[] = {
        {"resets in the middle",
         {.kind = Kind::ResetsAfter, .resetAfter = 100000},
         4 << 20,
         kBroken},
        // A send that makes no progress for the stall limit gives up.
        {"never reads, large message",
         {.kind = Kind::NeverReads, .receiveBuffer = 16384},
         64 << 20,
         {TDeliveryOutcome::Kind::TimedOut}},
        {"never answers the connection attempt",
         {.kind = Kind::NeverAnswers},
         1000,
         {TDeliveryOutcome::Kind::TimedOut}},
        {"closes at once without reading", {.kind = Kind::ClosesAtOnce}, 2000, kBroken},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // A Windows build's agent cannot keep its queue full: the connection is made and the
        // message held unread with the agent's side open, which Wine, without acknowledgements
        // to see, lets go as delivered.
        if (c.options.kind == Kind::NeverAnswers && RunningUnderWine())
            continue;
        const QString path = SparseFile(dir, QStringLiteral("f.bin"), c.size);
        HostileAgent agent(c.options);
        const Outcome outcome = Send(Address(agent), path, QuickLimits());
        EXPECT_FALSE(outcome.delivered()) << c.label;
        EXPECT_TRUE(c.kinds.contains(outcome.kind))
            << c.label << ": " << outcome.message.toStdString();
        EXPECT_LT(outcome.took, 20s) << c.label;
        if (c.options.kind == Kind::NeverAnswers)
            continue;
        const auto received = agent.waitForConnections(1);
        ASSERT_EQ(received.size(), 1u) << c.label;
        if (c.options.kind == Kind::ResetsAfter) {
            EXPECT_TRUE(received[0].reset) << c.label;
            EXPECT_GE(received[0].received, c.options.resetAfter) << c.label;
        } else {
            EXPECT_EQ(received[0].received, 0u) << c.label;
        }
    }
}

TEST(DeliveryFaults, ADeliveryCountsOnlyOnceTheAgentItselfHasReadTheWholeMessage) {
    // Among the agents, one keeps its side open after reading everything: seen only through
    // acknowledgements.
    ZORVO_SKIP_UNDER_WINE("WSAIoctl(SIO_TCP_INFO)");
    // The agent's system acknowledges bytes into its buffer long before the agent reads them;
    // its window opens in steps of whole segments, each coming later than the closing limit.
    const struct {
        const char* label;
        bool keepsOpen;
    } cases[] = {
        {"reads slowly, then closes", false},
        {"reads slowly and keeps its side open", true},
    };
    TempDir dir;
    const QByteArray content = Pattern(1 << 20);
    const QString path = dir.write(QStringLiteral("f.bin"), content);
    const qsizetype messageSize = FileMessage("f.bin", content, "P1").size();
    for (const auto& c : cases) {
        HostileAgent agent(
            {.kind = Kind::ReadsSlowly, .piece = 8192, .pause = 20ms, .keepsOpen = c.keepsOpen});
        TTransportLimits limits = RoomyLimits();
        limits.linger = 100ms;
        limits.stall = 3s;
        const Outcome outcome = Send(Address(agent), path, limits);
        EXPECT_TRUE(outcome.delivered()) << c.label << ": " << outcome.message.toStdString();
        EXPECT_EQ(agent.readSoFar(), static_cast<unsigned long long>(messageSize)) << c.label;
    }
}

// An agent reading a few kilobytes a second: its system acknowledges what fits in its buffer
// long before the agent reads it, and grows that buffer as the agent reads, so that neither the
// acknowledgements nor a window back at its widest show the message read. The delivery counts
// only once the agent has read every byte, whether it closes then or keeps its side open.
TEST(DeliveryFaults, AnAgentReadingAFewKilobytesASecondHasReadEveryByteWhenTheSendSucceeds) {
    ZORVO_SKIP_UNDER_WINE("WSAIoctl(SIO_TCP_INFO)");
    const struct {
        const char* label;
        bool keepsOpen;
        int receiveBuffer;
    } cases[] = {
        {"closes after reading, small buffer", false, 4096},
        {"keeps its side open, small buffer", true, 4096},
        {"closes after reading, the system's own buffer", false, 0},
    };
    TempDir dir;
    const QByteArray content = Pattern(12000);
    const QString path = dir.write(QStringLiteral("lento.bin"), content);
    const auto messageSize =
        static_cast<unsigned long long>(FileMessage("lento.bin", content, "P1").size());
    for (const auto& c : cases) {
        // 2 KB every half second.
        HostileAgent agent({.kind = Kind::ReadsSlowly,
                            .piece = 2048,
                            .pause = 500ms,
                            .keepsOpen = c.keepsOpen,
                            .receiveBuffer = c.receiveBuffer});
        TTransportLimits limits = RoomyLimits();
        // Far beyond the half second between reads; an agent that keeps its side open is let
        // go once its window has not moved for that long.
        limits.stall = 3s;
        limits.linger = 100ms;
        const Outcome outcome = Send(Address(agent), path, limits);
        const unsigned long long readWhenDone = agent.readSoFar();
        EXPECT_TRUE(outcome.delivered()) << c.label << ": " << outcome.message.toStdString();
        EXPECT_EQ(readWhenDone, messageSize) << c.label;
    }
}

// A large message read whole by an agent that keeps its side open: its system grew its buffer
// as it read, so a window back at its widest does not show the message read; the delivery is
// confirmed once the window has rested for the stall limit, not sooner, and not after the
// limit has passed many times over.
TEST(DeliveryFaults,
     ALargeMessageReadWholeByAnAgentThatKeepsItsSideOpenIsConfirmedOnceItsWindowRests) {
    ZORVO_SKIP_UNDER_WINE("WSAIoctl(SIO_TCP_INFO)");
    TempDir dir;
    const QByteArray content = Pattern(1 << 20);
    const QString path = dir.write(QStringLiteral("grande.bin"), content);
    HostileAgent agent(Kind::KeepsOpen);
    TTransportLimits limits = RoomyLimits();
    limits.stall = 2s;
    limits.linger = 1s;
    const Outcome outcome = Send(Address(agent), path, limits);
    EXPECT_TRUE(outcome.delivered()) << outcome.message.toStdString();
    EXPECT_EQ(agent.readSoFar(),
              static_cast<unsigned long long>(FileMessage("grande.bin", content, "P1").size()));
    EXPECT_GE(outcome.took, limits.stall);
    EXPECT_LT(outcome.took, 30s);
}

TEST(DeliveryFaults, AMessageTheAgentHoldsUnreadIsNoDelivery) {
    // A frozen agent: its system took the whole message, its window shows it has read none of
    // it. Sent again later, it must not already count as printed. Without the acknowledgements
    // and window, an agent that keeps its side open is let go as one that read everything.
    ZORVO_SKIP_UNDER_WINE("WSAIoctl(SIO_TCP_INFO)");
    TempDir dir;
    const QString path = dir.write(QStringLiteral("f.bin"), Pattern(100000));
    HostileAgent agent(Kind::NeverReads);
    const Outcome outcome = Send(Address(agent), path, QuickLimits());
    EXPECT_FALSE(outcome.delivered());
    EXPECT_EQ(outcome.kind, TDeliveryOutcome::Kind::TimedOut) << outcome.message.toStdString();
    EXPECT_EQ(agent.readSoFar(), 0u);
}

TEST(DeliveryFaults, ASmallFileToAnAgentThatClosesWithoutReadingFailsEveryTime) {
    // An agent that closes before the message came: its system resets the connection when the
    // message arrives, after the end of stream, where Wine shows it to no read.
    TempDir dir;
    const QString path = dir.write(QStringLiteral("small.pdf"), Pattern(2000));
    HostileAgent agent(Kind::ClosesAtOnce);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const Outcome outcome = Send(Address(agent), path, QuickLimits());
        EXPECT_FALSE(outcome.delivered()) << "attempt " << attempt;
        EXPECT_TRUE(kBroken.contains(outcome.kind))
            << "attempt " << attempt << ": " << outcome.message.toStdString();
    }
    EXPECT_EQ(agent.waitForConnections(20).size(), 20u);
}

TEST(DeliveryFaults, AResetAfterTheAgentsSystemTookTheWholeMessageIsNoDelivery) {
    // The message fits in the agent's buffers, so the send itself goes through; the reset comes
    // after it, with the end of stream or instead of it, and must never read as a close.
    TempDir dir;
    const QByteArray content = Pattern(60000);
    const QString path = dir.write(QStringLiteral("f.bin"), content);
    const std::size_t messageSize = std::size_t(FileMessage("f.bin", content, "P1").size());
    const struct {
        const char* label;
        HostileAgent::Options options;
    } cases[] = {
        {"reads part of it, then resets", {.kind = Kind::ResetsAfter, .resetAfter = 4096}},
        {"reads all of it, then resets instead of closing",
         {.kind = Kind::ResetsAfter, .resetAfter = messageSize}},
        {"resets at the accept", {.kind = Kind::ResetsUnread, .readDelay = 0ms}},
        {"frozen, then killed", {.kind = Kind::ResetsUnread, .readDelay = 300ms}},
    };
    for (const auto& c : cases) {
        HostileAgent agent(c.options);
        TTransportLimits limits = QuickLimits();
        limits.stall = 2s;
        const Outcome outcome = Send(Address(agent), path, limits);
        EXPECT_FALSE(outcome.delivered()) << c.label;
        EXPECT_TRUE(kBroken.contains(outcome.kind))
            << c.label << ": " << outcome.message.toStdString();
        const auto received = agent.waitForConnections(1);
        ASSERT_EQ(received.size(), 1u) << c.label;
        EXPECT_TRUE(received[0].reset) << c.label;
    }
}

TEST(DeliveryFaults, DeliveriesBegunTogetherAreEachConfirmedOnTheirOwn) {
    // Among the agents, one keeps its side open after reading everything: seen only through
    // acknowledgements.
    ZORVO_SKIP_UNDER_WINE("WSAIoctl(SIO_TCP_INFO)");
    // Several messages go out before the first confirmation is awaited, as a tick's batch does;
    // each delivery counts only once its own connection has been closed properly.
    const struct {
        const char* label;
        HostileAgent::Options options;
        bool sent;
    } cases[] = {
        {"greets first", {.kind = Kind::GreetsFirst, .readDelay = 50ms}, true},
        {"keeps its side open", {.kind = Kind::KeepsOpen}, true},
        {"resets after some bytes", {.kind = Kind::ResetsAfter, .resetAfter = 100}, false},
        {"closes at once without reading", {.kind = Kind::ClosesAtOnce}, false},
    };
    constexpr int kTogether = 4;
    TempDir dir;
    for (const auto& c : cases) {
        HostileAgent agent(c.options);
        QMap<QByteArray, QByteArray> contents;
        std::vector<std::unique_ptr<TZorvoClient>> clients;
        std::vector<TDeliveryOutcome> begun;
        const auto start = Clock::now();
        for (int i = 0; i < kTogether; ++i) {
            const QByteArray name = QStringLiteral("t%1.pdf").arg(i).toLatin1();
            contents[name] = Pattern(2000 + i);
            const QString path = dir.write(QString::fromLatin1(name), contents[name]);
            clients.push_back(std::make_unique<TZorvoClient>());
            clients.back()->limits = QuickLimits();
            begun.push_back(clients.back()->Begin(Address(agent), path, "P1"));
        }
        for (int i = 0; i < kTogether; ++i) {
            // A reset may already show when the message is handed over.
            const TDeliveryOutcome outcome = begun[std::size_t(i)].delivered()
                                                 ? clients[std::size_t(i)]->Finish()
                                                 : begun[std::size_t(i)];
            EXPECT_EQ(outcome.delivered(), c.sent)
                << c.label << ", delivery " << i << ": " << outcome.message.toStdString();
            EXPECT_EQ(outcome.message.isEmpty(), c.sent) << c.label;
        }
        EXPECT_LT(Clock::now() - start, 20s) << c.label;
        if (!c.sent)
            continue;
        const auto received = agent.waitForConnections(kTogether);
        ASSERT_EQ(received.size(), std::size_t(kTogether)) << c.label;
        QSet<QByteArray> names;
        for (const auto& connection : received) {
            const QByteArray name = connection.head.mid(8, connection.head.indexOf("\r\n", 8) - 8);
            names.insert(name);
            EXPECT_TRUE(connection.endOfStream) << c.label;
            EXPECT_EQ(connection.head, FileMessage(name, contents.value(name), "P1")) << c.label;
        }
        EXPECT_EQ(names.size(), kTogether) << c.label;
    }
}

TEST(DeliveryFaults, ProbeAndTestMessageAgainstEachAgent) {
    // Among the agents, one keeps its side open after reading everything: seen only through
    // acknowledgements.
    ZORVO_SKIP_UNDER_WINE("WSAIoctl(SIO_TCP_INFO)");
    const struct {
        Kind kind;
        bool probe;
        bool testMessage;
    } cases[] = {
        {Kind::GreetsFirst, true, true},
        {Kind::ReadsSlowly, true, true},
        // The first byte of the test message is one too many.
        {Kind::ResetsAfter, true, false},
        // The probe and the short test message are both taken by the agent's system.
        {Kind::NeverReads, true, true},
        {Kind::NeverAnswers, false, false},
        {Kind::KeepsOpen, true, true},
        // A connection that opens and closes is all the probe asks for; the message is lost.
        {Kind::ClosesAtOnce, true, false},
    };
    for (const auto& c : cases) {
        HostileAgent::Options options{c.kind};
        options.resetAfter = 1;
        const int label = int(c.kind);
        {
            HostileAgent agent(options);
            EXPECT_EQ(TZorvoClient::IsOK(RemoteHost(agent), QuickLimits()), c.probe)
                << "probe, agent " << label;
        }
        HostileAgent agent(options);
        TTcpClient tcp;
        tcp.limits = QuickLimits();
        tcp.host = QStringLiteral("127.0.0.1");
        tcp.port = agent.port();
        bool delivered = false;
        try {
            tcp.Connect();
            Messages::WriteTestMessage(tcp);
            tcp.Disconnect();
            delivered = true;
        } catch (const std::exception& e) {
            EXPECT_FALSE(c.testMessage) << "test message, agent " << label << ": " << e.what();
        }
        EXPECT_EQ(delivered, c.testMessage) << "test message, agent " << label;
        EXPECT_FALSE(tcp.Connected());
    }
}

TEST(DeliveryFaults, AStopRequestEndsEveryWaitQuickly) {
    // Default limits: without the stop request each of these would wait 10 or 30 s.
    const struct {
        const char* label;
        HostileAgent::Options options;
        qint64 size;
    } cases[] = {
        {"connection attempt", {.kind = Kind::NeverAnswers}, 1000},
        {"stalled send", {.kind = Kind::NeverReads, .receiveBuffer = 16384}, 64 << 20},
        {"closing handshake", {.kind = Kind::KeepsOpen}, 1000},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const QString path = SparseFile(dir, QStringLiteral("f.bin"), c.size);
        HostileAgent agent(c.options);
        std::stop_source stop;
        std::jthread stopper([&stop] {
            std::this_thread::sleep_for(300ms);
            stop.request_stop();
        });
        const Outcome outcome = Send(Address(agent), path, TTransportLimits{}, stop.get_token());
        EXPECT_FALSE(outcome.delivered()) << c.label;
        EXPECT_EQ(outcome.kind, TDeliveryOutcome::Kind::Stopped)
            << c.label << ": " << outcome.message.toStdString();
        EXPECT_LT(outcome.took, 5s) << c.label;
    }
}

TEST(DeliveryFaults, ALongGreetingIsReadAndDroppedWhileTheMessageGoesOut) {
    // The agent writes its whole greeting before it reads a byte: a client that did not read
    // while it sends would wait for the agent while the agent waits for it.
    TempDir dir;
    for (const qint64 size : {qint64(1), qint64(8) << 20}) {
        const QByteArray content = Pattern(size);
        const QString path = dir.write(QStringLiteral("r.bin"), content);
        HostileAgent::Options options{Kind::GreetsFirst};
        options.greeting = QByteArray(8 << 20, 'g');
        options.readDelay = 0ms;
        options.keepBytes = 16 << 20;
        HostileAgent agent(options);
        const Outcome outcome = Send(Address(agent), path, RoomyLimits());
        EXPECT_TRUE(outcome.delivered()) << size << ": " << outcome.message.toStdString();
        const auto received = agent.waitForConnections(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_TRUE(received[0].head == FileMessage("r.bin", content, "P1")) << size;
    }
}

} // namespace
