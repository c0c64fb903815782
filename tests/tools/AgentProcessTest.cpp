// End-to-end checks of the print-agent-sim program over loopback.

#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <random>

namespace {

// The longest single wait for a line or for the program's exit. Waits end as soon as the awaited
// thing happens, so a passing test does not spend this time.
constexpr int LineTimeoutMs = 10000;

// The worked example: file a.txt with bytes 41..45 for printer P1.
const QByteArray WorkedExample = QByteArray::fromHex("5B46494C455D0D0A"
                                                     "612E7478740D0A"
                                                     "0000000000000005"
                                                     "4142434445"
                                                     "50310D0A");

// The program, started with args; killed at the end of the test if still running.
class SimProcess {
public:
    // Starting does not wait for the program to be up. If it cannot be started, nextLine returns
    // empty text and listeningPort returns 0, which the tests check first.
    explicit SimProcess(const QStringList& args) {
        // Text: a Windows program's lines end with CR LF.
        m_process.start(QStringLiteral(PRINT_AGENT_SIM_PATH), args,
                        QIODevice::ReadWrite | QIODevice::Text);
    }
    // Tests declare their TempDir before the process, so this destructor runs first. Waiting after
    // the kill means that the program is gone before its output folder is removed.
    ~SimProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(LineTimeoutMs);
        }
    }

    // The next line of standard output, or empty text when none comes in time.
    QString nextLine() {
        // No event loop runs here, so output arrives only inside waitForReadyRead. Short waits of
        // 100 ms let the loop look again at the clock and at whether the program still runs, and a
        // line that comes in pieces is awaited until it is complete.
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < LineTimeoutMs &&
               m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(100);
        // Asked again after the loop because a program that has ended may have left complete lines
        // in the buffer; these are still handed out one by one.
        if (!m_process.canReadLine())
            return {};
        return QString::fromUtf8(m_process.readLine()).chopped(1);
    }

    // Reads the first line and returns the port it announces, or 0.
    quint16 listeningPort() {
        // Takes the first line of output, so it must be called before any other nextLine. Tests
        // pass port 0 to have the system choose a free port, and this line is how they learn which
        // one it was.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral(R"(^listening on 127\.0\.0\.1:(\d+)$)"))
                .match(nextLine());
        return match.hasMatch() ? match.captured(1).toUShort() : 0;
    }

    // Exit code once the program ends by itself, or -1.
    int exitCode() {
        // A crash gives -1 as well as a timeout, so neither can be taken for a real exit code such
        // as 0 or 2.
        if (!m_process.waitForFinished(LineTimeoutMs) ||
            m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

    // A request that the program can act on and end in order, unlike the kill in the destructor.
    void terminate() { m_process.terminate(); }
    // This and errors return what has been received so far, so the output is complete only once
    // exitCode has returned.
    QByteArray allOutput() { return m_process.readAllStandardOutput(); }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
};

asio::ip::tcp::endpoint Loopback(quint16 port) {
    return {asio::ip::address_v4::loopback(), port};
}

// One connection as the client makes it: connect, write everything, end the stream, close.
void Send(quint16 port, const QByteArray& bytes) {
    // The calls block, so the io_context never has to run. A failed connect or write throws and
    // fails the test. With empty bytes this connects and ends the stream at once, which the
    // program reports as a probe.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(Loopback(port));
    asio::write(socket, asio::buffer(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    socket.close();
}

// The four-argument arg fills all places in one pass, so a percent sign in a name or path is not
// taken for another place.
QString StoredLine(const QString& printer, const QString& name, qint64 bytes, const QString& path) {
    return QStringLiteral("file printer=\"%1\" name=\"%2\" bytes=%3 -> %4")
        .arg(printer, name, QString::number(bytes), path);
}

// The list is also empty when the .incoming folder does not exist.
QStringList PartialFiles(const QString& outDir) {
    return QDir(QDir(outDir).filePath(".incoming")).entryList({"*.part"}, QDir::Files);
}

TEST(AgentProcess, StoresFilesAndLogsMessagesEndToEnd) {
    TempDir dir;
    // The program ends by itself after the given number of connections, which lets the test wait
    // for exit code 0 after its third Send.
    SimProcess sim({"--port", "0", "--out", dir.path(), "--max-connections", "3"});
    const quint16 port = sim.listeningPort();
    ASSERT_NE(port, 0) << sim.errors().toStdString();

    Send(port, WorkedExample);
    // Waiting for each line before the next Send fixes the order of the output, whichever way the
    // program handles connections.
    EXPECT_EQ(sim.nextLine(), StoredLine("P1", "a.txt", 5, dir.filePath("P1/a.txt")));
    Send(port, "[TEXT]\r\nOl? mundo\r\n");
    EXPECT_EQ(sim.nextLine(), "text \"Ol? mundo\"");
    Send(port, QByteArray());
    EXPECT_EQ(sim.nextLine(), "probe");

    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_EQ(TempDir::read(dir.filePath("P1/a.txt")), "ABCDE");
    const QString log = QString::fromUtf8(TempDir::read(dir.filePath("messages.log")));
    EXPECT_TRUE(log.endsWith(" text \"Ol? mundo\"\n")) << log.toStdString();
    // One line in total: the stored file and the probe must leave nothing in the message log.
    EXPECT_EQ(log.count(u'\n'), 1);
}

TEST(AgentProcess, ServesOthersWhileAClientStaysSilent) {
    TempDir dir;
    SimProcess sim({"--port", "0", "--out", dir.path(), "--max-connections", "2"});
    const quint16 port = sim.listeningPort();
    ASSERT_NE(port, 0);

    asio::io_context io;
    asio::ip::tcp::socket silent(io);
    // This connection is opened first and stays open without sending. A program that served its
    // clients one after another would never get to the file, and the next line would not come in
    // time.
    silent.connect(Loopback(port));
    Send(port, WorkedExample);
    EXPECT_EQ(sim.nextLine(), StoredLine("P1", "a.txt", 5, dir.filePath("P1/a.txt")));
    // Ending the stream without having sent a byte turns the silent client into a probe, the
    // second and last connection allowed.
    silent.shutdown(asio::ip::tcp::socket::shutdown_send);
    EXPECT_EQ(sim.nextLine(), "probe");
    EXPECT_EQ(sim.exitCode(), 0);
}

TEST(AgentProcess, DropsAConnectionThatSendsNothingForTheIdleTime) {
    TempDir dir;
    SimProcess sim({"--port", "0", "--out", dir.path(), "--idle-timeout", "1"});
    const quint16 port = sim.listeningPort();
    ASSERT_NE(port, 0);

    asio::io_context io;
    asio::ip::tcp::socket stalled(io);
    stalled.connect(Loopback(port));
    // The first 20 bytes are the header (8), the file-name line (7) and 5 of the 8 length bytes,
    // so the message is cut while the connection stays open. Only the idle timeout of one second
    // can end it.
    asio::write(stalled, asio::buffer(WorkedExample.constData(), 20));
    EXPECT_EQ(sim.nextLine(), "malformed: no data for 1 s (20 bytes)");
    EXPECT_EQ(PartialFiles(dir.path()), QStringList());
}

TEST(AgentProcess, StopsOnTerminateWithoutLeavingAPartialFile) {
    // Windows asks with WM_CLOSE to the program's hidden window; Wine without a display makes
    // no top-level window.
    ZORVO_SKIP_UNDER_WINE("top-level windows without a display driver");
    TempDir dir;
    SimProcess sim({"--port", "0", "--out", dir.path()});
    const quint16 port = sim.listeningPort();
    ASSERT_NE(port, 0);

    asio::io_context io;
    asio::ip::tcp::socket sending(io);
    sending.connect(Loopback(port));
    // 25 bytes reach two bytes into the content, so the message is unfinished when the program is
    // asked to stop.
    asio::write(sending, asio::buffer(WorkedExample.constData(), 25));
    sim.terminate();
    EXPECT_EQ(sim.exitCode(), 0);
    // Hidden entries are listed too, so even an empty .incoming folder left behind would fail the
    // test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

TEST(AgentProcess, SurvivesRandomBytesAndStillStoresAValidFile) {
    TempDir dir;
    constexpr int Rounds = 300;
    // One connection for each round and one for the valid file at the end, after which the program
    // has to exit by itself.
    SimProcess sim(
        {"--port", "0", "--out", dir.path(), "--max-connections", QString::number(Rounds + 1)});
    const quint16 port = sim.listeningPort();
    ASSERT_NE(port, 0);

    // Random tails after beginnings that reach every part of a message.
    const QList<QByteArray> beginnings = {"",
                                          "[FILE]\r\n",
                                          "[FILE]\r\na.txt\r\n",
                                          WorkedExample.left(23),
                                          WorkedExample.left(28),
                                          "[TEXT]\r\n",
                                          "Mensagem teste\r\n"};
    // The fixed seed gives the same bytes on every run, so a failing round can be repeated. Among
    // the beginnings, the first 23 bytes of the worked example end just before the content and the
    // first 28 just after it.
    std::mt19937 random(20240617);
    // Random bytes may happen to form a valid message, so every regular outcome is accepted. A
    // line that starts with "error:" is not, and neither is the empty text of a timeout or an
    // ended program.
    const QRegularExpression known(
        QStringLiteral(R"(^(file printer=".*|text ".*"|test|probe|malformed: .* \(\d+ bytes\))$)"));
    for (int round = 0; round < Rounds; ++round) {
        QByteArray bytes = beginnings[static_cast<qsizetype>(random() % beginnings.size())];
        const int tail = static_cast<int>(random() % 120);
        for (int i = 0; i < tail; ++i)
            bytes.append(static_cast<char>(random() & 0xFF));
        Send(port, bytes);
        // Reading one line per connection keeps lines and rounds in step, so the bytes shown on
        // failure are those that caused the line.
        const QString line = sim.nextLine();
        ASSERT_TRUE(known.match(line).hasMatch()) << "round " << round << ": " << line.toStdString()
                                                  << " for " << bytes.toHex(' ').toStdString();
    }

    Send(port, WorkedExample);
    // The path is taken from the output instead of being assumed, because an earlier round may
    // already have stored a P1/a.txt and the new file would then get a number.
    const QRegularExpressionMatch stored =
        QRegularExpression(QStringLiteral(R"(^file printer="P1" name="a.txt" bytes=5 -> (.*)$)"))
            .match(sim.nextLine());
    ASSERT_TRUE(stored.hasMatch());
    EXPECT_EQ(TempDir::read(stored.captured(1)), "ABCDE");
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_EQ(PartialFiles(dir.path()), QStringList());
}

TEST(AgentProcess, ExplainsItselfAndRefusesBadArguments) {
    SimProcess help({"--help"});
    EXPECT_EQ(help.exitCode(), 0);
    const QString text = QString::fromUtf8(help.allOutput());
    EXPECT_TRUE(text.contains("--max-connections")) << text.toStdString();
    EXPECT_TRUE(text.contains("DIR/<printer>/<name>")) << text.toStdString();

    TempDir dir;
    const QList<QStringList> bad = {
        {"--out", dir.path()},
        {"--port", "0"},
        {"--port", "65536", "--out", dir.path()},
        {"--port", "x", "--out", dir.path()},
        {"--port", "0", "--out", dir.path(), "--listen", "localhost:1"},
        {"--port", "0", "--out", dir.path(), "--max-connections", "0"},
        {"--port", "0", "--out", dir.path(), "--idle-timeout", "-1"},
        {"--port", "0", "--out", dir.path(), "--colour"},
        {"--port", "0", "--out", dir.path(), "extra"},
    };
    // Each list has one fault, for instance no port, or 65536, one above the highest port. A
    // program that accepted it would keep listening, and exitCode would give -1 after its timeout
    // instead of 2.
    for (const QStringList& args : bad) {
        SimProcess sim(args);
        EXPECT_EQ(sim.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_FALSE(sim.errors().isEmpty()) << args.join(' ').toStdString();
    }
}

} // namespace
