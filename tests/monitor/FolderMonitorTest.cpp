/*
 * Drives a folder monitor tick by tick over real temporary folders and compares what reached the
 * agent, what was logged or shown, and which files are left. A "next tick" is just another call of
 * Tick, so no timer takes part. The agent is either a real listener on a local port, whose
 * recorded bytes are split by Decode and gathered by ByName, or a fake IDeliveryClient given to
 * the monitor's constructor, which needs no network. The serverOK setting belongs to the caller:
 * the monitor only announces a change through ServerStateChanged, and the tests copy the new state
 * into the settings by hand before ticking on.
 */
#include "monitor/UFolderMonitor.h"
#include "monitor/UZorvoDeliveryClient.h"
#include "platform/UNativePath.h"
#include "tests/monitor/TickSettings.h"
#include "tests/support/HostileAgent.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"
#include "util/UErrors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <stop_token>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

namespace {

// Keeps log lines, error boxes and state changes apart and in order. The tests compare exact texts
// and sizes, so a tick that should stay silent is proved by sizes that did not grow.
struct Reporter : IMonitorReporter {
    QStringList logs;
    QStringList errors;
    std::vector<bool> states;
    void DoLog(const QString& text) override { logs.append(text); }
    void ShowSendError(const QString& text) override { errors.append(text); }
    void ServerStateChanged(bool online) override { states.push_back(online); }
};

// Refuses by bare file name instead of by path, because a file lies somewhere else while it is
// claimed for sending but keeps its name. For a refused name the && stops before QFile::remove, so
// the disk is not touched.
struct FailingRemover : IFileRemover {
    QSet<QString> refused;
    bool Remove(const QString& path) override {
        return !refused.contains(QFileInfo(path).fileName()) && QFile::remove(path);
    }
};

// Runs an action before handing the file to the real client, as if it happened during a send.
struct ClientWithHook : IDeliveryClient {
    // Optional. It gets the path handed to the client, and it runs before the real client reads
    // the file, so whatever it does to the disk is already done when the send starts.
    std::function<void(const QString&)> beforeSend;
    TDeliveryOutcome Probe(const TAgentAddress& agent) override {
        return NewZorvoDeliveryClient()->Probe(agent);
    }
    TDeliveryOutcome SendFile(const TAgentAddress& agent, const QString& fileName,
                              const QString& printerName) override {
        if (beforeSend)
            beforeSend(fileName);
        return NewZorvoDeliveryClient()->SendFile(agent, fileName, printerName);
    }
};

// A failure as the client reports it.
TDeliveryOutcome Failure(TDeliveryOutcome::Kind kind, const QString& message) {
    return {kind, {}, message};
}

// Carries the two-line form of a socket error, with the code and the text parted by "\r\n". That
// break matters to the outage test, which expects the box to keep the message as it is and the log
// to hold it on one line.
TDeliveryOutcome Refused() {
    return Failure(TDeliveryOutcome::Kind::Refused,
                   QStringLiteral("Socket Error # 111\r\nConnection refused."));
}

// One file message as the agent got it, kept as raw bytes so that names which changed on the way
// can be compared exactly.
struct Delivery {
    QByteArray name, content, printer;
};

// Splits a recorded file message into its parts.
Delivery Decode(const QByteArray& bytes) {
    // The layout read here is 8 leading bytes, the name up to a CRLF, an 8-byte length, the
    // content, then the printer closed by a CRLF. For "a.pdf" with content "A" and printer "P1",
    // nameEnd is 13, the length lies at 15 to 22, the content at 23 and the printer starts at 24.
    // The message must be complete, since nothing here checks for a missing part.
    Delivery d;
    // The search starts behind the 8 leading bytes, so nothing in them can be taken for the end of
    // the name.
    const qsizetype nameEnd = bytes.indexOf("\r\n", 8);
    d.name = bytes.mid(8, nameEnd - 8);
    qint64 length = 0;
    // The length comes with its highest byte first: the closing bytes 7 and 208 after six zeros
    // give 7 * 256 + 208 = 2000. The cast to quint8 keeps bytes above 127 from being widened as
    // negative numbers.
    for (int i = 0; i < 8; ++i)
        length = (length << 8) | quint8(bytes[nameEnd + 2 + i]);
    // Cut by the length and not by a delimiter, so content holding CRLF is still taken whole.
    d.content = bytes.mid(nameEnd + 10, length);
    // Everything after the content, less the closing CRLF. A file without a printer leaves just
    // those two bytes, which gives an empty name.
    d.printer = bytes.mid(nameEnd + 10 + length).chopped(2);
    return d;
}

// Keyed by the bare name, so two deliveries of the same name fall together with the later one
// kept, and the order of arrival is lost. A test that must notice a file sent twice has to count
// connections instead.
QMap<QByteArray, Delivery> ByName(const std::vector<RecordingAgent::Connection>& connections) {
    QMap<QByteArray, Delivery> result;
    for (const auto& c : connections) {
        // A probe carries no message.
        if (c.size == 0)
            continue;
        const Delivery d = Decode(c.bytes());
        result.insert(d.name, d);
    }
    return result;
}

// Ten files are written and six have a monitored extension. Two .txt files go unsent as companions
// of pedido.etq and l.etq, and two files stay: the .doc and the upper-case .TXT.
TEST(FolderMonitor, DeliversTheTreeWithPrinterNamesAndRemovesWhatWasSent) {
    // Names that differ only in case are one file on Windows.
#ifdef Q_OS_WIN
#define ZORVO_UPPER "OUTRO"
#else
// Where case matters, the upper-case pair can share its stem with pedido.etq and still be separate
// files. It is a macro so that it joins the ".ETQ" beside it into a single literal, which
// QStringLiteral needs.
#define ZORVO_UPPER "PEDIDO"
#endif
    TempDir dir;
    dir.write(QStringLiteral("topo.pdf"), "T");
    // The extension is matched without regard to case, yet the agent must get the name exactly as
    // it is spelled on disk.
    dir.write(QStringLiteral("RELATORIO.PDF"), "R");
    dir.write(QStringLiteral("pedido.etq"), "E");
    dir.write(QStringLiteral("pedido.txt"), "companion");
    dir.write(QStringLiteral("Balcao/b.pdf"), "B");
    dir.write(QStringLiteral("Balcao/Lote/l.etq"), "L");
    dir.write(QStringLiteral("Balcao/Lote/l.txt"), "companion");
    dir.write(QStringLiteral("Balcao/nota.doc"), "other");
    dir.write(QStringLiteral(ZORVO_UPPER ".ETQ"), "upper");
    dir.write(QStringLiteral(ZORVO_UPPER ".TXT"), "upper companion");
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    // The blank after the comma is deliberate input: the .etq files go out only if the items of
    // the list are trimmed.
    const auto settings = Settings(dir.path(), QStringLiteral(".pdf, .etq"), agent.port());
    monitor.Tick(settings);

    const auto received = ByName(agent.waitForConnections(6));
    // As ByName merges equal names, a size of six also shows that six different names arrived. It
    // has to hold before the entries are looked up.
    ASSERT_EQ(received.size(), 6);
    // The printer is the folder the file lies directly in: Balcao/Lote/l.etq goes to "Lote", not
    // to "Balcao" or "Balcao/Lote". A file at the top of the monitored folder goes with an empty
    // printer.
    const struct {
        const char* name;
        const char* content;
        const char* printer;
    } expected[] = {{"topo.pdf", "T", ""},   {"RELATORIO.PDF", "R", ""},
                    {"pedido.etq", "E", ""}, {"b.pdf", "B", "Balcao"},
                    {"l.etq", "L", "Lote"},  {ZORVO_UPPER ".ETQ", "upper", ""}};
    for (const auto& e : expected) {
        ASSERT_TRUE(received.contains(e.name)) << e.name;
        EXPECT_EQ(received[e.name].content, QByteArray(e.content)) << e.name;
        EXPECT_EQ(received[e.name].printer, QByteArray(e.printer)) << e.name;
    }
    // pedido.txt and l.txt were never sent, as .txt is not in the list; they are gone because they
    // are companions of delivered files.
    for (const char* gone :
         {"topo.pdf", "RELATORIO.PDF", "pedido.etq", "pedido.txt", "Balcao/b.pdf",
          "Balcao/Lote/l.etq", "Balcao/Lote/l.txt", ZORVO_UPPER ".ETQ"})
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QString::fromUtf8(gone)))) << gone;
    // The companion rule is case-sensitive; unmonitored files stay.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral(ZORVO_UPPER ".TXT"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Balcao/nota.doc"))));
    EXPECT_TRUE(reporter.errors.isEmpty());
    // One line for each of the six deliveries. Removing a companion adds no line of its own.
    ASSERT_EQ(reporter.logs.size(), 6);
    EXPECT_TRUE(reporter.logs.contains(
        QStringLiteral("Arquivo b.pdf enviado com sucesso para 127.0.0.1:%1").arg(agent.port())));

    // Nothing is left to send at the next tick.
    monitor.Tick(settings);
    // Asks for one connection more than should exist, so the call has to wait out its 300 ms and
    // would catch a late seventh. The agent keeps the earlier connections, hence the total of six
    // over both ticks. Other tests prove that nothing was sent in the same way.
    EXPECT_EQ(agent.waitForConnections(7, std::chrono::milliseconds(300)).size(), 6u);
}
#undef ZORVO_UPPER

// The folders are named like extensions to catch a swap made anywhere in the path: replacing each
// ".etq" in dados.etq/pedido.etq would give dados.txt/pedido.txt, which exists here and must
// survive.
TEST(FolderMonitor, CompanionsComeFromTheFinalExtensionOnly) {
    TempDir dir;
    dir.write(QStringLiteral("dados.etq/pedido.etq"), "E");
    dir.write(QStringLiteral("dados.etq/pedido.txt"), "its companion");
    dir.write(QStringLiteral("dados.txt/pedido.txt"), "unrelated");
    dir.write(QStringLiteral("nota.etq.pdf"), "P");
    dir.write(QStringLiteral("nota.txt.pdf"), "unrelated");
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    monitor.Tick(Settings(dir.path(), QStringLiteral(".etq,.pdf"), agent.port()));
    // nota.etq.pdf ends in .pdf and so has no companion. Were nota.txt.pdf taken for one, it could
    // vanish before its own delivery and only two connections would arrive.
    EXPECT_EQ(agent.waitForConnections(3).size(), 2u + 1u) << "nota.txt.pdf is monitored too";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("dados.etq/pedido.txt"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("dados.txt/pedido.txt"))));
}

// A pair whose partner has a monitored extension of its own: each member is delivered once, as a
// file of its own; a partner that is not monitored goes with the delivered member unsent.
struct PairCase {
    // Becomes part of the test's name through the lambda given to the instantiation, so it may
    // hold only characters that gtest accepts there, and it must be unique within the suite.
    const char* label;
    QString extensions;
    // Must be listed in sorted order, because the test sorts what it received before comparing the
    // two.
    QStringList sent; // each exactly once
};

class MonitoredPair : public testing::TestWithParam<PairCase> {};

// Whatever the list of extensions, all four files have to be gone in the end; what differs between
// the cases is which of them travelled to the agent and which were only removed.
TEST_P(MonitoredPair, EachMonitoredMemberIsDeliveredOnceAndBothAreGone) {
    const PairCase& c = GetParam();
    const QStringList files = {"par.etq", "par.txt", "Balcao/lote.etq", "Balcao/lote.txt"};
    TempDir dir;
    // Each file holds its own name, so a delivery whose name and content come from different files
    // is noticed below.
    for (const QString& file : files)
        dir.write(file, QFileInfo(file).fileName().toLatin1());
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    const auto settings = Settings(dir.path(), c.extensions, agent.port());
    monitor.Tick(settings);
    // The second tick would send again whatever the first one left behind, so a member delivered
    // twice turns up in the list.
    monitor.Tick(settings);

    QStringList sent;
    // The connections are walked one by one and not through ByName, which would hide a duplicate.
    // Decoding each of them works because the settings take the agent for online, so there is no
    // empty probe among them.
    for (const auto& connection :
         agent.waitForConnections(std::size_t(c.sent.size()) + 1, std::chrono::milliseconds(300))) {
        const Delivery d = Decode(connection.bytes());
        EXPECT_EQ(d.content, d.name);
        sent.append(QString::fromLatin1(d.name));
    }
    sent.sort();
    EXPECT_EQ(sent, c.sent) << sent.join(u' ').toStdString();
    EXPECT_TRUE(reporter.errors.isEmpty()) << reporter.errors.join(u'\n').toStdString();
    // A partner that goes unsent gets no line, so there are exactly as many lines as deliveries.
    EXPECT_EQ(reporter.logs.size(), c.sent.size()) << reporter.logs.join(u'\n').toStdString();
    for (const QString& file : files)
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(file))) << file.toStdString();
}

// Blanks around the items and their order in the list must not change the outcome. "OnlyTxt" turns
// the roles round: the .txt files are delivered and the .etq files go along as their companions.
INSTANTIATE_TEST_SUITE_P(
    Extensions, MonitoredPair,
    testing::Values(PairCase{"Both",
                             QStringLiteral(".etq,.txt"),
                             {"lote.etq", "lote.txt", "par.etq", "par.txt"}},
                    PairCase{"BothSpacedReversed",
                             QStringLiteral(" .txt , .etq "),
                             {"lote.etq", "lote.txt", "par.etq", "par.txt"}},
                    PairCase{"OnlyEtq", QStringLiteral(".etq"), {"lote.etq", "par.etq"}},
                    PairCase{"OnlyTxt", QStringLiteral(".pdf,.txt"), {"lote.txt", "par.txt"}},
                    // Items are compared as typed with lower-cased extensions: ".ETQ" matches
                    // nothing, so the .etq files are partners only.
                    PairCase{"UpperCaseItemMatchesNothing",
                             QStringLiteral(".ETQ,.txt"),
                             {"lote.txt", "par.txt"}}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.label); });

#ifndef _WIN32 // links
// A portable copy keeps its settings and log beside the executable, and that folder may be the
// monitored one: they are never sent nor removed, under any name that leads to them.
struct ProtectedCase {
    const char* label;
    QString extensions;
    // How the monitor is told about the settings file, relative to the folder.
    QString settingsSpelling;
};

// gtest finds this by argument lookup and prints the label when a case fails; without it the
// parameter would be shown as raw bytes.
void PrintTo(const ProtectedCase& c, std::ostream* os) {
    *os << c.label;
}

class ProgramFiles : public testing::TestWithParam<ProtectedCase> {};

// Protection has to work in two ways: by path, for a name that resolves to a protected file, and
// by file identity, for a hard link, whose path has nothing in common with the protected one.
TEST_P(ProgramFiles, AreNeverSentNorRemovedAndNothingIsSaidAboutThem) {
    const ProtectedCase& c = GetParam();
    TempDir dir;
    const QString settingsFile = dir.write(QStringLiteral("ZorvoClient.json"), "{}");
    const QString logFile = dir.write(QStringLiteral("ZorvoClient.txt"), "log");
    // Its companion is the log.
    dir.write(QStringLiteral("ZorvoClient.etq"), "etiqueta");
    dir.write(QStringLiteral("pedido.pdf"), "pdf");
    QDir().mkpath(dir.filePath(QStringLiteral("Sub")));
    // The target is relative and is resolved from Sub, where the link lies, so it leads up to the
    // settings file.
    ASSERT_TRUE(QFile::link(QStringLiteral("../ZorvoClient.json"),
                            dir.filePath(QStringLiteral("Sub/atalho.json"))));
    // A hard link is a second name for the same file, with no target to follow. Only the file's
    // identity shows that Sub/copia.json is the settings.
    ASSERT_EQ(::link(QFile::encodeName(settingsFile).constData(),
                     QFile::encodeName(dir.filePath(QStringLiteral("Sub/copia.json"))).constData()),
              0);
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    // The settings file is given in the spelling of the case and the log in its plain path. The
    // monitor has to match both with the paths that the scan finds.
    monitor.SetProtectedFiles({dir.path() + u'/' + c.settingsSpelling, logFile});
    const auto settings = Settings(dir.path(), c.extensions, agent.port());
    monitor.Tick(settings);
    monitor.Tick(settings);

    const auto received = ByName(agent.waitForConnections(3, std::chrono::milliseconds(300)));
    // QMap orders its keys by byte value, so the upper-case "Z" comes before the lower-case "p".
    EXPECT_EQ(received.keys(), QList<QByteArray>({"ZorvoClient.etq", "pedido.pdf"}));
    // Two ticks and only the two delivery lines: files passed over because they are protected must
    // not be mentioned, as that would repeat at every tick.
    EXPECT_EQ(reporter.logs.size(), 2) << reporter.logs.join(u'\n').toStdString();
    EXPECT_TRUE(reporter.errors.isEmpty());
    EXPECT_EQ(TempDir::read(settingsFile), QByteArray("{}"));
    EXPECT_EQ(TempDir::read(logFile), QByteArray("log"));
    // QFileInfo::exists follows a symbolic link and is false when its target is missing, so for
    // atalho.json this also shows that the settings file is still in place.
    for (const char* kept : {"Sub/atalho.json", "Sub/copia.json"})
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QString::fromLatin1(kept)))) << kept;

    // A save puts a new file in the old one's place; the old one, still under its second
    // name, is no longer the settings.
    const QString saved = dir.write(QStringLiteral("salvando.tmp"), "{\"novo\": 1}");
    // The rename gives the settings path to another file, while Sub/copia.json goes on naming the
    // old one with the content "{}". From here on the two no longer share an identity.
    ASSERT_EQ(
        ::rename(QFile::encodeName(saved).constData(), QFile::encodeName(settingsFile).constData()),
        0);
    // The identity of the settings file has to be looked up afresh. With the one known from the
    // earlier ticks, copia.json would stay protected and the newly saved file would be known by
    // its path alone.
    monitor.Tick(settings);
    const auto later = ByName(agent.waitForConnections(4, std::chrono::milliseconds(300)));
    // copia.json is an ordinary file now and goes out with the old content. atalho.json leads to
    // the settings by path, so it follows to the new file and stays protected.
    EXPECT_EQ(later.keys(), QList<QByteArray>({"ZorvoClient.etq", "copia.json", "pedido.pdf"}));
    EXPECT_EQ(later[QByteArray("copia.json")].content, QByteArray("{}"));
    EXPECT_EQ(TempDir::read(settingsFile), QByteArray("{\"novo\": 1}"));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Sub/atalho.json"))));
    EXPECT_EQ(TempDir::read(logFile), QByteArray("log"));
}

// In "LogAsCompanionOnly" no scan picks the log, since .txt is not monitored; the danger is the
// removal that follows the delivery of ZorvoClient.etq. The odd spelling leads through Sub, which
// the test creates before the first tick.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFiles,
    testing::Values(ProtectedCase{"LogMonitored", QStringLiteral(".json,.txt,.etq,.pdf"),
                                  QStringLiteral("ZorvoClient.json")},
                    // The log only as the companion of a delivered file.
                    ProtectedCase{"LogAsCompanionOnly", QStringLiteral(".json,.etq,.pdf"),
                                  QStringLiteral("ZorvoClient.json")},
                    ProtectedCase{"AnotherSpelling", QStringLiteral(".json,.txt,.etq,.pdf"),
                                  QStringLiteral("./Sub/..//ZorvoClient.json")}),
    [](const testing::TestParamInfo<ProtectedCase>& info) {
        return std::string(info.param.label);
    });

#endif

// An agent that is up or down at the flick of a flag; it records what it was given.
struct ScriptedClient : IDeliveryClient {
    // One switch for both calls, though each fails with its own outcome: Probe with probeFailure
    // and SendFile with failure. A test can so make the two tell different stories.
    bool reachable = true;
    TDeliveryOutcome failure = Refused();
    int probes = 0;
    // Holds each call of SendFile, also those that fail, while sent holds only the confirmed ones.
    // Comparing them shows whether a file was tried and failed or was not tried.
    QStringList attempts;
    QStringList sent;
    // Runs before each delivery; may raise EFileError, as opening an unopenable file does.
    std::function<void(const QString&)> beforeSend;

    // What a failed probe says.
    TDeliveryOutcome probeFailure = Refused();

    TDeliveryOutcome Probe(const TAgentAddress&) override {
        ++probes;
        return reachable ? TDeliveryOutcome::Success() : probeFailure;
    }
    TDeliveryOutcome SendFile(const TAgentAddress&, const QString& fileName,
                              const QString&) override {
        // Only the bare name is recorded, because the path handed over during a send is not the
        // one the file was written under.
        const QString name = QFileInfo(fileName).fileName();
        attempts.append(name);
        // This comes before the check of reachable, so a file that cannot be opened is reported as
        // such even when the agent is down. The exception is turned into an outcome here and does
        // not reach the monitor.
        try {
            if (beforeSend)
                beforeSend(fileName);
        } catch (const EFileError& e) {
            return TDeliveryOutcome::Raised(TDeliveryOutcome::Kind::CannotOpen, e);
        }
        if (!reachable)
            return failure;
        sent.append(name);
        return TDeliveryOutcome::Success();
    }
};

// One way for the agent to fail and the exact box it must bring. A refused connection gets the
// advice to check the address, while the other cases quote the error message.
struct OutageCase {
    const char* label;
    TDeliveryOutcome failure;
    QString box; // for the agent at 127.0.0.1:9100
};

class AgentOutage : public testing::TestWithParam<OutageCase> {};

// Follows one outage from start to end: a single failed send ends the tick, later ticks only
// probe, and the tick whose probe succeeds also delivers the waiting files.
TEST_P(AgentOutage, OneBoxStopsTheTickAndTheAgentsReturnDeliversEverythingInOneTick) {
    const OutageCase& c = GetParam();
    TempDir dir;
    for (const char* name : {"a.pdf", "b.pdf", "Balcao/c.pdf"})
        dir.write(QString::fromLatin1(name), "x");
    Reporter reporter;
    auto client = std::make_shared<ScriptedClient>();
    client->reachable = false;
    client->failure = c.failure;
    TFolderMonitor monitor(reporter, nullptr, client);
    auto settings = Settings(dir.path(), QStringLiteral(".pdf"), 9100);

    monitor.Tick(settings);
    EXPECT_EQ(client->probes, 0) << "an agent taken for online is not probed";
    // Three files are waiting, but the first failure already tells that the agent is away, so
    // trying the other two would only repeat the error.
    EXPECT_EQ(client->attempts.size(), 1) << "the other files wait";
    EXPECT_EQ(reporter.states, std::vector<bool>{false});
    EXPECT_EQ(reporter.errors, QStringList{c.box});
    ASSERT_EQ(reporter.logs.size(), 1);
    EXPECT_TRUE(reporter.logs[0].startsWith(
        QStringLiteral("Serviço offline: não foi possível enviar para 127.0.0.1:9100. Erro: ")));
    // The socket errors among the cases contain "\r\n". The log has to fold them into one line,
    // whereas the box above is compared with the break still in it.
    EXPECT_FALSE(reporter.logs[0].contains(u'\n'));

    // Still down: each tick probes, and says nothing more.
    settings.serverOK = false;
    // With serverOK false a tick probes first and goes on to the files only if the probe succeeds.
    // That is why the probes rise to 2 while the attempts stay at 1.
    monitor.Tick(settings);
    monitor.Tick(settings);
    EXPECT_EQ(client->probes, 2);
    EXPECT_EQ(client->attempts.size(), 1);
    EXPECT_EQ(reporter.errors.size(), 1);
    EXPECT_EQ(reporter.logs.size(), 1);

    client->reachable = true;
    monitor.Tick(settings);
    // The two failed probes in between add no state: the caller already held the agent for
    // offline, so nothing had changed.
    EXPECT_EQ(reporter.states, (std::vector<bool>{false, true}));
    ASSERT_GE(reporter.logs.size(), 2);
    EXPECT_EQ(reporter.logs[1],
              QStringLiteral("Serviço online: o agente em 127.0.0.1:9100 voltou a responder"));
    // Sorted because the order in which the files of one tick go out is not what is tested here.
    client->sent.sort();
    EXPECT_EQ(client->sent, QStringList({"a.pdf", "b.pdf", "c.pdf"}));
    // One line for the outage, one for the return and three for the deliveries.
    EXPECT_EQ(reporter.logs.size(), 5);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Balcao/c.pdf"))));
    EXPECT_EQ(reporter.errors.size(), 1);
}

// Failure() does not set the connected flag, so the "Reset" case is not a connection broken
// halfway, which would be tried again within the tick. It counts as an outage and stops the tick
// at the first attempt, like the other cases.
INSTANTIATE_TEST_SUITE_P(
    Failures, AgentOutage,
    testing::Values(
        OutageCase{"Refused", Refused(),
                   QStringLiteral("Houve um erro ao tentar enviar para 127.0.0.1:9100.\r"
                                  "Verifique se o Zorvo está ativo no IP/porta informado.")},
        OutageCase{"Reset",
                   Failure(TDeliveryOutcome::Kind::Reset,
                           QStringLiteral("Socket Error # 104\r\nConnection reset by peer.")),
                   QStringLiteral("Houve um erro ao tentar enviar para 127.0.0.1:9100. Erro: "
                                  "Socket Error # 104\r\nConnection reset by peer.")},
        OutageCase{"TimedOut",
                   Failure(TDeliveryOutcome::Kind::TimedOut,
                           QStringLiteral("Socket Error # 110\r\nConnection timed out.")),
                   QStringLiteral("Houve um erro ao tentar enviar para 127.0.0.1:9100. Erro: "
                                  "Socket Error # 110\r\nConnection timed out.")},
        OutageCase{"NoHost", TDeliveryOutcome::MissingHost(),
                   QStringLiteral("Houve um erro ao tentar enviar para 127.0.0.1:9100. Erro: "
                                  "A Host is required")}),
    [](const testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.label); });

// The same course as the scripted outage, but with real sockets, so the refusal and its text come
// from the system.
TEST(FolderMonitor, StoppedAgentThenOneStartingOnItsPortOverTheNetwork) {
    TempDir dir;
    dir.write(QStringLiteral("a.pdf"), "A");
    dir.write(QStringLiteral("Balcao/b.pdf"), "B");
    // Held by a pointer because it has to be destroyed in the middle of the test, before another
    // agent can take over its port.
    auto first = std::make_unique<RecordingAgent>();
    const unsigned short port = first->port();
    first->stopListening();
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    auto settings = Settings(dir.path(), QStringLiteral(".pdf"), port);
    monitor.Tick(settings);
    EXPECT_EQ(reporter.errors,
              QStringList(QStringLiteral("Houve um erro ao tentar enviar para 127.0.0.1:%1.\r"
                                         "Verifique se o Zorvo está ativo no IP/porta informado.")
                              .arg(port)));
    EXPECT_EQ(reporter.states, std::vector<bool>{false});
    // value(0) yields an empty string when nothing was logged, so a missing line fails the check
    // instead of reading past the end of the list.
    EXPECT_TRUE(reporter.logs.value(0).contains(QStringLiteral("Connection refused")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("a.pdf"))));

    settings.serverOK = false;
    // The first agent must be gone before the second one is built on the same port, since both
    // cannot hold it at once.
    first.reset();
    RecordingAgent::Options options;
    options.port = port;
    RecordingAgent agent(options);
    monitor.Tick(settings);
    // Three connections are expected: the probe made because serverOK is false, which ByName skips
    // as empty, and one for each of the two files.
    const auto received = ByName(agent.waitForConnections(3));
    EXPECT_EQ(received.size(), 2) << "the probe carries no file";
    EXPECT_EQ(received[QByteArray("b.pdf")].printer, QByteArray("Balcao"));
    EXPECT_EQ(reporter.states, (std::vector<bool>{false, true}));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a.pdf"))));
    EXPECT_EQ(reporter.errors.size(), 1);
}

// One monitor meets two agents in turn. The first loses the message and the file must stay; the
// second takes it whole and only then may the file go.
TEST(FolderMonitor, OnlyAConfirmedDeliveryRemovesTheFile) {
    // The agent closes before the message came; Wine shows the reset to no read.
    TempDir dir;
    const QByteArray content(2000, 'a');
    const QString path = dir.write(QStringLiteral("P1/a.pdf"), content);
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    {
        // Closes without reading: the message is lost, so the file stays, held for a later try,
        // and the log says why; one job broken is no outage and gets no box.
        HostileAgent dropping(HostileAgent::Kind::ClosesAtOnce);
        monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), dropping.port()));
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_TRUE(reporter.errors.isEmpty());
        // The job is held once its attempts in the tick are used up. Exactly one such line is
        // expected, and the count has to be asserted before held[0] is read.
        const QStringList held = reporter.logs.filter(QStringLiteral("Arquivo a.pdf retido após"));
        ASSERT_EQ(held.size(), 1) << reporter.logs.join(u'\n').toStdString();
        EXPECT_TRUE(held[0].contains(QStringLiteral(". Erro: Socket Error # ")))
            << held[0].toStdString();
        for (const QString& line : reporter.logs)
            EXPECT_FALSE(line.contains(QStringLiteral("enviado com sucesso")))
                << line.toStdString();
    }
    // Greets before reading (another agent: the held job is tried at once): it still gets every
    // byte, and only then is the file removed.
    HostileAgent greeting(HostileAgent::Kind::GreetsFirst);
    // The other port makes this another agent address, so the hold earned with the first agent
    // does not delay the file. serverOK may stay true, because the lost message was not counted as
    // an outage.
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), greeting.port()));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Compared byte for byte with a freshly built message, which covers the leading bytes, the
    // length and the printer "P1" as well as the content.
    EXPECT_EQ(greeting.waitForConnections(1).at(0).head, FileMessage("a.pdf", content, "P1"));
    EXPECT_TRUE(reporter.errors.isEmpty());
}

// Five ticks that must not send anything, three of which leave a line. An unreachable agent
// already known to be offline and an empty folder setting stay silent.
TEST(FolderMonitor, OfflineOrMissingFolderSendsNothing) {
    TempDir dir;
    dir.write(QStringLiteral("a.pdf"), "A");
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    // Offline and still unreachable; offline with no host to probe.
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), ClosedPort(), false));
    // The port belongs to a listening agent, so a monitor that tried some default host in place of
    // the empty one could show up as a connection below.
    TTickSettings noHost = Settings(dir.path(), QStringLiteral(".pdf"), agent.port(), false);
    noHost.serverHost.clear();
    monitor.Tick(noHost);
    monitor.Tick(
        Settings(dir.filePath(QStringLiteral("sumiu")), QStringLiteral(".pdf"), agent.port()));
    monitor.Tick(Settings(QString(), QStringLiteral(".pdf"), agent.port()));
    // A file is not a folder to monitor.
    monitor.Tick(
        Settings(dir.filePath(QStringLiteral("a.pdf")), QStringLiteral(".pdf"), agent.port()));
    // Not even a probe may arrive. The ticks that use this agent's port stop at the missing host
    // or at the folder.
    EXPECT_TRUE(agent.waitForConnections(1, std::chrono::milliseconds(300)).empty());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("a.pdf"))));
    EXPECT_TRUE(reporter.errors.isEmpty());
    EXPECT_EQ(reporter.logs,
              QStringList({QStringLiteral("Envio automático parado: o endereço do agente não tem "
                                          "host. Corrija o host e a porta do agente."),
                           QStringLiteral("Pasta monitorada não encontrada: %1")
                               .arg(dir.filePath(QStringLiteral("sumiu"))),
                           QStringLiteral("Pasta monitorada não encontrada: %1")
                               .arg(dir.filePath(QStringLiteral("a.pdf")))}));
    // An agent that was offline and still is brings no state change, and an address without a host
    // does not count as one either.
    EXPECT_TRUE(reporter.states.empty());
}

// The address is checked before anything else is done with it: neither a probe nor a send is made,
// and the reason is logged once for each different address.
TEST(FolderMonitor, UnusableAddressIsNamedOnceUntilItChangesAndIsNeverTried) {
    TempDir dir;
    dir.write(QStringLiteral("a.pdf"), "A");
    Reporter reporter;
    auto client = std::make_shared<ScriptedClient>();
    TFolderMonitor monitor(reporter, nullptr, client);
    const QString stopped = QStringLiteral("Envio automático parado: %1. Corrija o host e a porta "
                                           "do agente.");
    // Covers an empty port, both sides of the range 1 to 65535, a negative number, an IPv6 address
    // and an empty host. The reason quotes the value as it was typed.
    const struct {
        const char* host;
        const char* port;
        const char* reason;
    } cases[] = {
        {"127.0.0.1", "", "a porta do agente está vazia"},
        {"127.0.0.1", "0", "a porta do agente deve ser um número de 1 a 65535 (\"0\")"},
        {"127.0.0.1", "65536", "a porta do agente deve ser um número de 1 a 65535 (\"65536\")"},
        {"127.0.0.1", "-1", "a porta do agente deve ser um número de 1 a 65535 (\"-1\")"},
        {"::1", "9100", "o agente deve ter um endereço IPv4 (IPv6 não é suportado): \"::1\""},
        {"", "9100", "o endereço do agente não tem host"},
    };
    QStringList expected;
    for (const auto& c : cases) {
        TTickSettings settings{{.serverHost = QString::fromUtf8(c.host),
                                .serverPort = QString::fromUtf8(c.port),
                                .monitoredFolder = dir.path(),
                                .monitoredExtensions = QStringLiteral(".pdf")},
                               false};
        // Three ticks for each address, two as offline and one as online, must leave a single
        // line. Six addresses therefore give the six expected lines, however often the monitor
        // ticks.
        monitor.Tick(settings);
        monitor.Tick(settings);
        // Taken for online, it is still not sent to.
        settings.serverOK = true;
        monitor.Tick(settings);
        expected << stopped.arg(QString::fromUtf8(c.reason));
    }
    EXPECT_EQ(reporter.logs, expected);
    EXPECT_EQ(client->probes, 0);
    EXPECT_TRUE(client->attempts.isEmpty());
    EXPECT_TRUE(reporter.errors.isEmpty());
    EXPECT_TRUE(reporter.states.empty());

    // Corrected, it works; broken again, it is named again.
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), 9100, false));
    // The corrected settings start as offline, so this delivery needed a successful probe first.
    // That tick logs two lines, the return of the agent and the delivery.
    EXPECT_EQ(client->sent, QStringList(QStringLiteral("a.pdf")));
    dir.write(QStringLiteral("b.pdf"), "B");
    TTickSettings broken = Settings(dir.path(), QStringLiteral(".pdf"), 9100);
    broken.serverPort = QStringLiteral("0");
    monitor.Tick(broken);
    monitor.Tick(broken);
    EXPECT_EQ(client->sent, QStringList(QStringLiteral("a.pdf")));
    // The three new lines are the agent's return, the delivery of a.pdf and the broken address.
    // Port "0" was already named in the loop, so the usable address in between must have cleared
    // that memory.
    EXPECT_EQ(reporter.logs.size(), expected.size() + 3);
    EXPECT_EQ(reporter.logs.last(),
              stopped.arg("a porta do agente deve ser um número de 1 a 65535 (\"0\")"));
}

// The start-up probe and the ticks have to share one memory of the outage, or each of them would
// name the missing host for itself.
TEST(FolderMonitor, HostNotFoundIsNamedOncePerOutage) {
    TempDir dir;
    Reporter reporter;
    auto client = std::make_shared<ScriptedClient>();
    client->reachable = false;
    client->probeFailure = Failure(TDeliveryOutcome::Kind::HostNotFound,
                                   QStringLiteral("Socket Error # -2\r\nHost not found."));
    TFolderMonitor monitor(reporter, nullptr, client);
    TTickSettings settings = Settings(dir.path(), QStringLiteral(".pdf"), 9100, false);
    settings.serverHost = QStringLiteral("agente.loja");
    const QString notFound = QStringLiteral(
        "Serviço offline: não foi possível conectar a agente.loja:9100: o host \"agente.loja\" "
        "não foi encontrado; confira o nome ou use o endereço IP do agente.");
    // The start-up probe and the ticks after it: one line for the outage.
    EXPECT_FALSE(monitor.Probe(TAgentAddress(settings.serverHost, settings.serverPort)));
    monitor.Tick(settings);
    monitor.Tick(settings);
    // One direct call of Probe and two ticks. The line appears once although the host was looked
    // for three times.
    EXPECT_EQ(client->probes, 3);
    EXPECT_EQ(reporter.logs, QStringList(notFound));

    // Back, then gone again: a new outage.
    client->reachable = true;
    monitor.Tick(settings);
    client->reachable = false;
    monitor.Tick(settings);
    monitor.Tick(settings);
    // The missing host, the agent's return and the missing host again. The folder is empty, so no
    // delivery adds a line between them.
    ASSERT_EQ(reporter.logs.size(), 3);
    EXPECT_EQ(reporter.logs[2], notFound);

    // A refused probe stays as quiet as before.
    client->probeFailure = Refused();
    settings.serverHost = QStringLiteral("127.0.0.1");
    monitor.Tick(settings);
    EXPECT_EQ(reporter.logs.size(), 3);
    // Only the return is a change. The settings say offline throughout, so a failed probe merely
    // confirms what the caller already holds.
    EXPECT_EQ(reporter.states, std::vector<bool>{true});
}

// The file was delivered but cannot be removed, so it is found again at every tick. The monitor
// has to remember the delivered version, or the agent would print it each time.
TEST(FolderMonitor, UndeletableDeliveredFileIsSentOnceUntilItChanges) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("preso.pdf"), "v1");
    // Neither monitored here nor a companion, as a .pdf has none, so it must not add to the counts
    // below.
    dir.write(QStringLiteral("preso.etq"), "x");
    RecordingAgent agent;
    Reporter reporter;
    auto remover = std::make_unique<FailingRemover>();
    remover->refused.insert(QStringLiteral("preso.pdf"));
    TFolderMonitor monitor(reporter, std::move(remover));
    const auto settings = Settings(dir.path(), QStringLiteral(".pdf"), agent.port());
    for (int tick = 0; tick < 3; ++tick)
        monitor.Tick(settings);
    EXPECT_EQ(agent.waitForConnections(2, std::chrono::milliseconds(300)).size(), 1u);
    // One line for the delivery and one for the failed removal. The second and third ticks say
    // nothing, although the file is still lying there.
    EXPECT_EQ(reporter.logs.size(), 2);
    EXPECT_EQ(reporter.logs.last(), QStringLiteral("Arquivo preso.pdf foi enviado, mas não pôde "
                                                   "ser removido; não será enviado de novo "
                                                   "enquanto não mudar"));
    // A new version is new work.
    dir.write(QStringLiteral("preso.pdf"), "version 2");
    // The content grew from 2 to 9 bytes, so the version differs from the remembered one by its
    // size, even if both writes got the same time.
    monitor.Tick(settings);
    const auto received = agent.waitForConnections(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(Decode(received[1].bytes()).content, QByteArray("version 2"));
    EXPECT_TRUE(reporter.errors.isEmpty());
}

// A file that changes while it is sent may have reached the agent incomplete. It must therefore
// stay and be sent again, even though the first delivery was confirmed.
TEST(FolderMonitor, FileWrittenDuringItsSendStaysAndIsSentAgainWhole) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("crescendo.pdf"), "part");
    RecordingAgent agent;
    Reporter reporter;
    auto client = std::make_unique<ClientWithHook>();
    // Lets the hook act on the first send only. Appending at each send would change the file every
    // time, and it would never be removed.
    bool appended = false;
    client->beforeSend = [&](const QString& file) {
        if (appended)
            return;
        appended = true;
        // Size and time move after the monitor took its stamp.
        QFile f(file);
        f.open(QIODevice::Append);
        // The file object closes at the end of the hook, so these bytes are written out before the
        // real client opens the file.
        f.write(" and the rest");
    };
    TFolderMonitor monitor(reporter, nullptr, std::move(client));
    const auto settings = Settings(dir.path(), QStringLiteral(".pdf"), agent.port());
    monitor.Tick(settings);
    ASSERT_TRUE(QFileInfo::exists(path));
    monitor.Tick(settings);
    EXPECT_FALSE(QFileInfo::exists(path));
    const auto received = agent.waitForConnections(2);
    ASSERT_EQ(received.size(), 2u);
    // Only the second message is compared. What the first one carried does not matter, as long as
    // the whole file follows it.
    EXPECT_EQ(Decode(received[1].bytes()).content, QByteArray("part and the rest"));
}

#ifndef _WIN32 // identities and times set to the nanosecond are POSIX here
// Puts a new version in place of path by a rename, with the old one's size and time: only its
// identity tells them apart.
// The stamp is taken from `like` (the file itself unless said otherwise).
void ReplaceKeepingStamp(const QString& path, const QByteArray& content,
                         const QString& like = QString()) {
    // Size and times are copied so that a check which relies on them alone would take the new file
    // for the old one. The ASSERT macros return from this helper only, not from the test that
    // calls it.
    struct stat old {};
    ASSERT_EQ(::stat(QFile::encodeName(like.isEmpty() ? path : like).constData(), &old), 0);
    // Contents of another length would give the replacement away by its size; "etq v1" and "etq
    // v2" both have 6 bytes.
    ASSERT_EQ(content.size(), qsizetype(old.st_size));
    // Made beside the target so that the rename stays within one file system. Its ending .novo is
    // not monitored.
    const QString temp = path + QStringLiteral(".novo");
    {
        QFile f(temp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
    }
    // utimensat expects the access time first and the modification time second.
    const timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(temp).constData(), times, 0), 0);
    ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()),
              0);
    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &now), 0);
    // The old file still existed when the new one was created, so the system could not give both
    // the same inode number. The whole test rests on this difference.
    ASSERT_NE(now.st_ino, old.st_ino);
    // Makes sure that the file system kept the nanoseconds; a rounded time would tell the versions
    // apart and spoil the case.
    ASSERT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
}

// Reads each file as a delivery does; the first delivery then runs an action before the agent
// confirms it.
struct ActingClient : IDeliveryClient {
    QByteArrayList sent; // contents, in order
    std::function<void(const QString&)> duringSend;
    TDeliveryOutcome Probe(const TAgentAddress&) override { return TDeliveryOutcome::Success(); }
    TDeliveryOutcome SendFile(const TAgentAddress&, const QString& fileName,
                              const QString&) override {
        // Read before the action runs, so the record shows what the agent got and not what the
        // file became afterwards.
        sent.append(TempDir::read(fileName));
        // exchange empties the member before the action is called, so later deliveries, such as
        // the second tick's, run undisturbed.
        if (duringSend)
            std::exchange(duringSend, nullptr)(fileName);
        return TDeliveryOutcome::Success();
    }
};

struct DuringSendCase {
    const char* label;
    // Runs once, during the delivery of Balcao/pedido.etq, which lies at sentPath meanwhile.
    std::function<void(const TempDir&, const QString& sentPath)> act;
    // The first tick's log after its line for the delivery; %1 is the file's name.
    QStringList logs;
    // What reached the agent over two ticks, and the files left after them with their content.
    QByteArrayList sent;
    // Paths relative to the monitored folder. An empty map means that no file is left.
    QMap<QString, QByteArray> left;
};

void PrintTo(const DuringSendCase& c, std::ostream* os) {
    *os << c.label;
}

class ChangedDuringSend : public testing::TestWithParam<DuringSendCase> {};

// Two ticks tell whether a version was lost: what changed during the first send must either be
// sent in the second tick or still lie in the folder.
TEST_P(ChangedDuringSend, NothingUnsentIsRemovedAndTheLogSaysWhatHappened) {
    const DuringSendCase& c = GetParam();
    TempDir dir;
    dir.write(QStringLiteral("Balcao/pedido.etq"), "etq v1");
    dir.write(QStringLiteral("Balcao/pedido.txt"), "txt v1");
    Reporter reporter;
    auto client = std::make_shared<ActingClient>();
    client->duringSend = [&](const QString& sentPath) { c.act(dir, sentPath); };
    TFolderMonitor monitor(reporter, nullptr, client);
    const auto settings = Settings(dir.path(), QStringLiteral(".etq"), 9100);
    monitor.Tick(settings);
    // The delivery line always comes first, as the agent confirmed the file in each case. The
    // lines of the case then say what became of the file afterwards.
    QStringList logs = {
        QStringLiteral("Arquivo pedido.etq enviado com sucesso para 127.0.0.1:9100")};
    for (const QString& line : c.logs)
        logs.append(line.arg(QStringLiteral("pedido.etq")));
    EXPECT_EQ(reporter.logs, logs) << reporter.logs.join(u'\n').toStdString();
    EXPECT_TRUE(reporter.errors.isEmpty());

    monitor.Tick(settings);
    EXPECT_EQ(client->sent, c.sent);
    QMap<QString, QByteArray> left;
    // Lists files only, so an emptied folder, or a folder that took the name of the file, does not
    // count as something left.
    QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        left.insert(QDir(dir.path()).relativeFilePath(path), TempDir::read(path));
    }
    EXPECT_EQ(left, c.left);
}

// The %1 stays open in both texts; the test fills in the file's name when it builds the expected
// log.
const QString kSentAgain =
    QStringLiteral("Arquivo %1 foi alterado durante o envio e será enviado novamente");
const QString kGone =
    QStringLiteral("Arquivo %1 foi enviado, mas foi removido ou substituído durante o envio");

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedDuringSend,
    testing::Values(
        // The file is claimed while it is sent: a new version under its name is a file of its
        // own, sent at the next tick, and the version sent is the one removed.
        DuringSendCase{"NewVersionRenamedOverIt",
                       [](const TempDir& dir, const QString& sentPath) {
                           // The stamp is taken from sentPath because nothing lies under the
                           // original name while the file is claimed, so a stat of that path would
                           // fail.
                           ReplaceKeepingStamp(dir.filePath(QStringLiteral("Balcao/pedido.etq")),
                                               "etq v2", sentPath);
                       },
                       {},
                       {"etq v1", "etq v2"},
                       {}},
        DuringSendCase{"NewCompanionRenamedOverIt",
                       [](const TempDir& dir, const QString&) {
                           // The companion is not claimed and still lies under its name, so its
                           // own stamp is used. With equal size and times only its identity shows
                           // that "txt v2" is not the file seen before the send, and so it is
                           // kept.
                           ReplaceKeepingStamp(dir.filePath(QStringLiteral("Balcao/pedido.txt")),
                                               "txt v2");
                       },
                       {},
                       {"etq v1"},
                       {{"Balcao/pedido.txt", "txt v2"}}},
        // Written under its name anew: a new file, as the name is free while the file is sent.
        DuringSendCase{"WrittenUnderItsName",
                       [](const TempDir& dir, const QString&) {
                           dir.write(QStringLiteral("Balcao/pedido.etq"), "etq v1 and more");
                       },
                       {},
                       {"etq v1", "etq v1 and more"},
                       {}},
        // Written through the file itself (a writer that still holds it): what went may be cut
        // short, so it goes back under its name and is sent again whole.
        DuringSendCase{"AppendedThroughTheFileItself",
                       [](const TempDir&, const QString& sentPath) {
                           // Opens the claimed file itself, as a program that still has it open
                           // would write to it. The growth shows in the file's stamp after the
                           // send.
                           QFile file(sentPath);
                           ASSERT_TRUE(file.open(QIODevice::Append));
                           file.write(" and more");
                       },
                       {kSentAgain},
                       {"etq v1", "etq v1 and more"},
                       {}},
        // Taken away under its name: there was nothing there, and the version sent is removed.
        DuringSendCase{"NameRemoved",
                       [](const TempDir& dir, const QString&) {
                           QFile::remove(dir.filePath(QStringLiteral("Balcao/pedido.etq")));
                       },
                       {},
                       {"etq v1"},
                       {}},
        DuringSendCase{"Removed",
                       [](const TempDir&, const QString& sentPath) { QFile::remove(sentPath); },
                       {kGone},
                       {"etq v1"},
                       {}},
        DuringSendCase{"FolderRemoved",
                       [](const TempDir& dir, const QString&) {
                           // The claimed file lies in a folder inside Balcao, so it disappears
                           // together with its folder, and the result is the same as when the file
                           // itself is removed.
                           QDir(dir.filePath(QStringLiteral("Balcao"))).removeRecursively();
                       },
                       {kGone},
                       {"etq v1"},
                       {}},
        DuringSendCase{"FolderPutInItsPlace",
                       [](const TempDir& dir, const QString&) {
                           const QString path = dir.filePath(QStringLiteral("Balcao/pedido.etq"));
                           // Finds nothing to remove as long as the file is claimed; it only makes
                           // sure that mkpath can create a folder under that name.
                           QFile::remove(path);
                           QDir().mkpath(path);
                       },
                       {},
                       {"etq v1"},
                       {}}),
    [](const testing::TestParamInfo<DuringSendCase>& info) {
        return std::string(info.param.label);
    });

// The log written for the first time while its partner is under way: known by its path alone.
TEST(FolderMonitor, ALogBegunDuringTheSendOfItsPartnerIsNotRemoved) {
    TempDir dir;
    dir.write(QStringLiteral("ZorvoClient.etq"), "etiqueta");
    const QString logFile = dir.filePath(QStringLiteral("ZorvoClient.txt"));
    Reporter reporter;
    auto client = std::make_shared<ActingClient>();
    // The log does not exist when the send starts, so no identity is known for the companion. A
    // companion without one is removed without comparing it, which leaves the protected path as
    // the only thing that keeps the log.
    client->duringSend = [&](const QString&) {
        dir.write(QStringLiteral("ZorvoClient.txt"), "log");
    };
    TFolderMonitor monitor(reporter, nullptr, client);
    // Spelt otherwise than the scan spells it.
    monitor.SetProtectedFiles({dir.filePath(QStringLiteral("ZorvoClient.json")),
                               dir.path() + QStringLiteral("//Sub/../ZorvoClient.txt")});
    // Sub does not exist in this folder, so the given spelling of the log cannot be resolved
    // through the disk. It must be tidied as text before it can match the path ending in
    // /ZorvoClient.txt.
    monitor.Tick(Settings(dir.path(), QStringLiteral(".etq"), 9100));
    EXPECT_EQ(client->sent, QByteArrayList{"etiqueta"});
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("ZorvoClient.etq"))));
    EXPECT_EQ(TempDir::read(logFile), QByteArray("log"));
}
#endif

#ifndef _WIN32 // Windows allows no control characters in names
// In the message a CRLF ends both the file name and the printer, so a line break inside either
// would shift everything after it. Such files are left alone and named in the log.
TEST(FolderMonitor, NamesWithLineBreaksStayAndAreNamedOnceWhileUnchanged) {
    TempDir dir;
    const QString badFile = dir.write(QStringLiteral("P1/a\r\nb.pdf"), "A");
    // Here the file name is fine and the folder is the trouble, as it would travel as the
    // printer's name.
    const QString badFolder = dir.write(QStringLiteral("P\r\nX/c.pdf"), "C");
    dir.write(QStringLiteral("P1/ok.pdf"), "OK");
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    const auto settings = Settings(dir.path(), QStringLiteral(".pdf"), agent.port());
    monitor.Tick(settings);
    monitor.Tick(settings);

    const auto received = agent.waitForConnections(2, std::chrono::milliseconds(300));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes(), FileMessage("ok.pdf", "OK", "P1"));
    EXPECT_TRUE(QFileInfo::exists(badFile));
    EXPECT_TRUE(QFileInfo::exists(badFolder));
    EXPECT_TRUE(reporter.errors.isEmpty());
    const QString unsendable = QStringLiteral(
        "Arquivo %1 não será enviado: o nome do arquivo ou da pasta contém uma quebra de linha");
    // The breaks are shown as <CR><LF>, so the log line itself stays on one line.
    QStringList expected = {
        unsendable.arg(dir.filePath(QStringLiteral("P1/a<CR><LF>b.pdf"))),
        unsendable.arg(dir.filePath(QStringLiteral("P<CR><LF>X/c.pdf"))),
        QStringLiteral("Arquivo ok.pdf enviado com sucesso para 127.0.0.1:%1").arg(agent.port())};
    QStringList logs = reporter.logs;
    // Both lists are sorted because the order in which the scan meets the three files is not
    // fixed.
    logs.sort();
    expected.sort();
    EXPECT_EQ(logs, expected);

    // A new version is named again.
    dir.write(QStringLiteral("P1/a\r\nb.pdf"), "A, longer");
    monitor.Tick(settings);
    // Three lines from the first two ticks and one more for the changed file. The folder with the
    // break did not change and is not named again.
    EXPECT_EQ(reporter.logs.size(), 4);
    EXPECT_EQ(reporter.logs.last(), expected.filter(QStringLiteral("a<CR>")).value(0));
}
#endif

// Reads each file as a delivery does.
struct ContentsClient : IDeliveryClient {
    // Holds contents and not names, as two versions of mesmo.pdf go out under the same name and
    // only their contents differ.
    QByteArrayList sent;
    TDeliveryOutcome Probe(const TAgentAddress&) override { return TDeliveryOutcome::Success(); }
    TDeliveryOutcome SendFile(const TAgentAddress&, const QString& fileName,
                              const QString&) override {
        sent.append(TempDir::read(fileName));
        return TDeliveryOutcome::Success();
    }
};

// Files a run left claimed (it was stopped or killed while sending them) go back under their
// names and are sent; one whose name a newer file has taken waits until that one is gone.
TEST(FolderMonitor, FilesLeftClaimedGoBackUnderTheirNamesAndAreSentOnce) {
    // Sets up what a killed run leaves behind. antigo.pdf finds its name free and can go back at
    // once, while "mesmo v1" has to wait until "mesmo v2" is sent and removed.
    TempDir dir;
    // The program's mark: only its own claim folders are emptied.
    dir.write(QStringLiteral("Balcao/.zorvo-envio/.zorvo-pasta"), "");
    dir.write(QStringLiteral("Balcao/.zorvo-envio/antigo.pdf"), "antigo");
    dir.write(QStringLiteral("Balcao/.zorvo-envio/mesmo.pdf"), "mesmo v1");
    dir.write(QStringLiteral("Balcao/mesmo.pdf"), "mesmo v2");
    Reporter reporter;
    auto client = std::make_shared<ContentsClient>();
    TFolderMonitor monitor(reporter, nullptr, client);
    const auto settings = Settings(dir.path(), QStringLiteral(".pdf"), 9100);
    // More ticks than there are files to send, so the waiting file gets its turn and a second
    // delivery of any of them would show.
    for (int tick = 0; tick < 4; ++tick)
        monitor.Tick(settings);
    QByteArrayList sent = client->sent;
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, QByteArrayList({"antigo", "mesmo v1", "mesmo v2"}));
    // Hidden entries are asked for because the claim folder's name starts with a dot. An empty
    // list shows that the folder and its mark were cleared away too.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("Balcao")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_TRUE(reporter.errors.isEmpty());
    EXPECT_TRUE(reporter.logs.filter(QStringLiteral(".zorvo-envio")).isEmpty());
}

// Five ticks give three lines: gone, back, and gone again. Finding the folder resets the memory,
// so the next absence is named anew.
TEST(FolderMonitor, AMissingFolderIsNamedOnceWhileItIsAwayAndOnceWhenItIsBack) {
    TempDir dir;
    const QString folder = dir.filePath(QStringLiteral("fila"));
    Reporter reporter;
    auto client = std::make_shared<ScriptedClient>();
    TFolderMonitor monitor(reporter, nullptr, client);
    const auto settings = Settings(folder, QStringLiteral(".pdf"), 9100);
    monitor.Tick(settings);
    monitor.Tick(settings);
    EXPECT_EQ(reporter.logs,
              QStringList{QStringLiteral("Pasta monitorada não encontrada: %1").arg(folder)});
    ASSERT_TRUE(QDir().mkpath(folder));
    monitor.Tick(settings);
    monitor.Tick(settings);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    monitor.Tick(settings);
    EXPECT_EQ(reporter.logs,
              QStringList({QStringLiteral("Pasta monitorada não encontrada: %1").arg(folder),
                           QStringLiteral("Pasta monitorada encontrada novamente: %1").arg(folder),
                           QStringLiteral("Pasta monitorada não encontrada: %1").arg(folder)}));
}

// The wire carries 7-bit text: a printer folder with accents reaches the agent under another
// name. Said once per printer, and once for file names, with both spellings; still sent.
TEST(FolderMonitor, NamesTheWireChangesAreSaidOncePerPrinterAndOnceForFileNames) {
    // Two of the three folders and two of the six files have accents. Three warnings are expected:
    // one for each of those folders and a single one for file names, although two of them are
    // changed.
    TempDir dir;
    for (const char* name : {"Impressão/a.etq", "Impressão/b.etq", "Balcão/ação.etq",
                             "Balcao/c.etq", "Balcao/pão.etq"})
        dir.write(QString::fromUtf8(name), "x");
    Reporter reporter;
    auto client = std::make_shared<ScriptedClient>();
    TFolderMonitor monitor(reporter, nullptr, client);
    const auto settings = Settings(dir.path(), QStringLiteral(".etq"), 9100);
    monitor.Tick(settings);
    // A further file for a printer already warned about, in a later tick, must bring no new
    // warning.
    dir.write(QString::fromUtf8("Impressão/d.etq"), "x");
    monitor.Tick(settings);
    EXPECT_EQ(client->sent.size(), 6);
    const QStringList warnings = reporter.logs.filter(QStringLiteral("Aviso: "));
    ASSERT_EQ(warnings.size(), 3) << reporter.logs.join(u'\n').toStdString();
    EXPECT_EQ(warnings
                  .filter(QString::fromUtf8("a impressora \"Impressão\" chega ao agente como "
                                            "\"Impress?o\" (o protocolo só leva caracteres "
                                            "ASCII)"))
                  .size(),
              1);
    EXPECT_EQ(
        warnings.filter(QString::fromUtf8("\"Balcão\" chega ao agente como \"Balc?o\"")).size(), 1);
    const QStringList names = warnings.filter(QStringLiteral("nomes de arquivo"));
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names[0].contains(QString::fromUtf8("como \"a??o.etq\"")) ||
                names[0].contains(QString::fromUtf8("como \"p?o.etq\"")))
        << names[0].toStdString();
}

// One file that cannot be opened must neither end the tick nor count as an outage: the other seven
// still go out.
TEST(FolderMonitor, UnopenableFileIsReportedOnceAndTheOthersGoOut) {
    TempDir dir;
    const QString stuck = dir.write(QStringLiteral("a-preso.pdf"), "held");
    for (const char* name : {"b.pdf", "c.pdf", "d.pdf", "e.pdf", "f.pdf", "g.pdf", "Sub/h.pdf"})
        dir.write(QString::fromLatin1(name), "x");
    Reporter reporter;
    auto client = std::make_shared<ScriptedClient>();
    const QString message = QStringLiteral("Cannot open file \"%1\". Busy").arg(stuck);
    client->beforeSend = [&](const QString& file) {
        // Sent from where it lies while claimed, under its own name.
        if (QFileInfo(QDir::fromNativeSeparators(file)).fileName() == QFileInfo(stuck).fileName())
            throw EFileError(message);
    };
    TFolderMonitor monitor(reporter, nullptr, client);
    const auto settings = Settings(dir.path(), QStringLiteral(".pdf"), 9100);
    monitor.Tick(settings);
    EXPECT_EQ(client->sent.size(), 7);
    // The box shows the bare message, while the log puts the file's name in front of it.
    EXPECT_EQ(reporter.errors, QStringList{message});
    const QString logged =
        QStringLiteral("Arquivo a-preso.pdf não pôde ser aberto: %1").arg(message);
    EXPECT_EQ(reporter.logs.filter(QStringLiteral("preso")), QStringList{logged});
    EXPECT_TRUE(reporter.states.empty()) << "a file's fault is not the agent's";

    // Tried again at every tick, reported again only once it changed.
    monitor.Tick(settings);
    // The client notes an attempt before the hook throws, so the count shows that the file was
    // tried in both ticks although it was reported only in the first.
    EXPECT_EQ(client->attempts.count(QStringLiteral("a-preso.pdf")), 2);
    EXPECT_EQ(reporter.errors.size(), 1);
    dir.write(QStringLiteral("a-preso.pdf"), "held, and changed");
    monitor.Tick(settings);
    EXPECT_EQ(reporter.errors.size(), 2);
    EXPECT_EQ(reporter.logs.filter(QStringLiteral("preso")).size(), 2);
    EXPECT_TRUE(QFileInfo::exists(stuck));
}

#ifndef _WIN32 // pipes and permission modes are POSIX
// Four names end in .pdf, but only one delivery can happen: a.pdf and b.pdf remove each other, the
// link leads nowhere and the pipe is no regular file.
TEST(FolderMonitor, VanishedFilesBrokenLinksAndPipesAreSkippedQuietly) {
    TempDir dir;
    dir.write(QStringLiteral("a.pdf"), "A");
    dir.write(QStringLiteral("b.pdf"), "B");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")),
                            dir.filePath(QStringLiteral("quebrado.pdf"))));
    // Opening a pipe for reading waits until someone writes to it. If the monitor treated it as a
    // file, the tick would hang.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fila.pdf"))).constData(), 0600), 0);
    RecordingAgent agent;
    Reporter reporter;
    auto client = std::make_shared<ClientWithHook>();
    // The scan has already found both files when this runs, so the one removed here is missing
    // when its turn comes.
    client->beforeSend = [&](const QString& file) {
        // Whichever goes first takes the other away.
        const QString other = QFileInfo(file).fileName() == QStringLiteral("a.pdf")
                                  ? dir.filePath(QStringLiteral("b.pdf"))
                                  : dir.filePath(QStringLiteral("a.pdf"));
        QFile::remove(other);
    };
    TFolderMonitor monitor(reporter, nullptr, client);
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), agent.port()));
    EXPECT_EQ(agent.waitForConnections(2, std::chrono::milliseconds(300)).size(), 1u);
    EXPECT_TRUE(reporter.errors.isEmpty()) << reporter.errors.join(u'\n').toStdString();
    // Just the delivery line. A file that vanished between scan and send is not worth a message,
    // and neither are the other two.
    EXPECT_EQ(reporter.logs.size(), 1);
    EXPECT_TRUE(reporter.states.empty());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("fila.pdf"))));
}
#endif

// The stop is requested inside the first send. The send under way is concluded, and no other file
// is started.
TEST(FolderMonitor, StopRequestEndsTheTickQuietly) {
    for (const bool reachable : {true, false}) {
        SCOPED_TRACE(reachable ? "between files" : "during a failing send");
        TempDir dir;
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
            dir.write(QString::fromLatin1(name), "x");
        Reporter reporter;
        auto client = std::make_shared<ScriptedClient>();
        client->reachable = reachable;
        std::stop_source stop;
        client->beforeSend = [&](const QString&) { stop.request_stop(); };
        TFolderMonitor monitor(reporter, nullptr, client);
        monitor.stopToken = stop.get_token();
        monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), 9100));
        EXPECT_EQ(client->attempts.size(), 1);
        EXPECT_TRUE(reporter.errors.isEmpty());
        // Even with the agent unreachable, a failure that comes after the stop request is not
        // announced as an outage.
        EXPECT_TRUE(reporter.states.empty());
        // Nothing is removed that was not delivered.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), reachable ? 2 : 3);
        monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), 9100));
        EXPECT_EQ(client->attempts.size(), 1) << "a stopped monitor starts nothing";
    }
}

// Delivers by reading the file through its native name, as the real client must.
struct NativeReadingClient : IDeliveryClient {
    QList<std::pair<QString, QByteArray>> sent; // printer and content
    TDeliveryOutcome Probe(const TAgentAddress&) override { return TDeliveryOutcome::Success(); }
    TDeliveryOutcome SendFile(const TAgentAddress&, const QString& fileName,
                              const QString& printerName) override {
        // The name may hold bytes that are not valid text, so the path must be turned back into
        // exactly the bytes found on disk before open is called.
        const int fd = ::open(NativePath(fileName).constData(), O_RDONLY);
        if (fd < 0)
            return Failure(TDeliveryOutcome::Kind::Failed, QStringLiteral("cannot open"));
        char buffer[64];
        const ssize_t size = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        // read returns -1 on failure; raising it to 0 records an empty content in place of a
        // negative size. The buffer of 64 bytes is ample for the three bytes each test file holds.
        sent.append({printerName, QByteArray(buffer, qMax<ssize_t>(size, 0))});
        return TDeliveryOutcome::Success();
    }
};

#ifndef _WIN32 // pipes and permission modes are POSIX
TEST(FolderMonitor, NamesThatAreNotUtf8AreSentOnceAndRemovedWithTheirCompanion) {
    TempDir dir;
    // The byte E3 followed by "o" is not valid UTF-8. The folder and its files are made with
    // system calls because the names are bytes and not text.
    const QByteArray folder = NativePath(dir.path()) + "/Balc\xe3o";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    for (const QByteArray& name :
         {QByteArray("r\xe9sum\xe9.etq"), QByteArray("r\xe9sum\xe9.txt")}) {
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Writes the last three letters of the name, "etq" or "txt", so the content tells which
        // file was sent.
        ASSERT_EQ(::write(fd, name.right(3).constData(), 3), 3);
        ::close(fd);
    }
    auto client = std::make_unique<NativeReadingClient>();
    // Taken before the client is moved into the monitor. The object itself stays where it is, so
    // the reference holds as long as the monitor lives.
    NativeReadingClient& sent = *client;
    Reporter reporter;
    TFolderMonitor monitor(reporter, nullptr, std::move(client));
    const auto settings = Settings(dir.path(), QStringLiteral(".etq"), 1);
    monitor.Tick(settings);
    ASSERT_EQ(sent.sent.size(), 1);
    // A byte that cannot be decoded is carried as 0xDC00 plus its value: 0xE3 becomes 0xDCE3. This
    // keeps it distinct, so the original byte can be restored for the system calls.
    EXPECT_EQ(sent.sent[0].first, QStringLiteral("Balc") + QChar(0xDCE3) + u'o');
    EXPECT_EQ(sent.sent[0].second, QByteArray("etq"));
    EXPECT_TRUE(reporter.errors.isEmpty());
    EXPECT_EQ(reporter.logs.filter(QStringLiteral("enviado com sucesso")).size(), 1);
    // The wire carries the stray bytes as "?": said once for the printer and once for names.
    EXPECT_EQ(reporter.logs.filter(QStringLiteral("Aviso: ")).size(), 2);
    // Both gone, so nothing goes out again.
    EXPECT_NE(::access((folder + "/r\xe9sum\xe9.etq").constData(), F_OK), 0);
    // The companion's name has the same stray bytes, so swapping the extension must leave the rest
    // of the name intact for the removal to find it.
    EXPECT_NE(::access((folder + "/r\xe9sum\xe9.txt").constData(), F_OK), 0);
    monitor.Tick(settings);
    EXPECT_EQ(sent.sent.size(), 1);
    ::rmdir(folder.constData());
}
#endif

// Two things with a monitored extension are no files to send: a socket, which is passed over
// without a word, and a link whose target lies outside the monitored folder, which is named once.
TEST(FolderMonitor, SkipsSocketsAndNamesALinkLeadingOutOnceWhileItLasts) {
    TempDir dir;
    TempDir outside;
    dir.write(QStringLiteral("a.pdf"), "A");
    dir.write(QStringLiteral("Sub/b.pdf"), "B");
    const QString secret = outside.write(QStringLiteral("segredo.pdf"), "S");
    ZORVO_SKIP_UNDER_WINE("AF_UNIX sockets and CreateSymbolicLinkW (a stub that makes no link)");
    // A socket named like a monitored file is no file to send: it once stopped the whole tick.
    asio::io_context io;
    // Binding creates the socket's entry in the folder, and the acceptor stays open for the whole
    // test, so the scan meets a socket in use.
    asio::local::stream_protocol::acceptor holder(
        io, dir.filePath(QStringLiteral("Sub/preso.pdf")).toStdString());
    // Anyone who can write to the folder could otherwise have any readable file sent away.
    const QString link = dir.filePath(QStringLiteral("Sub/y.pdf"));
    ASSERT_TRUE(TempDir::link(secret, link));
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    const auto settings = Settings(dir.path(), QStringLiteral(".pdf"), agent.port());
    const QString named =
        QStringLiteral("Link %1 aponta para fora da pasta monitorada e foi ignorado").arg(link);

    monitor.Tick(settings);
    const auto received = ByName(agent.waitForConnections(2));
    EXPECT_EQ(received.keys(), QList<QByteArray>({"a.pdf", "b.pdf"}));
    EXPECT_TRUE(reporter.errors.isEmpty());
    EXPECT_EQ(reporter.logs.count(named), 1);
    // Ignoring the link means leaving it where it is: neither the link nor the file it points to
    // may be removed.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(TempDir::read(secret), QByteArray("S"));

    monitor.Tick(settings);
    EXPECT_EQ(reporter.logs.count(named), 1);
    // Gone for a tick and back: named again.
    ASSERT_TRUE(QFile::remove(link));
    monitor.Tick(settings);
    ASSERT_TRUE(TempDir::link(secret, link));
    monitor.Tick(settings);
    EXPECT_EQ(reporter.logs.count(named), 2);
    EXPECT_EQ(agent.waitForConnections(3, std::chrono::milliseconds(300)).size(), 2u);
}

} // namespace
