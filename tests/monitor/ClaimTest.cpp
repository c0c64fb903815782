#include "monitor/UClaim.h"
#include "monitor/UDeliveryRun.h"
#include "monitor/UFileRemover.h"
#include "monitor/UFolderMonitor.h"
#include "monitor/UMonitorReporter.h"
#include "monitor/UProtectedFiles.h"
#include "monitor/UQueueBook.h"
#include "monitor/UWriteTracker.h"
#include "tests/monitor/TickSettings.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct Reporter : IMonitorReporter {
    QStringList logs;
    QStringList errors;
    void DoLog(const QString& text) override { logs.append(text); }
    void ShowSendError(const QString& text) override { errors.append(text); }
    void ServerStateChanged(bool) override {}
};

struct Sent {
    QString path; // where the file lay when it was read
    QString printer;
    QByteArray content;
};

// Takes every file, recording what the agent would get; can act during a send.
struct RecordingClient : IDeliveryClient {
    std::vector<Sent>& sent;
    std::function<void(const QString&)> during;
    explicit RecordingClient(std::vector<Sent>& log) : sent(log) {}
    TDeliveryOutcome Probe(const TAgentAddress&) override { return TDeliveryOutcome::Success(); }
    TDeliveryOutcome SendFile(const TAgentAddress&, const QString& fileName,
                              const QString& printer) override {
        sent.push_back({QDir::fromNativeSeparators(fileName), printer, TempDir::read(fileName)});
        if (during)
            during(fileName);
        return TDeliveryOutcome::Success();
    }
};

// Every file and folder below root, relative, hidden ones included.
QStringList Everything(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

QMap<QString, QString> PrintersByContent(const std::vector<Sent>& sent) {
    QMap<QString, QString> printers;
    for (const Sent& s : sent)
        printers.insert(QString::fromUtf8(s.content), s.printer);
    return printers;
}

bool SetModified(const QString& path, const QDateTime& when) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(when, QFileDevice::FileModificationTime);
}

// Which places named like the claim folder are used: only the program's own. Anything else
// is named once, nothing is moved into it or out of it, and each file goes to the printer of
// the folder that holds it.
TEST(ClaimFolders, OnlyTheProgramsOwnAreUsed) {
    struct Case {
        const char* label;
        std::function<void(TempDir&, const QString& tree, const QString& outside)> prepare;
        // Printer by content; the files sent from where they lie (not claimed).
        QMap<QString, QString> printers;
        bool claimed;
        const char* named; // the place named in the log, relative to the tree
    };
    const Case cases[] = {
        {"none yet: made, used, removed",
         [](TempDir&, const QString&, const QString&) {},
         {{"a", "P1"}, {"b", "P2"}},
         true,
         nullptr},
        // Empty and unmarked: a run cut short between making it and marking it, or between
        // taking its mark away and removing it. Nothing is lost by taking its place.
        {"an empty one",
         [](TempDir&, const QString& tree, const QString&) {
             ASSERT_TRUE(QDir().mkpath(tree + "/P1/.zorvo-envio"));
         },
         {{"a", "P1"}, {"b", "P2"}},
         true,
         nullptr},
        {"a link into the tree",
         [](TempDir&, const QString& tree, const QString&) {
             ASSERT_TRUE(TempDir::link(QStringLiteral("../P2"), tree + "/P1/.zorvo-envio"));
         },
         {{"a", "P1"}, {"b", "P2"}},
         false,
         "P1/.zorvo-envio"},
        {"a link out of the tree",
         [](TempDir&, const QString& tree, const QString& outside) {
             ASSERT_TRUE(TempDir::link(outside, tree + "/P1/.zorvo-envio"));
         },
         {{"a", "P1"}, {"b", "P2"}},
         false,
         "P1/.zorvo-envio"},
        {"a user's folders",
         [](TempDir& dir, const QString&, const QString&) {
             dir.write(QStringLiteral("arvore/.zorvo-envio/top.pdf"), "top");
             dir.write(QStringLiteral("arvore/P1/.zorvo-envio/inner.pdf"), "inner");
         },
         {{"a", "P1"}, {"b", "P2"}, {"top", ".zorvo-envio"}, {"inner", ".zorvo-envio"}},
         false,
         "P1/.zorvo-envio"},
        {"a file",
         [](TempDir& dir, const QString&, const QString&) {
             dir.write(QStringLiteral("arvore/P1/.zorvo-envio"), "not a folder");
         },
         {{"a", "P1"}, {"b", "P2"}},
         false,
         "P1/.zorvo-envio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Wine makes no symbolic link to a folder.
        if (RunningUnderWine() && QByteArray(c.label).startsWith("a link"))
            continue;
        TempDir dir;
        const QString tree = dir.filePath(QStringLiteral("arvore"));
        const QString outside = dir.filePath(QStringLiteral("fora"));
        ASSERT_TRUE(QDir().mkpath(outside));
        dir.write(QStringLiteral("arvore/P1/a.pdf"), "a");
        dir.write(QStringLiteral("arvore/P2/b.pdf"), "b");
        c.prepare(dir, tree, outside);
        if (HasFatalFailure())
            continue;
        Reporter reporter;
        std::vector<Sent> sent;
        auto client = std::make_shared<RecordingClient>(sent);
        // Nothing ever lies outside the tree, not even during a send.
        client->during = [&](const QString&) { EXPECT_EQ(Everything(outside), QStringList()); };
        TFolderMonitor monitor(reporter, nullptr, client);
        const auto settings = Settings(tree, QStringLiteral(".pdf"), 9100);
        for (int tick = 0; tick < 3; ++tick)
            monitor.Tick(settings);

        EXPECT_EQ(sent.size(), std::size_t(c.printers.size()));
        EXPECT_EQ(PrintersByContent(sent), c.printers);
        for (const Sent& s : sent) {
            const QString name = QFileInfo(s.path).fileName();
            const bool fromClaim =
                QDir::fromNativeSeparators(s.path).contains(QStringLiteral(".zorvo-envio/")) &&
                QFileInfo(s.path).dir().dirName() != QStringLiteral(".zorvo-envio");
            // P2 keeps a claim folder of its own in every case.
            EXPECT_EQ(fromClaim, name == "b.pdf" || (c.claimed && name == "a.pdf"))
                << s.path.toStdString();
        }
        const QStringList named = reporter.logs.filter(QStringLiteral("não é usada como pasta"));
        if (c.named) {
            ASSERT_EQ(named
                          .filter(QDir::toNativeSeparators(
                              QStringLiteral("arvore/%1 ").arg(QString::fromUtf8(c.named))))
                          .size(),
                      1)
                << reporter.logs.join(u'\n').toStdString();
        }
        // The user's own folders are named too, each once; nothing else is.
        EXPECT_EQ(named.size(), QString::fromUtf8(c.label) == "a user's folders" ? 2
                                : c.named                                        ? 1
                                                                                 : 0)
            << reporter.logs.join(u'\n').toStdString();
        EXPECT_EQ(Everything(outside), QStringList());
        EXPECT_FALSE(QFileInfo::exists(tree + "/P1/a.pdf"));
        EXPECT_FALSE(QFileInfo::exists(tree + "/P2/b.pdf"));
        if (c.claimed) {
            EXPECT_EQ(Everything(tree), QStringList({"P1", "P2"}));
        }
        EXPECT_TRUE(reporter.errors.isEmpty());
    }
}

// Two programs on one tree: while one sends a file, the other's scans find it claimed by a
// live run and leave it alone, so each file goes once, and nothing is left behind.
TEST(ClaimFolders, TwoMonitorsOnOneTreeSendEachFileOnce) {
    TempDir dir;
    const QString tree = dir.path();
    QStringList written;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("P%1/f%2.pdf").arg(i % 3).arg(i);
        dir.write(name, QByteArray::number(i));
        written.append(QString::number(i));
    }
    Reporter reporterA, reporterB;
    std::vector<Sent> sent;
    auto clientA = std::make_shared<RecordingClient>(sent);
    auto clientB = std::make_shared<RecordingClient>(sent);
    TFolderMonitor a(reporterA, nullptr, clientA);
    TFolderMonitor b(reporterB, nullptr, clientB);
    const auto settings = Settings(tree, QStringLiteral(".pdf"), 9100);
    // Each one's scans run while the other's files are in flight.
    int depth = 0;
    clientA->during = [&](const QString&) {
        if (depth++ == 0)
            b.Tick(settings);
        --depth;
    };
    clientB->during = [&](const QString&) {
        if (depth++ == 0)
            a.Tick(settings);
        --depth;
    };
    for (int tick = 0; tick < 3; ++tick) {
        a.Tick(settings);
        b.Tick(settings);
    }
    QStringList contents;
    for (const Sent& s : sent)
        contents.append(QString::fromUtf8(s.content));
    contents.sort();
    written.sort();
    EXPECT_EQ(contents, written);
    EXPECT_EQ(Everything(tree), QStringList({"P0", "P1", "P2"}));
}

// What runs left claimed: put back only when the run is gone, judged by the system for runs of
// this machine and by the lease's age on the folder's own clock for others.
TEST(ClaimFolders, LeftoversGoBackOnlyWhenTheirRunIsGone) {
    // There a run of this machine is neither known gone nor alive, and its lease decides.
    ZORVO_SKIP_UNDER_WINE("the process queries that tell whether a run of this machine lives");
    TempDir dir;
    const QString tree = dir.path();
    const QString claimFolder = dir.filePath(QStringLiteral("P/.zorvo-envio"));
    dir.write(QStringLiteral("P/.zorvo-envio/.zorvo-pasta"), "");
    const TClaimOwner self = TClaimOwner::ThisRun();
    const QDateTime now = QDateTime::currentDateTime();
    struct Case {
        const char* content;
        TClaimOwner owner;
        QDateTime lease;
        bool putBack;
    };
    TClaimOwner otherMachine{QStringLiteral("caixa-2"), QStringLiteral("0123456789abcdef"), 4242,
                             77, QStringLiteral("a1")};
    TClaimOwner deadHere = self;
    deadHere.started += 1; // the same id, another process: the run is gone
    deadHere.nonce = QStringLiteral("b2");
    TClaimOwner liveHere = self;
    liveHere.nonce = QStringLiteral("c3");
    TClaimOwner lapsed = otherMachine;
    lapsed.nonce = QStringLiteral("d4");
    const Case cases[] = {
        {"other machine, renewed", otherMachine, now.addSecs(-10), false},
        {"other machine, lapsed", lapsed, now.addSecs(-2 * 3600), true},
        {"this machine, gone", deadHere, now, true},
        {"this machine, lives", liveHere, now.addSecs(-2 * 3600), false},
    };
    for (const Case& c : cases) {
        const QString folder = claimFolder + "/" + c.owner.FolderName();
        dir.write(QDir(tree).relativeFilePath(folder + "/" + c.content + ".pdf"), c.content);
        const QString lease = dir.write(QDir(tree).relativeFilePath(folder + "/.zorvo-vida"), "");
        ASSERT_TRUE(SetModified(lease, c.lease));
    }
    // Left directly in the claim folder by the version before run folders.
    dir.write(QStringLiteral("P/.zorvo-envio/antigo.pdf"), "antigo");
    // Not a run's folder: never touched.
    dir.write(QStringLiteral("P/.zorvo-envio/coisas/x.pdf"), "x");

    Reporter reporter;
    std::vector<Sent> sent;
    TFolderMonitor monitor(reporter, nullptr, std::make_shared<RecordingClient>(sent));
    const auto settings = Settings(tree, QStringLiteral(".pdf"), 9100);
    for (int tick = 0; tick < 3; ++tick)
        monitor.Tick(settings);
    QStringList contents;
    for (const Sent& s : sent)
        contents.append(QString::fromUtf8(s.content));
    contents.sort();
    QStringList expected{QStringLiteral("antigo")};
    for (const Case& c : cases) {
        if (c.putBack)
            expected.append(QString::fromUtf8(c.content));
        EXPECT_EQ(QFileInfo::exists(claimFolder + "/" + c.owner.FolderName()), !c.putBack)
            << c.content;
    }
    expected.sort();
    EXPECT_EQ(contents, expected);
    for (const Sent& s : sent)
        EXPECT_EQ(s.printer, QStringLiteral("P"));
    EXPECT_TRUE(QFileInfo::exists(claimFolder + "/coisas/x.pdf"));
    EXPECT_TRUE(reporter.errors.isEmpty());
}

// A run's folder names it, and its lease is rewritten while the run holds claims.
TEST(ClaimFolders, OwnerNamesReadBackAndLeasesAreRenewed) {
    const TClaimOwner self = TClaimOwner::ThisRun();
    EXPECT_EQ(TClaimOwner::FromFolderName(self.FolderName()), self);
    for (const char* name : {"coisas", "a~b~c~d~e", "h~0a~1~2", "h~0A~1~2~3", "~0a~1~2~3"})
        EXPECT_FALSE(TClaimOwner::FromFolderName(QString::fromUtf8(name))) << name;

    TempDir dir;
    // Spelled as the scan spells them on this system.
    const QString file = QDir::toNativeSeparators(dir.write(QStringLiteral("P/a.pdf"), "a"));
    TClaims claims(self, {std::chrono::milliseconds(50), std::chrono::milliseconds(60000)});
    QString claimed;
    ASSERT_EQ(
        claims.Claim(QDir::toNativeSeparators(dir.filePath(QStringLiteral("P"))), file, claimed),
        TClaimOutcome::Claimed);
    const QString lease = QFileInfo(claimed).dir().filePath(QStringLiteral(".zorvo-vida"));
    ASSERT_TRUE(SetModified(lease, QDateTime::currentDateTime().addSecs(-3600)));
    const QDateTime old = QFileInfo(lease).lastModified();
    bool renewed = false;
    for (int i = 0; i < 200 && !renewed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        renewed = QFileInfo(lease).lastModified() > old.addSecs(60);
    }
    EXPECT_TRUE(renewed);
    ASSERT_TRUE(claims.GiveBack(claimed, file));
    claims.DeliveriesEnded();
    EXPECT_EQ(Everything(dir.path()), QStringList({"P", "P/a.pdf"}));
}

// A file that another program holds open (the system refuses to move it) is not finished: it
// waits for a quiet time of its own, and goes once it can be claimed.
TEST(ClaimFolders, AFileHeldOpenElsewhereWaits) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("P/a.pdf"), "a");
    Reporter reporter;
    TNativeFileRemover remover;
    TQueueBook queue(reporter, NativePathStyle());
    TDeliveryMemory memory;
    bool busy = true;
    memory.claims = std::make_unique<TClaims>(
        TClaimOwner::ThisRun(), TLeaseTimes{}, NativeRunState, NativePathStyle(),
        [&](const QString& from, const QString& to, QString& error, TMoveFailure* why) {
            if (!busy)
                return NativeMoveWithoutReplacing(from, to, error, why);
            *why = TMoveFailure::Busy;
            return TMoveOutcome::Failed;
        });
    TProtectedFiles protectedFiles;
    qint64 clockMs = 100000;
    TWriteTracker tracker(
        false, [](const QString&) { return false; }, [&] { return clockMs; });
    std::vector<Sent> sent;
    RecordingClient client(sent);
    const auto run = [&] {
        QList<TFoundFile> found;
        SearchFilesInMonitoredFolder(dir.path(), {QStringLiteral(".pdf")}, found);
        tracker.ScanStarts();
        TDeliveryRun delivery(
            {reporter, remover, queue, memory, protectedFiles, &tracker},
            TAgentAddress(QStringLiteral("127.0.0.1"), QStringLiteral("9100")),
            client.NewBatch(TAgentAddress(QStringLiteral("127.0.0.1"), QStringLiteral("9100"))),
            std::stop_token());
        delivery.SendFiles(found, dir.path(), {QStringLiteral(".pdf")});
    };
    run();
    clockMs += 2500;
    run(); // quiet by its looks, but held: refused
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(QFileInfo::exists(file));
    busy = false;
    clockMs += 1000;
    run(); // let go, but its quiet time started again when it was refused
    EXPECT_TRUE(sent.empty());
    clockMs += 1500;
    run();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(Everything(dir.path()), QStringList({"P"}));
}

// A delivered file whose removal failed because its folder was away (a share gone for a while)
// is never sent again, and is removed once the folder is back.
TEST(ClaimFolders, ADeliveredFileKeptWhileItsFolderWasAwayIsRemovedWhenBack) {
    struct AwayRemover : IFileRemover {
        std::function<bool(const QString&)> remove;
        bool Remove(const QString& path) override { return remove(path); }
    };
    const struct {
        const char* label;
        const char* away; // what goes away during the removal
        bool seenGone;    // the removal looks done (the file cannot be seen)
    } cases[] = {
        {"printer folder away, the file still seen", "arvore/P", false},
        {"printer folder away, the file unseen", "arvore/P", true},
        {"whole tree away", "arvore", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const QString tree = dir.filePath(QStringLiteral("arvore"));
        const QString file = dir.write(QStringLiteral("arvore/P/a.pdf"), "a");
        const QString away = dir.filePath(QString::fromUtf8(c.away));
        // Out of the tree while it is away.
        const QString hidden = dir.filePath(QStringLiteral("longe"));
        Reporter reporter;
        std::vector<Sent> sent;
        auto remover = std::make_unique<AwayRemover>();
        AwayRemover& removal = *remover;
        removal.remove = [&](const QString&) {
            // The share goes as the removal is tried; the file is seen there or not.
            if (c.seenGone) {
                EXPECT_TRUE(QDir().rename(away, hidden));
            }
            return false;
        };
        TFolderMonitor monitor(reporter, std::move(remover),
                               std::make_shared<RecordingClient>(sent));
        const auto settings = Settings(tree, QStringLiteral(".pdf"), 9100);
        monitor.Tick(settings);
        ASSERT_EQ(sent.size(), 1u);
        if (!c.seenGone) {
            ASSERT_TRUE(QDir().rename(away, hidden));
        }
        monitor.Tick(settings);
        monitor.Tick(settings);
        removal.remove = [](const QString& path) { return QFile::remove(path); };
        ASSERT_TRUE(QDir().rename(hidden, away));
        for (int tick = 0; tick < 3; ++tick)
            monitor.Tick(settings);
        EXPECT_EQ(sent.size(), 1u) << reporter.logs.join(u'\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(file)) << reporter.logs.join(u'\n').toStdString();
        EXPECT_EQ(Everything(tree), QStringList({"P"}));
    }
}

} // namespace
