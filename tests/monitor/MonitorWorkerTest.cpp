/*
 * Drives a TMonitorWorker on its own thread against temporary folders and checks what it says,
 * sends and leaves on disk. Calls are posted to the worker's thread; its signals come back through
 * a receiver object in the test's thread, where they become tagged strings in one list and a tick
 * count. Those two grow only while the test runs its event loop, so the tests wait on conditions
 * and drain the worker before they compare. The other end is either a fake client switched by
 * flags or the real client talking to a recording agent on the local machine. Services and the
 * choice of client are settled before the worker starts, and settings, probes and ticks are posted
 * after that.
 */
#include "monitor/UMonitorWorker.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs this thread's event loop in slices of up to 10 ms until the condition holds or the limit
// passes. The worker's queued signals are delivered here, so a condition on events or ticks can't
// come true without it.
bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, because the last slice may have made the condition true just as the
    // deadline expired.
    return done();
}

// An agent that is up or down at the flick of a flag, used from the worker's thread.
struct SwitchableAgent : IDeliveryClient {
    // The test's thread flips the flags and reads the counters while the worker's thread is inside
    // Probe or SendFile, hence the atomics.
    std::atomic<bool> reachable{false};
    // Sends wait until the worker is told to stop, as a send to a stalled agent does.
    std::atomic<bool> holdSends{false};
    std::atomic<int> probes{0};
    std::atomic<int> attempts{0};
    // Start fills this in before the tests post any work, so a held send finds the worker's real
    // token here.
    std::stop_token stop;
    std::mutex mutex;
    // Names of the files accepted, guarded by the mutex. Refused and cancelled sends appear only
    // in attempts.
    QStringList sent;

    TDeliveryOutcome Probe(const TAgentAddress&) override {
        // Counted before the answer, so refused probes count too; the tests use this to see that
        // ticks go on while the agent is down.
        ++probes;
        return reachable ? TDeliveryOutcome::Success() : Refused();
    }
    TDeliveryOutcome SendFile(const TAgentAddress&, const QString& fileName,
                              const QString&) override {
        // Counted on entry, so a test can tell that a send is under way while it is still being
        // held.
        ++attempts;
        if (holdSends) {
            // 6000 waits of 5 ms give up after about 30 s, so a stop that never comes can't hang
            // the test for good. A stop is noticed within about one wait.
            for (int i = 0; i < 6000 && !stop.stop_requested(); ++i)
                std::this_thread::sleep_for(5ms);
            // A held send ends as cancelled even if the wait ran out, and never looks at
            // reachable.
            return TDeliveryOutcome::Cancelled();
        }
        if (!reachable)
            return Refused();
        std::lock_guard lock(mutex);
        sent.append(QFileInfo(fileName).fileName());
        return TDeliveryOutcome::Success();
    }
    static TDeliveryOutcome Refused() {
        return {TDeliveryOutcome::Kind::Refused,
                {},
                QStringLiteral("Socket Error # 111\r\nConnection refused.")};
    }
    qsizetype sentCount() {
        std::lock_guard lock(mutex);
        return sent.size();
    }
};

// What the worker said, in the order in which it reached this thread.
class MonitorWorkerTest : public testing::Test {
protected:
    // Call it once, after services and realClient are set: services is moved into the thread, so
    // later changes to it don't reach the worker. The signals are connected before the tests post
    // anything, so no answer to posted work is missed.
    void Start(std::chrono::milliseconds interval = 20ms) {
        // The fixture keeps its own share of the fake agent, so the flags still work after
        // services has been moved away.
        services.deliveryClient = realClient ? nullptr : agent;
        services.interval = interval;
        thread = std::make_unique<TMonitorThread>(std::move(services));
        agent->stop = thread->stopToken();
        TMonitorWorker* worker = thread->worker();
        // With receiver as the context, the lambdas run in the test's thread and can append to
        // events without a lock. The word put in front of the text tells the kinds of event apart.
        QObject::connect(
            worker, &TMonitorWorker::logged, &receiver,
            [this](const QDateTime&, const QString& text) { events << "log " + text; });
        QObject::connect(worker, &TMonitorWorker::plainLogged, &receiver,
                         [this](const QString& text) { events << "line " + text; });
        QObject::connect(worker, &TMonitorWorker::boxRequested, &receiver,
                         [this](const QString& text) { events << "box " + text; });
        QObject::connect(worker, &TMonitorWorker::serverStateChanged, &receiver,
                         [this](bool online) { events << (online ? "online" : "offline"); });
        QObject::connect(worker, &TMonitorWorker::connectionTested, &receiver,
                         [this](bool ok, const QString& host, quint16 port, const QString&) {
                             events
                                 << QStringLiteral("tested %1 %2:%3").arg(ok).arg(host).arg(port);
                         });
        QObject::connect(worker, &TMonitorWorker::tickFinished, &receiver, [this] { ++ticks; });
    }

    void Monitor(bool on, const QString& port = QStringLiteral("9100")) {
        const TMonitorSettings settings{.serverHost = QStringLiteral("127.0.0.1"),
                                        .serverPort = port,
                                        .monitoredFolder = dir.path(),
                                        .monitoredExtensions = QStringLiteral(".pdf"),
                                        .monitoring = on};
        // The settings are captured by value because the lambda runs later, when this call's local
        // copy may be gone.
        thread->Post([w = thread->worker(), settings] { w->SetSettings(settings); });
    }

    // Everything the worker was asked before has been done and its signals have arrived.
    void Drain() {
        // A round trip: the posted task runs after those posted earlier, and the call it queues to
        // receiver lines up behind the signals the worker has already sent there. Once the flag is
        // set, those signals have been handled.
        bool back = false;
        thread->Post([this, &back] {
            QMetaObject::invokeMethod(
                &receiver, [&back] { back = true; }, Qt::QueuedConnection);
        });
        ASSERT_TRUE(ProcessEventsUntil([&] { return back; }));
    }

    // A file written long ago: it goes at the first tick that finds it.
    QString WriteOld(const QString& name, const QByteArray& bytes) {
        const QString path = dir.write(name, bytes);
        // setFileTime needs an open file, and ReadWrite keeps the bytes just written, where
        // WriteOnly alone would empty it.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite) &&
                    file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                     QFileDevice::FileModificationTime));
        return path;
    }

    // The pattern is anchored, so a log line that merely contains the word is not counted as a
    // box.
    QStringList Boxes() const { return events.filter(QRegularExpression(QStringLiteral("^box "))); }

    // Files that arrived whole at the recording agent.
    QStringList Arrived(const RecordingAgent& recording) const {
        QStringList names;
        // Connections that carried no bytes, such as a probe's, are passed over. In the others the
        // name starts after the first 8 bytes and ends at the next carriage return.
        for (const auto& connection : recording.connections())
            if (connection.size > 0)
                names << QString::fromLatin1(connection.bytes().mid(8).split('\r').value(0));
        return names;
    }

    // The real client and a recording agent, with a printer folder Balcao; watching the tree
    // needs one tick that scanned it.
    void StartWatching(const RecordingAgent& recording, std::chrono::milliseconds interval) {
        // The folder has to exist before the first tick, so that its scan finds it and it can be
        // watched.
        QDir().mkpath(dir.filePath(QStringLiteral("Balcao")));
        realClient = true;
        Start(interval);
        const QString port = QString::number(recording.port());
        // Posted first, so the probe is the agent's first connection and the files start at index
        // 1 of what it received.
        thread->Post([w = thread->worker(), port] { w->Probe(QStringLiteral("127.0.0.1"), port); });
        Monitor(true, port);
        // With an interval of an hour the timer would give no tick within the test, so one is
        // asked for.
        thread->Post([w = thread->worker()] { w->TickNow(); });
        ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= 1; }));
    }

    TempDir dir;
    // Files and folders are prepared here, out of the monitor's sight, and then renamed into dir
    // so that they appear there complete.
    TempDir outside;
    std::shared_ptr<SwitchableAgent> agent = std::make_shared<SwitchableAgent>();
    TMonitorServices services;
    // The real client instead of the switchable agent.
    bool realClient = false;
    QObject receiver;
    QStringList events;
    int ticks = 0;
    // Declared last and so destroyed first, while the agent, the receiver, the event list and the
    // folders still exist.
    std::unique_ptr<TMonitorThread> thread;
};

TEST_F(MonitorWorkerTest, OfflineTicksGoOnProbingAndTheAgentsReturnSendsTheWaitingFiles) {
    dir.write(QStringLiteral("a.pdf"), "A");
    dir.write(QStringLiteral("Balcao/b.pdf"), "B");
    Start();
    Monitor(true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return agent->probes >= 3; }));
    Drain();
    // An agent that has never answered is no outage: the probes go on without a line, a box or a
    // state change, and no send is tried.
    EXPECT_TRUE(events.isEmpty()) << events.join(u'|').toStdString();
    EXPECT_EQ(agent->attempts, 0);

    agent->reachable = true;
    ASSERT_TRUE(ProcessEventsUntil([&] { return agent->sentCount() == 2; }));
    Drain();
    // One state change, one log line about it and one line for each of the two files.
    ASSERT_EQ(events.size(), 4) << events.join(u'|').toStdString();
    EXPECT_EQ(events[0], "online");
    EXPECT_EQ(events[1], "log Serviço online: o agente em 127.0.0.1:9100 voltou a responder");
    EXPECT_TRUE(events[2].contains(QStringLiteral("enviado com sucesso")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Balcao/b.pdf"))));
}

// The queue reaches the window after the ticks, no more often than the throttle lets it (one a
// tick at most here, where each tick changes it several times), and the last word of a tick is
// never held back.
TEST_F(MonitorWorkerTest, TheQueueArrivesThrottledAndWithTheLastTicksWord) {
    dir.write(QStringLiteral("a.pdf"), "A");
    dir.write(QStringLiteral("Balcao/b.pdf"), "B");
    dir.write(QStringLiteral("Balcao/c.pdf"), "C");
    Start();
    int arrivals = 0;
    TQueueSnapshot last;
    // Connected after Start, which creates the worker, and before Monitor, so the first snapshot
    // is not missed.
    QObject::connect(thread->worker(), &TMonitorWorker::queueChanged, &receiver,
                     [&](const TQueueSnapshot& queue) {
                         ++arrivals;
                         last = queue;
                     });
    Monitor(true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return agent->probes >= 3 && last.Pending() == 3; }));
    EXPECT_FALSE(last.agentOnline);

    agent->reachable = true;
    ASSERT_TRUE(ProcessEventsUntil([&] { return agent->sentCount() == 3; }));
    // The third file is counted in the middle of a tick, before the tick has reported its end, so
    // a further tickFinished is awaited for the final snapshot.
    const int ticksThen = ticks;
    ASSERT_TRUE(ProcessEventsUntil([&] { return last.Pending() == 0 && ticks > ticksThen; }));
    // The ticks are stopped first, so that arrivals and ticks stand still while they are compared.
    Monitor(false);
    Drain();
    EXPECT_TRUE(last.agentOnline);
    // The three files lie in two folders, the monitored one and Balcao, and two rows are expected.
    ASSERT_EQ(last.rows.size(), 2);
    for (const TQueueRow& row : last.rows)
        EXPECT_TRUE(row.lastDelivery.isValid()) << row.DisplayName().toStdString();
    // The extra one leaves room for an arrival outside the ticks: after 10 ticks, 11 arrivals
    // still pass and 12 do not.
    EXPECT_LE(arrivals, ticks + 1);
}

TEST_F(MonitorWorkerTest, OneBoxPerOutageWhileTheTicksGoOn) {
    Start();
    agent->reachable = true;
    // The agent must first be known to be online; the box and the offline event come from losing
    // it, not from finding it down at the start.
    thread->Post([w = thread->worker()] { w->Probe(QStringLiteral("127.0.0.1"), "9100"); });
    Monitor(true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.contains("online"); }));

    // Taken down before the files exist, so the first send already meets a refusal and none of the
    // five gets through.
    agent->reachable = false;
    for (const char* name : {"1.pdf", "2.pdf", "3.pdf", "4.pdf", "5.pdf"})
        dir.write(QString::fromLatin1(name), "x");
    ASSERT_TRUE(ProcessEventsUntil([&] { return agent->probes >= 4; }));
    Drain();
    EXPECT_EQ(Boxes(), QStringList("box Houve um erro ao tentar enviar para 127.0.0.1:9100.\r"
                                   "Verifique se o Zorvo está ativo no IP/porta informado."));
    EXPECT_EQ(events.count("offline"), 1);
    // Five files wait but one send is tried: the first refusal ends the sending, and later ticks
    // only probe until the agent answers.
    EXPECT_EQ(agent->attempts, 1);

    agent->reachable = true;
    ASSERT_TRUE(ProcessEventsUntil([&] { return agent->sentCount() == 5; }));
    agent->reachable = false;
    dir.write(QStringLiteral("6.pdf"), "x");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Boxes().size() == 2; }));
    // The counter runs on from the first outage, so reaching 8 leaves time for offline ticks in
    // which a third box could wrongly appear.
    ASSERT_TRUE(ProcessEventsUntil([&] { return agent->probes >= 8; }));
    Drain();
    EXPECT_EQ(Boxes().size(), 2) << "a new outage, one new box";
}

TEST_F(MonitorWorkerTest, UntickingStopsTheTicks) {
    Start();
    Monitor(true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= 2; }));
    Monitor(false);
    // A tick already under way may still finish; draining lets it be counted before the number is
    // noted.
    Drain();
    const int stoppedAt = ticks;
    // The condition never holds, so this simply runs the event loop for 200 ms, room for about ten
    // ticks of 20 ms.
    ProcessEventsUntil([] { return false; }, 200ms);
    Drain();
    EXPECT_EQ(ticks, stoppedAt);
}

TEST_F(MonitorWorkerTest, StopEndsASendUnderWayAndKeepsItsFile) {
    const QString file = WriteOld(QStringLiteral("grande.pdf"), "x");
    // The timer is out of play at one hour, so the single send comes from the TickNow posted
    // below.
    Start(1h);
    agent->reachable = true;
    agent->holdSends = true;
    thread->Post([w = thread->worker()] { w->Probe(QStringLiteral("127.0.0.1"), "9100"); });
    Monitor(true);
    thread->Post([w = thread->worker()] { w->TickNow(); });
    ASSERT_TRUE(ProcessEventsUntil([&] { return agent->attempts == 1; }));

    EXPECT_TRUE(thread->Stop());
    // Drain would need a running worker, so the signals it sent before ending are delivered
    // directly. Only then do the checks for no box and no offline event mean anything.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(Boxes().isEmpty());
    EXPECT_FALSE(events.contains("offline"));
}

TEST_F(MonitorWorkerTest, ManualWorkReportsLinesInOrderWithoutAWindow) {
    RecordingAgent recording;
    const QString port = QString::number(recording.port());
    const QString file = dir.write(QStringLiteral("nota.txt"), "N");
#ifndef _WIN32 // no file can have a line break in its name on Windows
    const QString badName = dir.write(QStringLiteral("a\nb.txt"), "B");
    const QStringList badNameLines = {
        "line -> ERRO: O nome do arquivo contém uma quebra de linha e não pode ser enviado: "
        "a<LF>b.txt"};
#else
    const QStringList badNameLines;
#endif
    // Monitor is not called here, so the events come from the posted manual calls alone.
    Start(1h);
    const QString host = QStringLiteral("127.0.0.1");
    TMonitorWorker* w = thread->worker();
    thread->Post([=] { w->TestConnection(host, port); });
    thread->Post([=] { w->SendText(host, port, QStringLiteral("Olá")); });
    thread->Post([=] { w->SendFile(host, port, file); });
#ifndef _WIN32
    thread->Post([=] { w->SendFile(host, port, badName); });
#endif
    const QString missing = dir.filePath(QStringLiteral("missing"));
    // A file that doesn't exist gives no line: the expected list goes from the bad name straight
    // to the bad port.
    thread->Post([=] { w->SendFile(host, port, missing); });
    thread->Post([=] { w->SendText(host, QStringLiteral("abc"), QString()); });
    Drain();
    // The whole list is compared, so an extra event or a changed order fails too. The test of the
    // connection reports offline before it reports online.
    EXPECT_EQ(events,
              QStringList({"offline", "online", "line Teste de conexão realizado com sucesso.",
                           QStringLiteral("tested 1 127.0.0.1:%1").arg(port),
                           "line Mensagem enviada: Olá", "line Arquivo enviado para o servidor."}) +
                  badNameLines +
                  QStringList({"line Erro ao conectar: 'abc' is not a valid integer value",
                               "line Não foi possível usar o agente: a porta do agente deve ser "
                               "um número de 1 a 65535 (\"abc\"). Corrija o host e a porta do "
                               "agente."}));
    // The connection test, the text and nota.txt make three connections; the bad name, the missing
    // file and the port "abc" never get as far as connecting.
    const auto received = recording.waitForConnections(3);
    ASSERT_EQ(received.size(), 3u);
    // The accented letter goes out as a question mark, though the log line shows the text as it
    // was typed.
    EXPECT_EQ(received[1].bytes(), "[TEXT]\r\nOl?\r\n");
    EXPECT_EQ(received[2].bytes(), FileMessage("nota.txt", "N", ""));
}

TEST_F(MonitorWorkerTest, ManualSendsToAHostThatIsNotFoundSayWhyInPortuguese) {
    const QString file = dir.write(QStringLiteral("nota.txt"), "N");
    Start(1h);
    // Names under .invalid are reserved and never resolve, so the lookup fails on every machine.
    const QString host = QStringLiteral("zorvo-no-such-host.invalid");
    const QString port = QStringLiteral("9100");
    TMonitorWorker* w = thread->worker();
    thread->Post([=] { w->TestConnection(host, port); });
    thread->Post([=] { w->SendText(host, port, QStringLiteral("Olá")); });
    thread->Post([=] { w->SendFile(host, port, file); });
    Drain();
    const QString advice = QStringLiteral(
        "line Não foi possível usar o agente: o host \"zorvo-no-such-host.invalid\" não foi "
        "encontrado; confira o nome ou use o endereço IP do agente. Corrija o host e a porta do "
        "agente.");
    // Each failure's own line, then the advice, for the test, the text and the file alike.
    const QStringList lines = events.filter(QRegularExpression(QStringLiteral("^line ")));
    ASSERT_EQ(lines.size(), 6) << events.join(u'\n').toStdString();
    // The error number is left out of the comparison because it differs between systems. A file's
    // failure starts differently from that of a test or a text.
    const char* prefixes[] = {"line Erro ao conectar: Socket Error # ",
                              "line Erro ao conectar: Socket Error # ",
                              "line -> ERRO: Socket Error # "};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(lines[2 * i].startsWith(QString::fromUtf8(prefixes[i])))
            << lines[2 * i].toStdString();
        EXPECT_TRUE(lines[2 * i].endsWith(QStringLiteral("\r\nHost not found.")))
            << lines[2 * i].toStdString();
        EXPECT_EQ(lines[2 * i + 1], advice);
    }
    // A failed test reports an empty host and port 0, not the ones that were asked for.
    EXPECT_TRUE(events.contains(QStringLiteral("tested 0 :0")));
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(MonitorWorkerTest, AWriterThatPausesHasItsFileSentOnceWholeAfterItCloses) {
    // Without the write's news the file is judged by its looks, as one only a scan has seen.
    ZORVO_SKIP_UNDER_WINE("ReadDirectoryChangesW reporting from subfolders made before the watch");
    RecordingAgent recording;
    StartWatching(recording, 30ms);

    const QString path = dir.filePath(QStringLiteral("Balcao/pausa.pdf"));
    // Opened with the system call so that the file stays open between the two writes; it is the
    // close that should release it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "primeira parte", 14), 14);
    // Long enough for many looks at an unchanged size and time.
    const int pausedAt = ticks;
    // Ten ticks at 30 ms are about 300 ms in which the file looks finished but its writer still
    // holds it.
    ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= pausedAt + 10; }));
    EXPECT_TRUE(Arrived(recording).isEmpty());
    ASSERT_EQ(::write(fd, " e segunda", 10), 10);
    ::close(fd);

    ASSERT_TRUE(ProcessEventsUntil([&] { return !QFileInfo::exists(path); }));
    const int sentAt = ticks;
    // Three more ticks give a second delivery the chance to show itself before the arrivals are
    // compared.
    ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= sentAt + 3; }));
    EXPECT_EQ(Arrived(recording), QStringList{"pausa.pdf"});
    for (const auto& connection : recording.connections()) {
        if (connection.size > 0) {
            EXPECT_EQ(connection.bytes(),
                      FileMessage("pausa.pdf", "primeira parte e segunda", "Balcao"));
        }
    }
}

TEST_F(MonitorWorkerTest, ChangesBringTheTickForwardWithoutWaitingForTheTimer) {
    ZORVO_SKIP_UNDER_WINE("ReadDirectoryChangesW reporting from subfolders made before the watch");
    RecordingAgent recording;
    // With the timer an hour away, a tick after the first can only come from a noticed change.
    StartWatching(recording, 1h);

    // A whole file renamed into a printer folder.
    const QString moved = dir.filePath(QStringLiteral("Balcao/movido.pdf"));
    ASSERT_TRUE(QFile::rename(outside.write(QStringLiteral("m.pdf"), "M"), moved));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !QFileInfo::exists(moved); }));
    // A folder made after the last scan, and a file written into it.
    Drain();
    // Noted after draining, so that a tick caused by the move is not taken for the new folder's.
    const int folderAt = ticks;
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("Novo"))));
    ASSERT_TRUE(ProcessEventsUntil([&] { return ticks > folderAt; }));
    const QString late = dir.write(QStringLiteral("Novo/tarde.pdf"), "T");
    ASSERT_TRUE(ProcessEventsUntil([&] { return !QFileInfo::exists(late); }));
    const auto received = recording.waitForConnections(3);
    ASSERT_EQ(received.size(), 3u) << Arrived(recording).join(u'|').toStdString();
    EXPECT_EQ(received[1].bytes(), FileMessage("movido.pdf", "M", "Balcao"));
    EXPECT_EQ(received[2].bytes(), FileMessage("tarde.pdf", "T", "Novo"));

    // Files the monitor does not send bring nothing forward.
    Drain();
    const int before = ticks;
    dir.write(QStringLiteral("Balcao/nota.doc"), "D");
    // Ticks during this sleep would queue up their signals, and the Drain that follows would count
    // them.
    std::this_thread::sleep_for(300ms);
    Drain();
    EXPECT_EQ(ticks, before);
}

// Files that no close event will ever announce; the timer is too slow to matter.
TEST_F(MonitorWorkerTest, FilesThatNoCloseWillAnnounceAreSentWithoutTheRescan) {
#ifndef O_TMPFILE
    GTEST_SKIP() << "no O_TMPFILE here";
#else
    RecordingAgent recording;
    StartWatching(recording, 1h);

    // Written unnamed and linked in whole, as atomic writers do: its writes and close belong to
    // the unnamed file, not to the name.
    const QString balcao = dir.filePath(QStringLiteral("Balcao"));
    const int fd = ::open(QFile::encodeName(balcao).constData(), O_TMPFILE | O_WRONLY, 0644);
    // The flag may be known to the headers and still be refused by the file system, so this is
    // also checked at run time.
    if (fd < 0)
        GTEST_SKIP() << "no O_TMPFILE here";
    ASSERT_EQ(::write(fd, "atomico", 7), 7);
    const QString atomic = balcao + QStringLiteral("/atomico.pdf");
    // The unnamed file is reached through its descriptor's entry in /proc, a symbolic link that
    // linkat follows because of AT_SYMLINK_FOLLOW.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    ASSERT_EQ(::linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(atomic).constData(),
                       AT_SYMLINK_FOLLOW),
              0);
    ::close(fd);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !QFileInfo::exists(atomic); }, 20s));

    // A printer folder that arrives with its files already in it: they were there before its
    // watch began. So is a folder inside it, which only the scan finds.
    outside.write(QStringLiteral("Caixa/Lote/c.pdf"), "C");
    outside.write(QStringLiteral("Caixa/d.pdf"), "D");
    const QString caixa = dir.filePath(QStringLiteral("Caixa"));
    // One rename brings in the folder, its subfolder and both files together, so no write inside
    // the tree announces them.
    ASSERT_TRUE(QDir().rename(outside.filePath(QStringLiteral("Caixa")), caixa));
    ASSERT_TRUE(ProcessEventsUntil(
        [&] {
            return !QFileInfo::exists(caixa + QStringLiteral("/d.pdf")) &&
                   !QFileInfo::exists(caixa + QStringLiteral("/Lote/c.pdf"));
        },
        20s));
    // The probe, atomico.pdf and the two files of Caixa.
    const auto received = recording.waitForConnections(4);
    ASSERT_EQ(received.size(), 4u) << Arrived(recording).join(u'|').toStdString();
    EXPECT_EQ(received[1].bytes(), FileMessage("atomico.pdf", "atomico", "Balcao"));
    // Arrived has already dropped the probe, so this skips atomico.pdf. The other two may come in
    // either order and are sorted.
    QStringList late = Arrived(recording).mid(1);
    late.sort();
    EXPECT_EQ(late, QStringList({"c.pdf", "d.pdf"}));

    // With nothing left to look at, nothing more is scanned.
    std::this_thread::sleep_for(300ms);
    Drain();
    const int settled = ticks;
    std::this_thread::sleep_for(300ms);
    Drain();
    EXPECT_EQ(ticks, settled);
#endif
}

TEST_F(MonitorWorkerTest, TheWatchLimitIsNamedOnceAndRescansCarryOn) {
    QDir().mkpath(dir.filePath(QStringLiteral("Balcao/Lote")));
    // Set before Start, which hands services over. A single watch can't cover the folder, Balcao
    // and Lote.
    services.watchLimit = 1;
    agent->reachable = true;
    Start();
    thread->Post([w = thread->worker()] { w->Probe(QStringLiteral("127.0.0.1"), "9100"); });
    Monitor(true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= 3; }));
    // Backdated, so a rescan can send it at first sight without news from a watch on Lote.
    WriteOld(QStringLiteral("Balcao/Lote/l.pdf"), "L");
    ASSERT_TRUE(ProcessEventsUntil([&] { return agent->sentCount() == 1; }));
    const int sentAt = ticks;
    // Further rescans, in which the line about the limit could wrongly be repeated.
    ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= sentAt + 3; }));
    Drain();
#ifdef _WIN32
    // One watch covers the whole tree there: no limit of folders to reach.
    EXPECT_TRUE(events.filter(QStringLiteral("acompanhar")).isEmpty());
#else
    // The 20 ms interval is given in seconds, 0.02, with the decimal sign of the current locale.
    const QString line =
        QStringLiteral(
            "log Não foi possível acompanhar as alterações em %1 (limite de pastas observadas do "
            "sistema atingido): os arquivos serão procurados apenas a cada %2 segundos")
            .arg(dir.path(), QLocale().toString(0.02));
    EXPECT_EQ(events.filter(QStringLiteral("acompanhar")), QStringList{line});
#endif
}

} // namespace
