/*
 * Runs the client against a RecordingAgent on the loopback address and compares what the agent
 * received, byte for byte, with the expected message. Most tests write a file into a TempDir, send
 * it through TZorvoClient and then wait for the agent's record of the connection. Failures are
 * checked on every route by which they surface: a false result with lastError, an exception, or a
 * TDeliveryOutcome. Some tests skip TZorvoClient and drive Messages over a TTcpClient, to control
 * the file size or the closing of the socket.
 */
#include "client/UMessages.h"
#include "client/UZorvoClient.h"
#include "platform/UNativePath.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"
#include "util/UErrors.h"

#include <QFile>

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <cerrno>
#include <cstdlib>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString RemoteHost(unsigned short port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// Serves the tests that call Messages directly. Host and port must be set before Connect, and the
// caller has to end the connection itself.
void ConnectTo(TTcpClient& tcp, const RecordingAgent& agent) {
    tcp.host = QStringLiteral("127.0.0.1");
    tcp.port = agent.port();
    tcp.Connect();
}

// The 32 bytes are the "[FILE]" line (8), the "a.txt" line (7), the length as a big-endian 64-bit
// number (8), the content (5) and the "P1" line (4). The content has no terminator, so the length
// is what separates it from the printer's name.
TEST(ZorvoClientSendFile, WorkedExampleArrivesAsItsThirtyTwoBytes) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("a.txt"), "ABCDE");
    RecordingAgent agent;
    TZorvoClient client;
    ASSERT_TRUE(client.SendFile(RemoteHost(agent.port()), path, QStringLiteral("P1")));
    EXPECT_TRUE(client.lastError.isEmpty());
    const auto received = agent.waitForConnections(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes().toHex(' '), QByteArray::fromHex("5B46494C45 5D0D0A"
                                                                  "612E7478740D0A"
                                                                  "0000000000000005"
                                                                  "4142434445"
                                                                  "50310D0A")
                                                  .toHex(' '));
}

TEST(ZorvoClientSendFile, MessagesAreExactOnTheWire) {
    const struct {
        const char* name;
        QByteArray content;
        QString printer;
        QByteArray expected;
    } cases[] = {
        {"empty.bin", QByteArray(), QStringLiteral("P1"),
         FileMessage("empty.bin", QByteArray(), "P1")},
        {"a.pdf", "%PDF", QString(), FileMessage("a.pdf", "%PDF", "")},
        {"cotação.pdf", "x", QStringLiteral("Balcão"), FileMessage("cota??o.pdf", "x", "Balc?o")},
        // CR LF inside the content carries no meaning.
        {"l.etq", "\r\n\r\n[FILE]\r\n", QStringLiteral("Lote"),
         FileMessage("l.etq", "\r\n\r\n[FILE]\r\n", "Lote")},
        {"big.bin", QByteArray(100000, '\xAB') + QByteArray(1, '\0'), QStringLiteral("B"),
         FileMessage("big.bin", QByteArray(100000, '\xAB') + QByteArray(1, '\0'), "B")},
    };
    TempDir dir;
    RecordingAgent agent;
    // One agent serves all rows and its record grows, so the count to wait for goes up by one per
    // row and the newest connection is the last. An extra connection from any row would break the
    // size check.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        const QString path = dir.write(QString::fromUtf8(c.name), c.content);
        TZorvoClient client;
        ASSERT_TRUE(client.SendFile(RemoteHost(agent.port()), path, c.printer)) << c.name;
        const auto received = agent.waitForConnections(++sent);
        ASSERT_EQ(received.size(), sent);
        EXPECT_EQ(received.back().bytes(), c.expected) << c.name;
    }
}

#ifndef _WIN32
// In Latin-1 each "é" is the single byte E9, which is not valid UTF-8 here. Each one must reach
// the wire as one "?", while the file is still opened by its real name.
TEST(ZorvoClientSendFile, NameThatIsNotUtf8IsOpenedByItsOwnBytes) {
    TempDir dir;
    // "résumé.pdf" in Latin-1, as a Windows share or a zip file leaves it.
    const QByteArray native = QFile::encodeName(dir.path()) + "/r\xE9sum\xE9.pdf";
    // Qt's own file names cannot carry these bytes: create it with the system's call.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "L1", 2), 2);
    ::close(fd);
    // PathFromNative has to carry the E9 bytes through a QString in a form the client can turn
    // back into the same name; otherwise the file would not be found.
    const QString path = PathFromNative(native);
    RecordingAgent agent;
    TZorvoClient client;
    ASSERT_TRUE(client.SendFile(RemoteHost(agent.port()), path, QStringLiteral("P")))
        << client.lastError.toStdString();
    EXPECT_EQ(agent.waitForConnections(1).at(0).bytes(), FileMessage("r?sum?.pdf", "L1", "P"));
    // Qt's removal of the folder could not name it either.
    ::unlink(native.constData());
}
#endif

TEST(ZorvoClientSendFile, ExtraFieldsOfTheRemoteHostAreIgnoredAndRepliesDropped) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("r.txt"), "R");
    RecordingAgent::Options options;
    // The reply is far larger than the message, so a client that treated incoming data as an error
    // or part of the exchange would show it here.
    options.reply = QByteArray(100000, 'z');
    RecordingAgent agent(options);
    TZorvoClient client;
    ASSERT_TRUE(client.SendFile(RemoteHost(agent.port()) + QStringLiteral(":x"), path, "P"));
    EXPECT_EQ(agent.waitForConnections(1).at(0).bytes(), FileMessage("r.txt", "R", "P"));
}

// A missing file, a folder and an empty path are treated alike. SendFile gives false with no text,
// so only the FileGone kind from Deliver tells the caller why nothing was sent.
TEST(ZorvoClientSendFile, MissingFileOrFolderIsFalseWithoutErrorOrConnection) {
    TempDir dir;
    RecordingAgent agent;
    for (const QString& path :
         {dir.filePath(QStringLiteral("missing.pdf")), dir.path(), QString()}) {
        TZorvoClient client;
        // The leftover text proves that SendFile clears lastError even when it returns early.
        client.lastError = QStringLiteral("old");
        EXPECT_FALSE(client.SendFile(RemoteHost(agent.port()), path, "P")) << path.toStdString();
        EXPECT_EQ(client.lastError, QString());
        const TDeliveryOutcome outcome = client.Deliver(
            TAgentAddress::FromRemoteHost(RemoteHost(agent.port())), path, QStringLiteral("P"));
        EXPECT_EQ(outcome.kind, TDeliveryOutcome::Kind::FileGone) << path.toStdString();
        EXPECT_TRUE(outcome.message.isEmpty());
    }
    // A connection might be recorded late, so the test allows 200 ms before concluding that none
    // of the calls opened one.
    EXPECT_TRUE(agent.waitForConnections(1, std::chrono::milliseconds(200)).empty());
}

// Pipes, devices and socket files are POSIX matters.
#ifndef _WIN32
TEST(ZorvoClientSendFile, UnopenableFileRaisesBeforeAnyConnection) {
    TempDir dir;
    // A socket file exists and is no folder, but cannot be opened for reading, even by root.
    const QString socketPath = dir.filePath(QStringLiteral("agent.sock"));
    // Binding the acceptor creates the socket file. The path must fit the short limit of a Unix
    // socket address, or building the endpoint throws.
    asio::io_context io;
    asio::local::stream_protocol::acceptor holder(io, socketPath.toStdString());
    // A named pipe without a writer would block an ordinary open for ever; a device would never
    // end. Neither is a file to send.
    const QString pipePath = dir.filePath(QStringLiteral("fila.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipePath).constData(), 0600), 0);
    const struct {
        QString path;
        QString reason; // empty: the system's own
    } cases[] = {
        {socketPath, QString()},
        {pipePath, QStringLiteral("Not a regular file")},
        {QStringLiteral("/dev/zero"), QStringLiteral("Not a regular file")},
    };
    RecordingAgent agent;
    for (const auto& c : cases) {
        TZorvoClient client;
        // Keeps the text of the exception for the comparison with Deliver below. If SendFile did
        // not throw, it stays empty and that comparison fails as well.
        QString raised;
        try {
            client.SendFile(RemoteHost(agent.port()), c.path, "P");
            ADD_FAILURE() << c.path.toStdString() << ": no exception";
        } catch (const EFileError& e) {
            const QString prefix = QStringLiteral("Cannot open file \"%1\". ").arg(c.path);
            EXPECT_TRUE(e.message().startsWith(prefix)) << e.what();
            if (!c.reason.isEmpty()) {
                EXPECT_EQ(e.message(), prefix + c.reason);
            }
            raised = e.message();
        }
        // The exception carries the whole report on this route; lastError is not filled in as
        // well.
        EXPECT_TRUE(client.lastError.isEmpty());
        // Deliver meets the same failure but returns it as a value, with the text that SendFile
        // raised.
        const TDeliveryOutcome outcome = client.Deliver(
            TAgentAddress::FromRemoteHost(RemoteHost(agent.port())), c.path, QStringLiteral("P"));
        EXPECT_EQ(outcome.kind, TDeliveryOutcome::Kind::CannotOpen) << c.path.toStdString();
        EXPECT_EQ(outcome.message, raised);
    }
    EXPECT_TRUE(agent.waitForConnections(1, std::chrono::milliseconds(200)).empty());
}
#endif

using Kind = TDeliveryOutcome::Kind;

// One row of the failure table: an address and what each way of calling the client must answer for
// it. The port numbers are known only at run time, hence the placeholders.
struct FailureCase {
    const char* label;
    QString remoteHost;     // "{port}" stands for a listening agent, "{closed}" for a closed port
    const char* isOkThrows; // nullptr: IsOK answers false instead
    QString sendFileError;  // a prefix of lastError
    Kind kind;              // what the calls that hand back an outcome say
};

QString Resolve(QString text, unsigned short listening, unsigned short closed) {
    return text.replace(QStringLiteral("{port}"), QString::number(listening))
        .replace(QStringLiteral("{closed}"), QString::number(closed));
}

// IsOK has two ways to fail: it answers false when the connection cannot be made or a host or port
// is lacking, and raises when the port does not convert to a number in range. SendFile turns both
// into false with lastError. Port 0 converts, so it counts as lacking, while 65536 is a range
// error.
TEST(ZorvoClientFailures, IsOkAndSendFileReportEachFailure) {
    const FailureCase cases[] = {
        {"nothing listening", QStringLiteral("127.0.0.1:{closed}"), nullptr,
         QStringLiteral("Socket Error # %1\r\nConnection refused.")
             .arg(int(asio::error::connection_refused)),
         Kind::Refused},
        {"unresolvable host", QStringLiteral("zorvo-no-such-host.invalid:{port}"), nullptr,
         QStringLiteral("Socket Error # "), Kind::HostNotFound},
        {"empty host", QStringLiteral(":{port}"), nullptr, QStringLiteral("A Host is required"),
         Kind::NoHost},
        {"port 0", QStringLiteral("127.0.0.1:0"), nullptr, QStringLiteral("A Port is required"),
         Kind::NoPort},
        {"port 65536", QStringLiteral("127.0.0.1:65536"), "Range check error",
         QStringLiteral("Range check error"), Kind::BadPort},
        {"port -1", QStringLiteral("127.0.0.1:-1"), "Range check error",
         QStringLiteral("Range check error"), Kind::BadPort},
        {"port abc", QStringLiteral("127.0.0.1:abc"), "'abc' is not a valid integer value",
         QStringLiteral("'abc' is not a valid integer value"), Kind::BadPort},
        {"no colon", QStringLiteral("127.0.0.1"), "'' is not a valid integer value",
         QStringLiteral("'' is not a valid integer value"), Kind::BadPort},
        {"ends in colon", QStringLiteral("127.0.0.1:"), "'' is not a valid integer value",
         QStringLiteral("'' is not a valid integer value"), Kind::BadPort},
        {"empty string", QString(), "'' is not a valid integer value",
         QStringLiteral("'' is not a valid integer value"), Kind::BadPort},
        // The port is converted before the host is looked at.
        {"empty host, bad port", QStringLiteral(":x"), "'x' is not a valid integer value",
         QStringLiteral("'x' is not a valid integer value"), Kind::BadPort},
    };
    TempDir dir;
    const QString path = dir.write(QStringLiteral("f.txt"), "F");
    // Its port fills "{port}" in the rows with a faulty host, which leaves the host as the only
    // thing wrong with them.
    RecordingAgent agent;
    const unsigned short closed = ClosedPort();
    for (const FailureCase& c : cases) {
        const QString remote = Resolve(c.remoteHost, agent.port(), closed);
        if (c.isOkThrows) {
            try {
                TZorvoClient::IsOK(remote);
                ADD_FAILURE() << c.label << ": IsOK did not raise";
            } catch (const EZorvoError& e) {
                EXPECT_STREQ(e.what(), c.isOkThrows) << c.label;
            }
        } else {
            EXPECT_FALSE(TZorvoClient::IsOK(remote)) << c.label;
        }
        TZorvoClient client;
        EXPECT_FALSE(client.SendFile(remote, path, "P")) << c.label;
        // A prefix is enough because the unresolvable host's number depends on the system and its
        // resolver. The full text is compared between the calls below.
        EXPECT_TRUE(client.lastError.startsWith(c.sendFileError))
            << c.label << ": " << client.lastError.toStdString();
        // Every call that hands back an outcome fails alike, with the same message.
        const TAgentAddress address = TAgentAddress::FromRemoteHost(remote);
        // The address was built outside any try block, so a bad port must not raise there but come
        // back from each call as BadPort. All five calls run before the first check.
        for (const TDeliveryOutcome& outcome :
             {client.Probe(address), client.Deliver(address, path, "P"),
              client.Begin(address, path, "P"), client.SendText(address, QStringLiteral("T")),
              client.SendTest(address)}) {
            EXPECT_EQ(outcome.kind, c.kind) << c.label << ": " << outcome.message.toStdString();
            EXPECT_EQ(outcome.message, client.lastError) << c.label;
        }
    }
    // The rows that carry the agent's port must fail before connecting to it.
    EXPECT_TRUE(agent.connections().empty());
}

// Fixes the end of the message that the table above leaves open. The number in between is not
// checked, as different lookup errors share this text. The ".invalid" domain is reserved and does
// not resolve, so nothing needs to listen on the port.
TEST(ZorvoClientFailures, UnresolvableHostSaysHostNotFound) {
    TZorvoClient client;
    TempDir dir;
    EXPECT_FALSE(client.SendFile(QStringLiteral("zorvo-no-such-host.invalid:4000"),
                                 dir.write(QStringLiteral("f"), "x"), "P"));
    EXPECT_TRUE(client.lastError.endsWith(QStringLiteral("\r\nHost not found.")))
        << client.lastError.toStdString();
}

// The agent must see two connections of zero bytes, one for each IsOK call. The second call also
// covers a host given by name and a third field after the port, which is ignored.
TEST(ZorvoClientProbe, OpensAndClosesAConnectionWithoutBytes) {
    RecordingAgent agent;
    EXPECT_TRUE(TZorvoClient::IsOK(RemoteHost(agent.port())));
    EXPECT_TRUE(TZorvoClient::IsOK(QStringLiteral("localhost:%1:extra").arg(agent.port())));
    const auto received = agent.waitForConnections(2);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& connection : received)
        EXPECT_EQ(connection.size, 0u);
}

// On POSIX systems a write to a reset connection raises SIGPIPE, which by default ends the
// process; reaching the checks shows that it did not.
TEST(ZorvoClientFailures, PeerResetWhileWritingFailsWithoutKillingTheProcess) {
    TempDir dir;
    // The file has to be far larger than the socket buffers. A small message could be accepted
    // whole by the system before the reset arrives, and SendFile would then report success.
    const QString path = dir.write(QStringLiteral("big.bin"), QByteArray(32 * 1024 * 1024, 'b'));
    RecordingAgent::Options options;
    options.resetAfterBytes = 1000;
    RecordingAgent agent(options);
    TZorvoClient client;
    EXPECT_FALSE(client.SendFile(RemoteHost(agent.port()), path, "P"));
    // The number is left open because the write may meet the reset itself or a pipe that is
    // already broken.
    EXPECT_TRUE(client.lastError.startsWith(QStringLiteral("Socket Error # ")))
        << client.lastError.toStdString();
    // Confirms that the agent did reset the connection, so the failure above was not some other
    // socket error.
    EXPECT_TRUE(agent.waitForConnections(1).at(0).wasReset);
}

// Streams a sparse file beyond 2 GiB; opt-in because it moves gigabytes (ZORVO_SLOW_TESTS=1).
TEST(ZorvoClientSendFile, SparseFileBeyondTwoGiBIsExactOnTheWire) {
    if (qEnvironmentVariableIsEmpty("ZORVO_SLOW_TESTS"))
        GTEST_SKIP() << "set ZORVO_SLOW_TESTS=1 to stream a file of more than 2 GiB";
    TempDir dir;
    // The cast makes the shift 64-bit; as an int it would overflow. The result is 2147495993,
    // beyond the largest signed 32-bit number.
    const qint64 size = (qint64(2) << 30) + 12345;
    const QString path = dir.write(QStringLiteral("sparse.bin"), "head");
    {
        // Growing the file with resize leaves a hole on file systems that support it, so little
        // disk space is used. The block closes the file, which flushes "tail" before the client
        // reads it.
        QFile f(path);
        ASSERT_TRUE(f.resize(size));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("tail");
    }
    RecordingAgent::Options options;
    // The agent keeps only the two ends of the stream, so the checks below use its byte count,
    // head and tail instead of bytes().
    options.keepBytes = 64;
    RecordingAgent agent(options);
    TZorvoClient client;
    ASSERT_TRUE(client.SendFile(RemoteHost(agent.port()), path, QStringLiteral("P9")))
        << client.lastError.toStdString();
    const auto received = agent.waitForConnections(1, std::chrono::minutes(5));
    ASSERT_EQ(received.size(), 1u);
    const QByteArray header = "[FILE]\r\nsparse.bin\r\n";
    // "tail" was appended after the resize, so the content is 2147495997 bytes long, which is
    // 8000303D in hexadecimal.
    const qint64 contentSize = size + 4;
    // Beside the header and the content there are 8 bytes of length and 4 for the "P9" line.
    EXPECT_EQ(received[0].size, quint64(header.size() + 8 + contentSize + 4));
    // The extra 12 bytes are the length and the word "head", well within the 64 that are kept.
    EXPECT_EQ(received[0].head.left(header.size() + 12),
              header + QByteArray::fromHex("000000008000303D") + "head");
    EXPECT_EQ(received[0].tail.right(8), QByteArray("tailP9\r\n"));
}

// A file whose size changes between the size being taken and the content being read.
class FileWithStaleSize : public TFileToSend {
public:
    // The base class gets the real path, so the content comes from the real file while Size gives
    // a number chosen by the test. The mismatch is thus repeatable and needs no second writer.
    FileWithStaleSize(const QString& name, qint64 reportedSize)
        : TFileToSend(name), m_reportedSize(reportedSize) {}
    qint64 Size() const override { return m_reportedSize; }

private:
    qint64 m_reportedSize;
};

// The reported size is a promise made in the message before the content. With 10 bytes present and
// 4 reported, the length says 4 and only "0123" follows. With 11 reported the promise cannot be
// kept, so the write raises an error.
TEST(FileMessage, UsesTheSizeTakenAtTheStartAndFailsOnAFileThatShrank) {
    // Small files leave in one piece, large ones from the file straight to the socket: both ways
    // keep the rule.
    const struct {
        const char* label;
        qint64 actual;
        qint64 reported;
    } cases[] = {
        {"small, grew", 10, 4},
        {"small, shrank", 10, 11},
        {"large, grew", 300000, 200000},
        {"large, shrank", 300000, 300001},
    };
    TempDir dir;
    RecordingAgent agent;
    std::size_t connections = 0;
    for (const auto& c : cases) {
        // Repeating digits make a skipped or misplaced piece visible in the comparison, which a
        // run of equal bytes would hide.
        QByteArray content(c.actual, '\0');
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char('0' + i % 10);
        const QString path = dir.write(QStringLiteral("g.txt"), content);
        FileWithStaleSize file(path, c.reported);
        TTcpClient tcp;
        ConnectTo(tcp, agent);
        // A file at least as long as reported is sent in full up to that size, and the surplus is
        // left out.
        if (c.reported <= c.actual) {
            Messages::WriteFileMessage(tcp, file, QStringLiteral("g.txt"), QStringLiteral("P"));
            tcp.Disconnect();
            EXPECT_EQ(agent.waitForConnections(++connections).back().bytes(),
                      FileMessage("g.txt", content.left(c.reported), "P"))
                << c.label;
            continue;
        }
        try {
            Messages::WriteFileMessage(tcp, file, QStringLiteral("g.txt"), QStringLiteral("P"));
            ADD_FAILURE() << c.label << ": no exception";
        } catch (const EZorvoError& e) {
            EXPECT_STREQ(e.what(), "No data to read.") << c.label;
        }
        // The exception leaves the connection open, so the test closes it before looking at the
        // agent's record.
        tcp.Close();
        // What went out before the end of the file is never a whole message.
        const QByteArray received = agent.waitForConnections(++connections).back().bytes();
        // The content is all digits, so this ending could only come from the printer line, which
        // would make the broken message look complete.
        EXPECT_FALSE(received.endsWith("P\r\n")) << c.label;
        // The limit is the header, the length, all the bytes the file really has and an empty
        // printer line. Nothing may be sent to make up for the missing content.
        EXPECT_LE(received.size(), FileMessage("g.txt", content, "").size()) << c.label;
    }
}

// Connections are recorded in the order they were made, so each index matches its call. The test
// message is one line without a bracketed header, and the probe adds a connection with no bytes.
TEST(ManualMessages, TheClientsTextAndTestCallsSendExactlyTheMessages) {
    RecordingAgent agent;
    const TAgentAddress address(QStringLiteral("127.0.0.1"), QString::number(agent.port()));
    TZorvoClient client;
    EXPECT_TRUE(client.SendText(address, QStringLiteral("Olá, mundo")).delivered());
    EXPECT_TRUE(client.SendTest(address).delivered());
    EXPECT_TRUE(client.Probe(address).delivered());
    const auto received = agent.waitForConnections(3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].bytes(), QByteArray("[TEXT]\r\nOl?, mundo\r\n"));
    EXPECT_EQ(received[1].bytes(), QByteArray("Mensagem teste\r\n"));
    EXPECT_EQ(received[2].size, 0u);
}

// Checks the same messages one layer lower, where the caller owns the connection. Empty text still
// sends its own line after the header, giving two CR LF pairs in a row.
TEST(ManualMessages, TextAndTestMessagesAreExact) {
    RecordingAgent agent;
    const struct {
        QString text;
        // Selects the call to make; the test message takes no text, so the text of that row is
        // unused.
        bool isTest;
        QByteArray expected;
    } cases[] = {
        {QString(), false, QByteArray("[TEXT]\r\n\r\n")},
        {QStringLiteral("Olá, mundo"), false, QByteArray("[TEXT]\r\nOl?, mundo\r\n")},
        {QString(), true, QByteArray("Mensagem teste\r\n")},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        TTcpClient tcp;
        ConnectTo(tcp, agent);
        if (c.isTest)
            Messages::WriteTestMessage(tcp);
        else
            Messages::WriteTextMessage(tcp, c.text);
        // Ends the connection before the record is read, and must leave the client knowing that it
        // is no longer connected.
        tcp.Disconnect();
        EXPECT_FALSE(tcp.Connected());
        EXPECT_EQ(agent.waitForConnections(++sent).back().bytes(), c.expected);
    }
}

} // namespace
