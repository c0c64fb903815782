#include "monitor/UFolderMonitor.h"
#include "platform/UNativePath.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"
#include "util/UErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

struct Reporter : IMonitorReporter {
    QStringList logs;
    QStringList errors;
    void DoLog(const QString& text) override { logs.append(text); }
    void ShowSendError(const QString& text) override { errors.append(text); }
};

struct FailingRemover : IFileRemover {
    QSet<QString> refused;
    bool Remove(const QString& path) override {
        return !refused.contains(QFileInfo(path).fileName()) && QFile::remove(path);
    }
};

// Runs an action before handing the file to the real client, as if it happened during a send.
struct ClientWithHook : IDeliveryClient {
    std::function<void(const QString&)> beforeSend;
    bool SendFile(const QString& remoteHost, const QString& fileName, const QString& printerName,
                  QString& lastError) override {
        if (beforeSend)
            beforeSend(fileName);
        std::unique_ptr<IDeliveryClient> real;
        TFolderMonitor::DefaultClient(real);
        return real->SendFile(remoteHost, fileName, printerName, lastError);
    }
};

struct Delivery {
    QByteArray name, content, printer;
};

// Splits a recorded file message into its parts.
Delivery Decode(const QByteArray& bytes) {
    Delivery d;
    const qsizetype nameEnd = bytes.indexOf("\r\n", 8);
    d.name = bytes.mid(8, nameEnd - 8);
    qint64 length = 0;
    for (int i = 0; i < 8; ++i)
        length = (length << 8) | quint8(bytes[nameEnd + 2 + i]);
    d.content = bytes.mid(nameEnd + 10, length);
    d.printer = bytes.mid(nameEnd + 10 + length).chopped(2);
    return d;
}

QMap<QByteArray, Delivery> ByName(const std::vector<RecordingAgent::Connection>& connections) {
    QMap<QByteArray, Delivery> result;
    for (const auto& c : connections) {
        const Delivery d = Decode(c.bytes());
        result.insert(d.name, d);
    }
    return result;
}

TMonitorSettings Settings(const QString& folder, const QString& extensions, unsigned short port,
                          bool serverOK = true) {
    return {folder, extensions, QStringLiteral("127.0.0.1"), QString::number(port), serverOK};
}

TEST(FolderMonitor, DeliversTheTreeWithPrinterNamesAndRemovesWhatWasSent) {
    TempDir dir;
    dir.write(QStringLiteral("topo.pdf"), "T");
    dir.write(QStringLiteral("RELATORIO.PDF"), "R");
    dir.write(QStringLiteral("pedido.etq"), "E");
    dir.write(QStringLiteral("pedido.txt"), "companion");
    dir.write(QStringLiteral("Balcao/b.pdf"), "B");
    dir.write(QStringLiteral("Balcao/Lote/l.etq"), "L");
    dir.write(QStringLiteral("Balcao/Lote/l.txt"), "companion");
    dir.write(QStringLiteral("Balcao/nota.doc"), "other");
    dir.write(QStringLiteral("PEDIDO.ETQ"), "upper");
    dir.write(QStringLiteral("PEDIDO.TXT"), "upper companion");
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    const auto settings = Settings(dir.path(), QStringLiteral(".pdf, .etq"), agent.port());
    monitor.Tick(settings);

    const auto received = ByName(agent.waitForConnections(6));
    ASSERT_EQ(received.size(), 6);
    const struct {
        const char* name;
        const char* content;
        const char* printer;
    } expected[] = {{"topo.pdf", "T", ""},   {"RELATORIO.PDF", "R", ""},
                    {"pedido.etq", "E", ""}, {"b.pdf", "B", "Balcao"},
                    {"l.etq", "L", "Lote"},  {"PEDIDO.ETQ", "upper", ""}};
    for (const auto& e : expected) {
        ASSERT_TRUE(received.contains(e.name)) << e.name;
        EXPECT_EQ(received[e.name].content, QByteArray(e.content)) << e.name;
        EXPECT_EQ(received[e.name].printer, QByteArray(e.printer)) << e.name;
    }
    for (const char* gone :
         {"topo.pdf", "RELATORIO.PDF", "pedido.etq", "pedido.txt", "Balcao/b.pdf",
          "Balcao/Lote/l.etq", "Balcao/Lote/l.txt", "PEDIDO.ETQ"})
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QString::fromUtf8(gone)))) << gone;
    // The companion rule is case-sensitive; unmonitored files stay.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("PEDIDO.TXT"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Balcao/nota.doc"))));
    EXPECT_TRUE(reporter.errors.isEmpty());
    ASSERT_EQ(reporter.logs.size(), 6);
    EXPECT_TRUE(reporter.logs.contains(
        QStringLiteral("Arquivo b.pdf enviado com sucesso para 127.0.0.1:%1").arg(agent.port())));

    // Nothing is left to send at the next tick.
    monitor.Tick(settings);
    EXPECT_EQ(agent.waitForConnections(7, std::chrono::milliseconds(300)).size(), 6u);
}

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
    EXPECT_EQ(agent.waitForConnections(3).size(), 2u + 1u) << "nota.txt.pdf is monitored too";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("dados.etq/pedido.txt"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("dados.txt/pedido.txt"))));
}

TEST(FolderMonitor, PairWithBothExtensionsMonitoredIsSentOnceWithoutError) {
    TempDir dir;
    dir.write(QStringLiteral("par.etq"), "E");
    dir.write(QStringLiteral("par.txt"), "T");
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    monitor.Tick(Settings(dir.path(), QStringLiteral(".etq,.txt"), agent.port()));
    EXPECT_EQ(agent.waitForConnections(2, std::chrono::milliseconds(300)).size(), 1u);
    EXPECT_TRUE(reporter.errors.isEmpty()) << reporter.errors.join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("par.etq"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("par.txt"))));
}

TEST(FolderMonitor, FailedDeliveriesShowOneBoxEachAndKeepTheFiles) {
    TempDir dir;
    dir.write(QStringLiteral("a.pdf"), "A");
    dir.write(QStringLiteral("Balcao/b.pdf"), "B");
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    const unsigned short closed = ClosedPort();
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), closed));
    const QString refused = QStringLiteral("Houve um erro ao tentar enviar para 127.0.0.1:%1.\r"
                                           "Verifique se o Zorvo está ativo no IP/porta informado.")
                                .arg(closed);
    EXPECT_EQ(reporter.errors, QStringList({refused, refused}));

    reporter.errors.clear();
    TMonitorSettings badPort = Settings(dir.path(), QStringLiteral(".pdf"), 0);
    badPort.serverPort = QStringLiteral("abc");
    monitor.Tick(badPort);
    const QString other = QStringLiteral("Houve um erro ao tentar enviar para 127.0.0.1:abc. "
                                         "Erro: 'abc' is not a valid integer value");
    EXPECT_EQ(reporter.errors, QStringList({other, other}));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("a.pdf"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Balcao/b.pdf"))));
    EXPECT_TRUE(reporter.logs.isEmpty());
}

TEST(FolderMonitor, OfflineOrMissingFolderSendsNothing) {
    TempDir dir;
    dir.write(QStringLiteral("a.pdf"), "A");
    RecordingAgent agent;
    Reporter reporter;
    TFolderMonitor monitor(reporter);
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), agent.port(), false));
    monitor.Tick(
        Settings(dir.filePath(QStringLiteral("sumiu")), QStringLiteral(".pdf"), agent.port()));
    monitor.Tick(Settings(QString(), QStringLiteral(".pdf"), agent.port()));
    // A file is not a folder to monitor.
    monitor.Tick(
        Settings(dir.filePath(QStringLiteral("a.pdf")), QStringLiteral(".pdf"), agent.port()));
    EXPECT_TRUE(agent.waitForConnections(1, std::chrono::milliseconds(300)).empty());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("a.pdf"))));
    EXPECT_TRUE(reporter.errors.isEmpty());
}

TEST(FolderMonitor, UndeletableDeliveredFileIsSentOnceUntilItChanges) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("preso.pdf"), "v1");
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
    EXPECT_EQ(reporter.logs.size(), 2);
    EXPECT_EQ(reporter.logs.last(), QStringLiteral("Arquivo preso.pdf foi enviado, mas não pôde "
                                                   "ser removido; não será enviado de novo "
                                                   "enquanto não mudar"));
    // A new version is new work.
    dir.write(QStringLiteral("preso.pdf"), "version 2");
    monitor.Tick(settings);
    const auto received = agent.waitForConnections(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(Decode(received[1].bytes()).content, QByteArray("version 2"));
    EXPECT_TRUE(reporter.errors.isEmpty());
}

TEST(FolderMonitor, FileWrittenDuringItsSendStaysAndIsSentAgainWhole) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("crescendo.pdf"), "part");
    RecordingAgent agent;
    Reporter reporter;
    auto client = std::make_unique<ClientWithHook>();
    bool appended = false;
    client->beforeSend = [&](const QString& file) {
        if (appended)
            return;
        appended = true;
        // Size and time move after the monitor took its stamp.
        QFile f(file);
        f.open(QIODevice::Append);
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
    EXPECT_EQ(Decode(received[1].bytes()).content, QByteArray("part and the rest"));
}

TEST(FolderMonitor, FileGoneBeforeItsTurnShowsTheEmptyError) {
    TempDir dir;
    dir.write(QStringLiteral("a.pdf"), "A");
    dir.write(QStringLiteral("b.pdf"), "B");
    RecordingAgent agent;
    Reporter reporter;
    auto client = std::make_unique<ClientWithHook>();
    client->beforeSend = [&](const QString& file) {
        // Whichever goes first takes the other away.
        const QString other = QFileInfo(file).fileName() == QStringLiteral("a.pdf")
                                  ? dir.filePath(QStringLiteral("b.pdf"))
                                  : dir.filePath(QStringLiteral("a.pdf"));
        QFile::remove(other);
    };
    TFolderMonitor monitor(reporter, nullptr, std::move(client));
    monitor.Tick(Settings(dir.path(), QStringLiteral(".pdf"), agent.port()));
    EXPECT_EQ(reporter.errors,
              QStringList(QStringLiteral("Houve um erro ao tentar enviar para 127.0.0.1:%1. Erro: ")
                              .arg(agent.port())));
}

// Delivers by reading the file through its native name, as the real client must.
struct NativeReadingClient : IDeliveryClient {
    QList<std::pair<QString, QByteArray>> sent; // printer and content
    bool SendFile(const QString&, const QString& fileName, const QString& printerName,
                  QString& lastError) override {
        const int fd = ::open(NativePath(fileName).constData(), O_RDONLY);
        if (fd < 0) {
            lastError = QStringLiteral("cannot open");
            return false;
        }
        char buffer[64];
        const ssize_t size = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        sent.append({printerName, QByteArray(buffer, qMax<ssize_t>(size, 0))});
        return true;
    }
};

TEST(FolderMonitor, NamesThatAreNotUtf8AreSentOnceAndRemovedWithTheirCompanion) {
    TempDir dir;
    const QByteArray folder = NativePath(dir.path()) + "/Balc\xe3o";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    for (const QByteArray& name :
         {QByteArray("r\xe9sum\xe9.etq"), QByteArray("r\xe9sum\xe9.txt")}) {
        const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, name.right(3).constData(), 3), 3);
        ::close(fd);
    }
    auto client = std::make_unique<NativeReadingClient>();
    NativeReadingClient& sent = *client;
    Reporter reporter;
    TFolderMonitor monitor(reporter, nullptr, std::move(client));
    const auto settings = Settings(dir.path(), QStringLiteral(".etq"), 1);
    monitor.Tick(settings);
    ASSERT_EQ(sent.sent.size(), 1);
    EXPECT_EQ(sent.sent[0].first, QStringLiteral("Balc") + QChar(0xDCE3) + u'o');
    EXPECT_EQ(sent.sent[0].second, QByteArray("etq"));
    EXPECT_TRUE(reporter.errors.isEmpty());
    EXPECT_EQ(reporter.logs.size(), 1);
    // Both gone, so nothing goes out again.
    EXPECT_NE(::access((folder + "/r\xe9sum\xe9.etq").constData(), F_OK), 0);
    EXPECT_NE(::access((folder + "/r\xe9sum\xe9.txt").constData(), F_OK), 0);
    monitor.Tick(settings);
    EXPECT_EQ(sent.sent.size(), 1);
    ::rmdir(folder.constData());
}

TEST(FolderMonitor, SkipsSocketsAndNamesALinkLeadingOutOnceWhileItLasts) {
    TempDir dir;
    TempDir outside;
    dir.write(QStringLiteral("a.pdf"), "A");
    dir.write(QStringLiteral("Sub/b.pdf"), "B");
    const QString secret = outside.write(QStringLiteral("segredo.pdf"), "S");
    // A socket named like a monitored file is no file to send: it once stopped the whole tick.
    asio::io_context io;
    asio::local::stream_protocol::acceptor holder(
        io, dir.filePath(QStringLiteral("Sub/preso.pdf")).toStdString());
    // Anyone who can write to the folder could otherwise have any readable file sent away.
    const QString link = dir.filePath(QStringLiteral("Sub/y.pdf"));
    ASSERT_TRUE(QFile::link(secret, link));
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
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(TempDir::read(secret), QByteArray("S"));

    monitor.Tick(settings);
    EXPECT_EQ(reporter.logs.count(named), 1);
    // Gone for a tick and back: named again.
    ASSERT_TRUE(QFile::remove(link));
    monitor.Tick(settings);
    ASSERT_TRUE(QFile::link(secret, link));
    monitor.Tick(settings);
    EXPECT_EQ(reporter.logs.count(named), 2);
    EXPECT_EQ(agent.waitForConnections(3, std::chrono::milliseconds(300)).size(), 2u);
}

} // namespace
