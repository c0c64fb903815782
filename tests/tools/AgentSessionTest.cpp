/*
 * Drives TAgentSession directly, without sockets or a separate program. Each session takes the
 * bytes of one connection through feed and is closed by finish when the stream ended properly or
 * by abort when it did not; both return the line that describes the outcome. The tests compare
 * that line with the files then found on disk. The fixture gives each test a fresh output folder
 * and one message log shared by its sessions.
 */
#include "tools/print-agent-sim/UAgentSession.h"

#include "tests/support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Around the content, the name a.txt and the printer P1 take 27 bytes: 23 before it and 4 after.
// The byte counts expected below follow from this.
QByteArray FileMessage(const QByteArray& name, const QByteArray& content,
                       const QByteArray& printer) {
    QByteArray length(8, '\0');
    quint64 value = static_cast<quint64>(content.size());
    for (int i = 7; i >= 0; --i, value >>= 8)
        length[i] = static_cast<char>(value & 0xFF);
    return "[FILE]\r\n" + name + "\r\n" + length + content + printer + "\r\n";
}

class AgentSession : public testing::Test {
protected:
    // Must stay declared before log, whose path is taken from it while the members are initialised
    // in order. The log lies inside the output folder, so storedFiles lists it too once something
    // has been written.
    TempDir dir;
    TMessageLog log{dir.filePath("messages.log")};

    QString out(const QString& relative = QString()) const {
        return relative.isEmpty() ? dir.path() : dir.filePath(relative);
    }

    // One connection carrying bytes, then end of stream.
    QString deliver(const QByteArray& bytes, const QString& outDir = QString()) {
        // The session is gone when this returns, so later checks see what it left on disk. Only
        // the log carries over to the next delivery.
        TAgentSession session(outDir.isEmpty() ? out() : outDir, log);
        session.feed(bytes);
        return session.finish();
    }

    // Every file under the output folder, relative to it, folders left out.
    QStringList storedFiles() const {
        QStringList files;
        // Hidden files are included so that a leftover partial file in .incoming would be seen.
        QDirIterator it(out(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(out()).relativeFilePath(it.next());
        files.sort();
        return files;
    }
};

TEST_F(AgentSession, StoresAFileUnderItsPrinter) {
    EXPECT_EQ(
        deliver(FileMessage("a.txt", "ABCDE", "P1")),
        QStringLiteral("file printer=\"P1\" name=\"a.txt\" bytes=5 -> %1").arg(out("P1/a.txt")));
    EXPECT_EQ(TempDir::read(out("P1/a.txt")), "ABCDE");
    EXPECT_EQ(storedFiles(), QStringList{"P1/a.txt"});
    // Other users must be able to read the stored file, not its owner alone.
    EXPECT_TRUE(QFileInfo(out("P1/a.txt")).permissions().testFlag(QFileDevice::ReadOther));
}

TEST_F(AgentSession, StoresAFileWithoutPrinterDirectlyInTheFolder) {
    EXPECT_EQ(deliver(FileMessage("a.txt", "", "")),
              QStringLiteral("file printer=\"\" name=\"a.txt\" bytes=0 -> %1").arg(out("a.txt")));
    EXPECT_EQ(TempDir::read(out("a.txt")), "");
}

TEST_F(AgentSession, NeverOverwritesAReceivedFile) {
    deliver(FileMessage("a.txt", "first", "P1"));
    EXPECT_TRUE(deliver(FileMessage("a.txt", "second", "P1")).endsWith(out("P1/a (1).txt")));
    EXPECT_TRUE(deliver(FileMessage("a.txt", "third", "P1")).endsWith(out("P1/a (2).txt")));
    EXPECT_EQ(TempDir::read(out("P1/a.txt")), "first");
    EXPECT_EQ(TempDir::read(out("P1/a (1).txt")), "second");
    EXPECT_EQ(TempDir::read(out("P1/a (2).txt")), "third");
}

TEST_F(AgentSession, KeepsUnsafeNamesInsideTheFolder) {
    // The line quotes both names as received, while the path shows the changed ones. In "../up"
    // the leading dot and the slash each become an underscore and the second dot stays, giving
    // "_._up".
    const QString line = deliver(FileMessage("../../outside.txt", "x", "../up"));
    EXPECT_EQ(line,
              QStringLiteral("file printer=\"../up\" name=\"../../outside.txt\" bytes=1 -> %1")
                  .arg(out("_._up/_._.._outside.txt")));
    // The printers "/" and "." both become "_", so these two files share a folder. The empty file
    // name becomes "unnamed" and the zero byte an underscore.
    deliver(FileMessage("", "y", "/"));
    deliver(FileMessage(QByteArray("a\0b", 3), "z", "."));
    EXPECT_EQ(storedFiles(), (QStringList{"_._up/_._.._outside.txt", "_/a_b", "_/unnamed"}));
}

TEST_F(AgentSession, NumbersAPrinterFolderWhoseNameIsTaken) {
    // Without a printer the file goes directly into the output folder and takes the name that the
    // next message needs for its printer's folder.
    deliver(FileMessage("Balcao", "file", ""));
    EXPECT_TRUE(deliver(FileMessage("a.txt", "x", "Balcao")).endsWith(out("Balcao (1)/a.txt")));
    EXPECT_EQ(TempDir::read(out("Balcao")), "file");
}

TEST_F(AgentSession, AppendsTextAndTestMessagesToTheLog) {
    EXPECT_EQ(deliver("[TEXT]\r\nOl? \"mundo\"\r\n"), "text \"Ol? \\\"mundo\\\"\"");
    EXPECT_EQ(deliver("Mensagem teste\r\n"), "test");
    // Skipping empty parts drops the piece after the last line end, which would otherwise count as
    // a third line.
    const QStringList lines =
        QString::fromUtf8(TempDir::read(log.path())).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )"));
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" text \"Ol? \\\"mundo\\\"\""));
    EXPECT_TRUE(lines[1].endsWith(" test"));
}

TEST_F(AgentSession, ReportsAProbe) {
    EXPECT_EQ(deliver(QByteArray()), "probe");
    // Creating the TMessageLog must not create its file; only a logged message may.
    EXPECT_FALSE(QFile::exists(log.path()));
}

TEST_F(AgentSession, DropsAFileWhoseContentStopsShort) {
    TAgentSession session(out(), log);
    const QByteArray message = FileMessage("a.txt", QByteArray(100000, 'x'), "P1");
    session.feed(message.left(30000));
    session.feed(message.mid(30000, 30000));
    // The two pieces make 60000 bytes, of which 23 come before the content, leaving 59977. The
    // counts must add up across feeds.
    EXPECT_EQ(session.finish(),
              "malformed: stream ended after 59977 of 100000 content bytes (60000 bytes)");
    // The session still exists here, so finish itself has to remove the partial file.
    EXPECT_EQ(storedFiles(), QStringList());
}

TEST_F(AgentSession, LeavesNothingBehindForABrokenMessage) {
    const QByteArray complete = FileMessage("a.txt", "ABCDE", "P1");
    // The five extra bytes come when the message is already complete, so a file must not be kept
    // before finish has confirmed the end: 32 + 5 = 37.
    EXPECT_EQ(deliver(complete + "extra"), "malformed: bytes after the printer line (37 bytes)");
    EXPECT_EQ(deliver(complete.left(30)),
              "malformed: stream ended inside the printer line (30 bytes)");

    TAgentSession reset(out(), log);
    reset.feed(complete.left(25));
    EXPECT_EQ(reset.abort("Connection reset by peer"),
              "malformed: Connection reset by peer (25 bytes)");

    // A complete message whose stream did not end properly is not taken either.
    TAgentSession timedOut(out(), log);
    timedOut.feed(complete);
    EXPECT_EQ(timedOut.abort("no data for 1 s"), "malformed: no data for 1 s (32 bytes)");

    // Covers all four sessions. The two that were aborted still exist, so abort has to clean up
    // without help from the destructor.
    EXPECT_EQ(storedFiles(), QStringList());
}

TEST_F(AgentSession, ReportsStorageFailures) {
    // A file where the output folder should be.
    const QString blocked = dir.write("blocked", "not a folder");
    // The message itself is good and all its 32 bytes are counted, so the outcome is an "error:"
    // line and not a "malformed:" one.
    const QString line = deliver(FileMessage("a.txt", "ABCDE", "P1"), blocked);
    EXPECT_TRUE(line.startsWith("error: cannot create folder")) << line.toStdString();
    EXPECT_TRUE(line.endsWith("(32 bytes)")) << line.toStdString();

    // A folder where the message log should be.
    QDir().mkpath(log.path());
    const QString text = deliver("[TEXT]\r\nhello\r\n");
    EXPECT_TRUE(text.startsWith("error: cannot append to")) << text.toStdString();
}

} // namespace
