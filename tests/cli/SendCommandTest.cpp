/*
 * Runs zorvo-send and compares its exit code, its output and the exact bytes that reach a
 * listening agent. Most tests call RunZorvoSend in process: Send and SendInput lead to SendFrom,
 * which clears the captured text, so out and err describe the latest run while the agent's
 * connections add up over the test. Hooks in the fixture play the part of signals. The SendProcess
 * tests start the built programs for what a call cannot show, such as real pipes, signals and a
 * bare environment. Exit code 0 means all went, 1 that something failed, 2 bad usage, and 128 plus
 * the signal's number a stop.
 */
#include "cli/USendCommand.h"

#include "config/UConfigJson.h"
#include "platform/UNativePath.h"
#include "tests/support/HostileAgent.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <ostream>
#include <thread>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/stat.h>
#endif

#include <cstdio>

namespace {

using namespace std::chrono_literals;

// Sets an environment variable for one scope and puts back what was there.
class ScopedVariable {
public:
    // The old state is read in the initialiser list, before Set changes it. The name is kept as a
    // pointer, so it must outlive the object, as a literal does.
    ScopedVariable(const char* name, const std::optional<QByteArray>& value)
        : m_name(name), m_was(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        Set(value);
    }
    // m_was is needed because qgetenv returns an empty array for an unset variable too; it decides
    // between putting the old value back and removing the variable.
    ~ScopedVariable() { Set(m_was ? std::optional<QByteArray>(m_old) : std::nullopt); }
    // A copy would put the old value back when it is destroyed, while the first object's scope is
    // still running.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    // No value removes the variable, while an empty array is handed on as a value, so a test can
    // tell unset from empty.
    void Set(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_was;
    QByteArray m_old;
};

// A path as the program shows it: with the system's own separators.
QString Shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Gives back the lines themselves, so that a failing test can print them. A line of exactly the
// given width is accepted.
QStringList LinesWiderThan(const QString& text, qsizetype columns) {
    QStringList wide;
    for (const QString& line : text.split(u'\n'))
        if (line.size() > columns)
            wide << line;
    return wide;
}

// Every entry below folder, at any depth.
QStringList EntriesBelow(const QString& folder) {
    QStringList entries;
    // Hidden and system entries are included so that a leftover cannot escape by its name. Folders
    // count as entries too, so a temporary folder left empty still makes a "nothing left" check
    // fail.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    return entries;
}

// Standard input without end, as /dev/zero gives it.
class EndlessInput final : public QIODevice {
public:
    // Being sequential, as a pipe is, it has no size to ask for in advance. A limit can therefore
    // only be noticed while reading.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Fills the whole request each time and reports no end and no error, so the reader has to
        // stop of its own accord.
        std::memset(data, 'z', std::size_t(maxSize));
        return maxSize;
    }
    // -1 is how a QIODevice reports failure: this device cannot be written.
    qint64 writeData(const char*, qint64) override { return -1; }
};

// Runs zorvo-send in process with its output captured and input to give; the executable "lives"
// in dir/bin, so the settings file it finds by itself is dir/bin/ZorvoClient.json, and its
// temporary folder is dir/tmp. The default agent of the surroundings is unset unless a test sets
// it.
class SendCommand : public testing::Test {
protected:
    SendCommand() {
        QDir(dir.path()).mkpath(QStringLiteral("bin"));
        QDir(dir.path()).mkpath(QStringLiteral("tmp"));
    }

    // The input is opened even when it is empty, so a program that reads it finds the end at once
    // and not a device that is closed.
    int Send(const QStringList& arguments, bool terminal = false, const QByteArray& input = {}) {
        QBuffer in;
        in.setData(input);
        in.open(QIODevice::ReadOnly);
        return SendFrom(in, arguments, terminal);
    }
    int SendFrom(QIODevice& in, const QStringList& arguments, bool terminal = false) {
        // Cleared before each run, so that checks after it see this run's text alone, however many
        // runs a test makes.
        out.clear();
        err.clear();
        // The console is built anew for each run from the current members, so a test can change
        // stop or limits between two runs and the next one uses the change.
        const TSendConsole console{[this](const QString& t) { out += t; },
                                   [this](const QString& t) { err += t; }, terminal, &in, stop};
        // The list begins with the program's name, as argv does. The path after it says where the
        // executable is taken to be, which decides where the settings file is looked for.
        return RunZorvoSend(QStringList{QStringLiteral("zorvo-send")} + arguments,
                            dir.filePath(QStringLiteral("bin/zorvo-send")), console, limits);
    }
    int SendInput(const QStringList& arguments, const QByteArray& input) {
        return Send(arguments, false, input);
    }
    // The port is known only once the agent listens, so the target is built when it is needed.
    QString To() const { return QStringLiteral("127.0.0.1:%1").arg(agent.port()); }
    // Each message ends with a line break, which would otherwise give an empty last element:
    // "a\nb\n" counts as 2 lines, not 3.
    QStringList ErrLines() const { return err.split(u'\n', Qt::SkipEmptyParts); }
    // What the runs left in their temporary folder.
    QStringList LeftInTmp() const { return EntriesBelow(dir.filePath(QStringLiteral("tmp"))); }

    // A stop as a signal would ask it: the status, and the token the transport watches.
    void RequestStop(int status) {
        // The status is stored before the token is triggered, so that code woken by the token
        // already finds a status other than 0.
        stopStatus = status;
        stopSource.request_stop();
    }
    // Makes the stop come at the given wait for input, counted from 1. With wait 2 the first call
    // leaves the status at 0 and returns true, so reading goes on; the second sets the status and
    // returns false. The two numbers are captured by value because the hook runs after this
    // function has returned.
    void StopAtWait(int wait, int status) {
        waits = 0;
        stop.waitForInput = [this, wait, status] {
            if (++waits >= wait)
                RequestStop(status);
            return stopStatus == 0;
        };
    }

    ScopedVariable agentVariable{kAgentVariable, std::nullopt};
    // The order of these members matters. The temporary folder's path is taken from dir, and stop
    // uses stopStatus and stopSource, so those must be built first. Destruction runs the other
    // way, which restores the variables while the folder still exists.
    TempDir dir;
    // TMPDIR on POSIX, TMP on Windows.
    ScopedVariable tmpDir{"TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp")))};
    ScopedVariable tmp{"TMP", QFile::encodeName(dir.filePath(QStringLiteral("tmp")))};
    RecordingAgent agent;
    // Short limits, so that a test in which the other side does not respond ends after seconds.
    TTransportLimits limits{2000ms, 2000ms, 2000ms};
    // Atomic because one test sets it from a second thread while the run reads it.
    std::atomic<int> stopStatus{0};
    std::stop_source stopSource;
    int waits = 0;
    // The middle field is the hook called before a wait for input; null means none. The token
    // belongs to the stop source of this moment, so whoever replaces stopSource has to take a new
    // token as well.
    TSendStop stop{[this] { return stopStatus.load(); }, nullptr, stopSource.get_token()};
    QString out;
    QString err;
};

TEST_F(SendCommand, FilesGoOnePerConnectionInOrderAndStay) {
    const QString a = dir.write(QStringLiteral("a.pdf"), "%PDF-a");
    const QString b = dir.write(QStringLiteral("Balcão/cotação.etq"), "ETQ");
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), QStringLiteral("--printer"), QStringLiteral("P1"),
                    a, b}),
              0);
    // The accented name goes as the wire carries it, and is said so.
    EXPECT_EQ(err,
              QStringLiteral("zorvo-send: Aviso: nomes de arquivo com acentos chegam ao agente "
                             "com \"?\" no lugar das letras acentuadas (por exemplo "
                             "\"cotação.etq\" chega como \"cota??o.etq\")\n"));
    // Files that went well are not mentioned on standard output; a script learns of success from
    // the exit code.
    EXPECT_TRUE(out.isEmpty());
    // Waits for the agent, whose side of a connection may be finished a little after the sender
    // has returned. The count is asserted before the elements are used.
    const auto connections = agent.waitForConnections(2);
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].bytes(), FileMessage("a.pdf", "%PDF-a", "P1"));
    // Only the last part of the path is sent, and each accented letter becomes one "?", so the two
    // letters in "cotação" give two marks.
    EXPECT_EQ(connections[1].bytes(), FileMessage("cota??o.etq", "ETQ", "P1"));
    // Never deletes anything, companions included.
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(b));
}

// Also covers the spelling with "=" in place of a second argument. The printer's line is still in
// the message, with nothing on it.
TEST_F(SendCommand, WithoutPrinterTheLineIsEmptyLikeAManualSend) {
    const QString a = dir.write(QStringLiteral("a.txt"), "x");
    EXPECT_EQ(Send({QStringLiteral("--to=") + To(), a}), 0);
    EXPECT_EQ(agent.waitForConnections(1).at(0).bytes(), FileMessage("a.txt", "x", ""));
}

TEST_F(SendCommand, TextAndTestMessages) {
    EXPECT_EQ(
        Send({QStringLiteral("--to"), To(), QStringLiteral("--text"), QStringLiteral("Olá mundo")}),
        0);
    // An empty text is still a text: giving the option is what counts, and the message has an
    // empty line after its heading.
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), QStringLiteral("--text"), QString()}), 0);
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), QStringLiteral("--test")}), 0);
    // Belongs to the third run, the test message, which unlike files and texts reports its
    // success.
    EXPECT_EQ(out, "Teste de conexão realizado com sucesso.\n");
    const auto connections = agent.waitForConnections(3);
    ASSERT_EQ(connections.size(), 3u);
    // "á" takes two bytes in UTF-8 but gives one "?", so the replacement is made for each
    // character and not for each byte.
    EXPECT_EQ(connections[0].bytes(), "[TEXT]\r\nOl? mundo\r\n");
    EXPECT_EQ(connections[1].bytes(), "[TEXT]\r\n\r\n");
    EXPECT_EQ(connections[2].bytes(), "Mensagem teste\r\n");
}

TEST_F(SendCommand, EachFailureIsOneLineAndTheOthersStillGo) {
    const QString good = dir.write(QStringLiteral("good.pdf"), "ok");
#ifndef Q_OS_WIN // Windows names hold no line breaks
    const QString crlf = dir.write(QStringLiteral("a\r\nb.pdf"), "x");
#endif
    const QString folder = dir.filePath(QStringLiteral("bin"));
    // The good file stands last, so it can only arrive if the run went on after every failure
    // before it. One failure is enough for exit code 1.
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), dir.filePath(QStringLiteral("none.pdf")),
#ifndef Q_OS_WIN
                    crlf,
#endif
                    folder, good}),
              1);
    QStringList lines = ErrLines();
#ifndef Q_OS_WIN
    ASSERT_EQ(lines.size(), 3) << err.toStdString();
    // Removing this line leaves the same two lines on every platform for the checks below. The
    // line break in the name is shown as "\r\n" in letters; printed as it is, it would split one
    // failure over two lines.
    EXPECT_TRUE(lines.takeAt(1).contains(QStringLiteral("a\\r\\nb.pdf\" tem quebra de linha")))
        << err.toStdString();
    EXPECT_TRUE(QFile::exists(crlf));
#endif
    ASSERT_EQ(lines.size(), 2) << err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("zorvo-send: Arquivo \"%1\" não encontrado.")
                            .arg(Shown(dir.filePath(QStringLiteral("none.pdf")))));
    EXPECT_EQ(lines[1],
              QStringLiteral("zorvo-send: \"%1\" não é um arquivo comum e não foi enviado.")
                  .arg(Shown(folder)));
    // Only the good file reached the agent.
    const auto connections = agent.waitForConnections(1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].bytes(), FileMessage("good.pdf", "ok", ""));
}

TEST_F(SendCommand, RefusedAgentGivesExitOneAndTheSocketErrorOnOneLine) {
    const QString a = dir.write(QStringLiteral("a.pdf"), "x");
    // A port of this machine on which nothing listens, so the connection is refused at once and no
    // time limit is involved.
    const QString to = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
    EXPECT_EQ(Send({QStringLiteral("--to"), to, a}), 1);
    ASSERT_EQ(ErrLines().size(), 1) << err.toStdString();
    // Stops before the error's number, which differs between systems; the wording at the end is
    // the same on each and is checked next.
    EXPECT_TRUE(ErrLines()[0].startsWith(
        QStringLiteral("zorvo-send: Houve um erro ao tentar enviar \"%1\" para %2. Erro: Socket "
                       "Error # ")
            .arg(Shown(a), to)))
        << err.toStdString();
    EXPECT_TRUE(err.endsWith(QStringLiteral("Connection refused.\n")));
    EXPECT_TRUE(QFile::exists(a));

    // The test message has a failure text of its own, as there is no file to name, but it keeps to
    // one line too.
    EXPECT_EQ(Send({QStringLiteral("--to"), to, QStringLiteral("--test")}), 1);
    EXPECT_TRUE(err.startsWith(
        QStringLiteral("zorvo-send: Houve um erro ao tentar enviar a mensagem de teste para")));
    EXPECT_EQ(ErrLines().size(), 1);
}

#ifndef Q_OS_WIN
// Opening a pipe for reading waits until someone opens it for writing, and here nobody does. The
// refusal therefore has to come from the kind of file, before it is opened.
TEST_F(SendCommand, NamedPipeIsRefusedWithoutBlocking) {
    const QString fifo = dir.filePath(QStringLiteral("fila.pdf"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), fifo}), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("não é um arquivo comum"))) << err.toStdString();
    EXPECT_TRUE(agent.connections().empty());
}
#endif

#ifndef Q_OS_WIN
TEST_F(SendCommand, NameThatIsNotUtf8IsDeliveredOrNamedForWhatItIs) {
    // A Latin-1 "résumé.pdf", as a Windows share or a zip file leaves it.
    const QByteArray native = QFile::encodeName(dir.path()) + "/r\xe9sum\xe9.pdf";
    // The C functions take the name as the bytes it is made of. A QString would first have to be
    // converted, and a lone byte E9 is not valid UTF-8.
    FILE* file = std::fopen(native.constData(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("x", file);
    std::fclose(file);
    const int code = Send({QStringLiteral("--to"), To(), PathFromNative(native)});
    // Either outcome is accepted, since it depends on whether the conversion to a QString and back
    // keeps the bytes. If it does, the file goes with one "?" for each odd byte; if not, the
    // message must name the encoding as the cause and not claim that the file is missing.
    if (code == 0) {
        EXPECT_EQ(agent.waitForConnections(1).at(0).bytes(), FileMessage("r?sum?.pdf", "x", ""));
    } else {
        EXPECT_EQ(code, 1);
        EXPECT_TRUE(err.contains(QStringLiteral("não é UTF-8 válido"))) << err.toStdString();
    }
}
#endif

TEST_F(SendCommand, TargetComesFromTheSettingsFileWithoutCreatingOne) {
    const QString a = dir.write(QStringLiteral("a.pdf"), "x");
    // None there: bad usage, and still none afterwards.
    EXPECT_EQ(Send({a}), 2);
    EXPECT_TRUE(
        err.startsWith(QStringLiteral("zorvo-send: sem --to, e o arquivo de "
                                      "configurações \"%1\" não existe\n")
                           .arg(Shown(dir.filePath(QStringLiteral("bin/ZorvoClient.json"))))))
        << err.toStdString();
    // Looking for the target must not leave a settings file behind, unlike the client, which
    // creates one when it starts.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("bin/ZorvoClient.json"))));

    // Constructing this object writes a default file, so the next run finds one. Its host is
    // empty, and the message changes from "does not exist" to "does not name the server".
    TConfigJson settings(dir.filePath(QStringLiteral("bin/ZorvoClient.json")));
    EXPECT_EQ(Send({a}), 2); // created with an empty host
    EXPECT_TRUE(err.contains(QStringLiteral("não indica o servidor")));
    settings.server.host = QStringLiteral("127.0.0.1");
    settings.server.port = agent.port();
    settings.Save();
    EXPECT_EQ(Send({a}), 0) << err.toStdString();

    // --config names another file; --to wins over both.
    TConfigJson other(dir.filePath(QStringLiteral("other.json")));
    other.server.host = QStringLiteral("127.0.0.1");
    other.server.port = ClosedPort();
    other.Save();
    // Exit code 1 is the proof that the named file was used: its port is closed, while the
    // settings file beside the executable would have led to the agent.
    EXPECT_EQ(Send({QStringLiteral("--config"), other.fileName, a}), 1);
    EXPECT_EQ(Send({QStringLiteral("--config"), other.fileName, QStringLiteral("--to"), To(), a}),
              0);
    // One delivery came from the settings file and one from --to; the run with the closed port
    // added none.
    EXPECT_EQ(agent.waitForConnections(2).size(), 2u);

    // An agent in the settings that cannot work is a usage error too, with the reason.
    const struct {
        const char* host;
        int port;
        const char* reason;
    } unusable[] = {
        {"127.0.0.1", 0, "a porta do agente deve ser um número de 1 a 65535 (\"0\")"},
        {"127.0.0.1", 65536, "a porta do agente deve ser um número de 1 a 65535 (\"65536\")"},
        {"127.0.0.1", -1, "a porta do agente deve ser um número de 1 a 65535 (\"-1\")"},
        {"::1", 9100, "o agente deve ter um endereço IPv4 (IPv6 não é suportado): \"::1\""},
    };
    // The same file is saved again for each row, so each run reads fresh values. --test keeps
    // files out of it, leaving the target as the only possible cause of exit code 2.
    for (const auto& c : unusable) {
        other.server.host = QString::fromUtf8(c.host);
        other.server.port = c.port;
        other.Save();
        EXPECT_EQ(Send({QStringLiteral("--config"), other.fileName, QStringLiteral("--test")}), 2);
        EXPECT_TRUE(err.startsWith(QStringLiteral("zorvo-send: sem --to, e o agente do arquivo de "
                                                  "configurações \"%1\" não pode ser usado: %2\n")
                                       .arg(Shown(other.fileName), QString::fromUtf8(c.reason))))
            << err.toStdString();
    }
    // Still the two from before: none of the unusable targets led to a connection.
    EXPECT_EQ(agent.connections().size(), 2u);

    // A settings file that cannot be read is a failure, not a usage error.
    dir.write(QStringLiteral("broken.json"), "{");
    // The command line is right here and the file is broken, so the code is 1, and a script can
    // tell this from a mistake in its own call.
    EXPECT_EQ(Send({QStringLiteral("--config"), dir.filePath(QStringLiteral("broken.json")), a}),
              1);
    EXPECT_TRUE(err.startsWith(QStringLiteral("zorvo-send: Erro ao ler configurações: ")))
        << err.toStdString();
}

struct UsageCase {
    const char* name;
    QStringList arguments;
    const char* error;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

// SendCommand already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in testing::Test a second time.
class SendUsage : public SendCommand, public testing::WithParamInterface<UsageCase> {};

TEST_P(SendUsage, IsRefusedWithExitTwoBeforeAnythingIsSent) {
    const UsageCase& c = GetParam();
    // A copy, because the case is const and the markers are replaced in place.
    QStringList arguments = c.arguments;
    arguments.replaceInStrings(QStringLiteral("<to>"), To());
    arguments.replaceInStrings(QStringLiteral("<file>"), dir.write(QStringLiteral("f.pdf"), "x"));
    EXPECT_EQ(Send(arguments), 2);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(err.startsWith(QStringLiteral("zorvo-send: %1\n").arg(QString::fromUtf8(c.error))))
        << err.toStdString();
    // The usage summary comes after the line with the error, so what is wrong stands first.
    EXPECT_TRUE(err.contains(QStringLiteral("\nUso: zorvo-send [--to HOST:PORTA]")));
    EXPECT_TRUE(agent.connections().empty());
}

// Several rows sit on or just past an edge: port 0 and a timeout of 86401, where 86400 is still
// accepted. "::1" has to be recognised as an IPv6 address; split at its last colon it would look
// like host ":" with port 1. An empty --name or host is refused as such and not treated as not
// given. Names of the rows must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendUsage,
    testing::Values(UsageCase{"Nothing", {}, "nada a enviar: dê arquivos, --text ou --test"},
                    UsageCase{
                        "OnlyTo", {"--to", "<to>"}, "nada a enviar: dê arquivos, --text ou --test"},
                    UsageCase{"Unknown", {"--bogus", "<file>"}, "opção desconhecida: --bogus"},
                    UsageCase{"TextAndTest",
                              {"--to", "<to>", "--text", "a", "--test"},
                              "dê arquivos, --text ou --test, só um deles"},
                    UsageCase{"TextAndFile",
                              {"--to", "<to>", "--text", "a", "<file>"},
                              "dê arquivos, --text ou --test, só um deles"},
                    UsageCase{"PrinterWithText",
                              {"--to", "<to>", "--printer", "P", "--text", "a"},
                              "--printer vale só para arquivos"},
                    UsageCase{"TwoTargets",
                              {"--to", "<to>", "--to", "<to>", "<file>"},
                              "--to foi dada mais de uma vez"},
                    UsageCase{"TextWithLineBreak",
                              {"--to", "<to>", "--text", "a\r\nb"},
                              "o texto tem quebra de linha e não cabe numa mensagem"},
                    UsageCase{"PrinterWithLineBreak",
                              {"--to", "<to>", "--printer", "P\nX", "<file>"},
                              "o nome da impressora tem quebra de linha"},
                    UsageCase{"ToWithoutPort",
                              {"--to", "127.0.0.1", "<file>"},
                              "--to espera HOST:PORTA, por exemplo 127.0.0.1:9100: \"127.0.0.1\""},
                    UsageCase{"ToWithBadPort",
                              {"--to", "127.0.0.1:70000", "<file>"},
                              "--to: a porta vai de 1 a 65535: \"127.0.0.1:70000\""},
                    UsageCase{"ToWithPortZero",
                              {"--to", "127.0.0.1:0", "<file>"},
                              "--to: a porta vai de 1 a 65535: \"127.0.0.1:0\""},
                    UsageCase{"ToWithNegativePort",
                              {"--to", "127.0.0.1:-1", "--test"},
                              "--to: a porta vai de 1 a 65535: \"127.0.0.1:-1\""},
                    UsageCase{"ToWithoutHost",
                              {"--to", ":9100", "--test"},
                              "--to espera HOST:PORTA, por exemplo 127.0.0.1:9100: \":9100\""},
                    UsageCase{"ToBracketedIpv6",
                              {"--to", "[::1]:9100", "<file>"},
                              "--to: o agente deve ter um endereço IPv4 (IPv6 não é suportado): "
                              "\"::1\""},
                    UsageCase{"ToBareIpv6",
                              {"--to", "::1", "--text", "a"},
                              "--to: o agente deve ter um endereço IPv4 (IPv6 não é suportado): "
                              "\"::1\""},
                    UsageCase{"StandardInputTwice",
                              {"--to", "<to>", "-", "<file>", "-"},
                              "- (a entrada padrão) foi dado mais de uma vez"},
                    UsageCase{"NameWithoutStandardInput",
                              {"--to", "<to>", "--name", "a.pdf", "<file>"},
                              "--name vale só para o arquivo - (a entrada padrão)"},
                    UsageCase{"NameWithFolder",
                              {"-t", "<to>", "-n", "pasta/a.pdf", "-"},
                              "--name espera um nome de arquivo, sem pasta: \"pasta/a.pdf\""},
                    UsageCase{"NameEmpty",
                              {"-t", "<to>", "-n", "", "-"},
                              "--name espera um nome de arquivo, sem pasta: \"\""},
                    UsageCase{"NameDotDot",
                              {"-t", "<to>", "-n", "..", "-"},
                              "--name espera um nome de arquivo, sem pasta: \"..\""},
                    UsageCase{"NameWithLineBreak",
                              {"-t", "<to>", "-n", "a\r\nb", "-"},
                              "o nome dado em --name tem quebra de linha"},
                    UsageCase{"TimeoutZero",
                              {"-t", "<to>", "--timeout", "0", "--test"},
                              "--timeout espera segundos, um número maior que 0 e até 86400: "
                              "\"0\""},
                    UsageCase{"TimeoutNegative",
                              {"-t", "<to>", "-w", "-5", "--test"},
                              "--timeout espera segundos, um número maior que 0 e até 86400: "
                              "\"-5\""},
                    UsageCase{"TimeoutNotANumber",
                              {"-t", "<to>", "-w", "5s", "--test"},
                              "--timeout espera segundos, um número maior que 0 e até 86400: "
                              "\"5s\""},
                    UsageCase{"TimeoutInfinite",
                              {"-t", "<to>", "-w", "inf", "--test"},
                              "--timeout espera segundos, um número maior que 0 e até 86400: "
                              "\"inf\""},
                    UsageCase{"TimeoutOverADay",
                              {"-t", "<to>", "-w", "86401", "--test"},
                              "--timeout espera segundos, um número maior que 0 e até 86400: "
                              "\"86401\""},
                    UsageCase{"ToWithQuotedHost",
                              {"--to", "\"agente\":9100", "--test"},
                              "--to: o host do agente não pode ter dois-pontos nem aspas: "
                              "\"\"agente\"\""}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST_F(SendCommand, HelpAndVersionAnswerOnStandardOutput) {
    EXPECT_EQ(Send({QStringLiteral("--help")}), 0);
    EXPECT_TRUE(out.startsWith(QStringLiteral("Uso: zorvo-send [--to HOST:PORTA] [--printer NOME] "
                                              "ARQUIVO...\n")));
    const QString settings = Shown(dir.filePath(QStringLiteral("bin/ZorvoClient.json")));
    // The help names the settings file in full, so a user can see which one this executable would
    // read.
    EXPECT_TRUE(out.contains(settings));
    // Every option is there, and the whole text fits an 80-column terminal (the settings path
    // aside, which is what it is).
    for (const char* option : {"-t, --to", "-p, --printer", "-n, --name", "--max-input", "--text",
                               "--test", "-c, --config", "-w, --timeout", "-q, --quiet",
                               "-h, --help", "-v, --version", "ZORVO_AGENT"})
        EXPECT_TRUE(out.contains(QString::fromUtf8(option))) << option;
    // Works on a copy because remove() changes the string in place. The path depends on the
    // scratch folder and would make the width a matter of chance.
    const QStringList wide = LinesWiderThan(QString(out).remove(settings), 80);
    EXPECT_TRUE(wide.isEmpty()) << wide.join(u'\n').toStdString();
    EXPECT_TRUE(err.isEmpty());
    // The exact comparison below also shows that nothing of the help text is printed with the
    // version.
    EXPECT_EQ(Send({QStringLiteral("-v")}), 0);
    EXPECT_EQ(out, QStringLiteral("zorvo-send %1\n").arg(ZORVO_VERSION));
}

// The large file is one byte bigger than the size from which progress is drawn. The terminal flag
// is set by the test, so no real terminal is needed.
TEST_F(SendCommand, LargeFileShowsProgressOnATerminalOnly) {
    const QString big =
        dir.write(QStringLiteral("big.bin"), QByteArray(kProgressFromSize + 1, 'b'));
    const QString small = dir.write(QStringLiteral("small.bin"), "s");
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), big, small}, true), 0);
    // The carriage return takes the cursor to the start of the line, so each drawing covers the
    // one before. The captured text holds all of them one after another.
    EXPECT_TRUE(err.startsWith(QStringLiteral("\rbig.bin: "))) << err.left(80).toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("100% (")));
    // The line is cleared once the file is done; the small file draws none.
    EXPECT_TRUE(err.endsWith(QStringLiteral("\r\x1b[K")));
    EXPECT_FALSE(err.contains(QStringLiteral("small.bin")));
    // The same file without a terminal draws nothing, so logs and pipes stay free of control
    // characters.
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), big}, false), 0);
    EXPECT_TRUE(err.isEmpty());
    EXPECT_EQ(agent.waitForConnections(3).size(), 3u);
}

// The length of 13 has to be given: 4 for "%PDF", 2 for CR LF, 1 for NUL, 3 for "bin", 1 for CR
// and 2 for the last bytes. Taken as a C string the content would end at the NUL, after 6 bytes.
TEST_F(SendCommand, StandardInputGoesWholeAsOneFileMessage) {
    // Bytes that a line-minded read would spoil: CR LF, a lone CR, NUL, no final line break.
    const QByteArray content("%PDF\r\n\0bin\r\xff\xfe", 13);
    // Without --name the agent is told a fixed name, kStandardInputName, since input from a pipe
    // has none of its own.
    EXPECT_EQ(SendInput({QStringLiteral("--to"), To(), QStringLiteral("-")}, content), 0)
        << err.toStdString();
    EXPECT_EQ(
        SendInput({QStringLiteral("-t"), To(), QStringLiteral("-p"), QStringLiteral("P1"),
                   QStringLiteral("-n"), QStringLiteral("pedido 42.pdf"), QStringLiteral("-")},
                  content),
        0)
        << err.toStdString();
    // Among named files, in its place; the names of the others are their own.
    const QString a = dir.write(QStringLiteral("a.etq"), "A");
    // The same file may be given twice and goes twice. Only "-" is limited to once, because
    // standard input can be read just one time.
    EXPECT_EQ(SendInput({QStringLiteral("-t"), To(), QStringLiteral("--name=b.etq"), a,
                         QStringLiteral("-"), a},
                        "B\n"),
              0)
        << err.toStdString();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    EXPECT_TRUE(out.isEmpty());
    // The three runs made 1, 1 and 3 connections, so elements 2 to 4 are the last run in the order
    // of its arguments.
    const auto connections = agent.waitForConnections(5);
    ASSERT_EQ(connections.size(), 5u);
    EXPECT_EQ(connections[0].bytes(), FileMessage(kStandardInputName, content, ""));
    EXPECT_EQ(connections[1].bytes(), FileMessage("pedido 42.pdf", content, "P1"));
    EXPECT_EQ(connections[2].bytes(), FileMessage("a.etq", "A", ""));
    EXPECT_EQ(connections[3].bytes(), FileMessage("b.etq", "B\n", ""));
    EXPECT_EQ(connections[4].bytes(), FileMessage("a.etq", "A", ""));
}

TEST_F(SendCommand, StandardInputThatCannotGoIsOneFailureLine) {
    const QString a = dir.write(QStringLiteral("a.pdf"), "x");
    // Empty: most often a producer that failed; the other files still go.
    EXPECT_EQ(SendInput({QStringLiteral("-t"), To(), QStringLiteral("-"), a}, {}), 1);
    // Empty input counts as a failure, where an empty --text on the command line is sent.
    EXPECT_EQ(err, "zorvo-send: A entrada padrão está vazia e não foi enviada.\n");
    EXPECT_EQ(agent.waitForConnections(1).size(), 1u);

    // With a refused connection the message says "a entrada padrão" where it would name a file, so
    // the temporary copy's path is not shown to the user.
    const QString to = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
    EXPECT_EQ(SendInput({QStringLiteral("-t"), to, QStringLiteral("-")}, "x"), 1);
    EXPECT_TRUE(
        err.startsWith(QStringLiteral("zorvo-send: Houve um erro ao tentar enviar a entrada padrão "
                                      "para %1. Erro: Socket Error # ")
                           .arg(to)))
        << err.toStdString();

    // Not open (a closed descriptor): said so, nothing sent.
    out.clear();
    err.clear();
    // This buffer is not opened, and Send opens the one it makes, so the console has to be put
    // together by hand for this case.
    QBuffer closed;
    const TSendConsole console{[this](const QString& t) { out += t; },
                               [this](const QString& t) { err += t; }, false, &closed, stop};
    // Standard input is read in two ways, as a file with "-" and as a text with "--text -", and
    // both must notice the closed device. The mode is compared as a QByteArray because comparing
    // two char pointers would compare addresses.
    for (const char* mode : {"-", "--text"}) {
        err.clear();
        QStringList arguments{QStringLiteral("zorvo-send"), QStringLiteral("-t"), To()};
        if (QByteArray(mode) == "--text")
            arguments << QStringLiteral("--text");
        arguments << QStringLiteral("-");
        EXPECT_EQ(RunZorvoSend(arguments, dir.filePath(QStringLiteral("bin/zorvo-send")), console,
                               limits),
                  1);
        EXPECT_EQ(err, "zorvo-send: Não foi possível ler a entrada padrão: ela não está aberta.\n");
    }
    // Unchanged since the first run of this test: only the named file went then.
    EXPECT_EQ(agent.connections().size(), 1u);
}

TEST_F(SendCommand, StandardInputHasALimitThatMaxInputSets) {
    const QString a = dir.write(QStringLiteral("a.etq"), "A");
    // The rows pair a size that just fits with one that is a byte too large: 10 and 11 for "10",
    // 1024 and 1025 for "1k" and "1K", 2 << 20 = 2097152 and one more for "2m" and "2M". The
    // message shows the limit in the unit it divides into evenly, so 1500 stays in bytes.
    const struct {
        const char* maxInput; // nullptr: not given
        qint64 size;
        const char* shownLimit; // nullptr: within it
    } cases[] = {
        {"10", 10, nullptr},   {"10", 11, "10 bytes"},       {"1k", 1024, nullptr},
        {"1K", 1025, "1 KiB"}, {"2m", 2 << 20, nullptr},     {"2M", (2 << 20) + 1, "2 MiB"},
        {"1G", 5, nullptr},    {"1500", 1501, "1500 bytes"},
    };
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxInput << " with " << c.size << " bytes");
        const int code = SendInput({QStringLiteral("-t"), To(), QStringLiteral("--max-input"),
                                    QString::fromUtf8(c.maxInput), a, QStringLiteral("-")},
                                   QByteArray(c.size, 'x'));
        if (c.shownLimit == nullptr) {
            EXPECT_EQ(code, 0) << err.toStdString();
            // Two connections for a run within the limit: the named file and the standard input.
            delivered += 2;
        } else {
            EXPECT_EQ(code, 2);
            EXPECT_TRUE(err.startsWith(QStringLiteral("zorvo-send: a entrada padrão passa do "
                                                      "limite de %1 e não foi enviada; para mais, "
                                                      "use --max-input TAMANHO\n")
                                           .arg(QString::fromUtf8(c.shownLimit))))
                << err.toStdString();
        }
        // Over the limit, the file before "-" stays unsent too: bad usage sends nothing.
        EXPECT_EQ(agent.waitForConnections(delivered).size(), delivered);
        // Checked after each row, so a copy left in the temporary folder is blamed on the row that
        // left it.
        EXPECT_EQ(LeftInTmp(), QStringList());
    }
    const auto connections = agent.waitForConnections(delivered);
    ASSERT_EQ(connections.size(), delivered);
    EXPECT_EQ(connections[1].bytes(), FileMessage("stdin", QByteArray(10, 'x'), ""));

    // The long ones test for overflow. The row of nines is too large for 64 bits by itself.
    // "8589934592G" is 2^33 times 2^30, that is 2^63, one more than the largest signed 64-bit
    // number, so the multiplication has to be checked as well as the digits. The digits that are
    // not ASCII must be refused although Unicode counts them as digits.
    for (const char* bad : {"0", "0K", "-1", "", "1.5M", "10T", "1 K", " 1", "K", "1KiB", "١٠",
                            "99999999999999999999", "8589934592G"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SendInput({QStringLiteral("-t"), To(), QStringLiteral("--max-input"),
                             QString::fromUtf8(bad), QStringLiteral("-")},
                            "x"),
                  2);
        EXPECT_TRUE(err.startsWith(
            QStringLiteral("zorvo-send: --max-input espera um tamanho maior que 0, em bytes ou "
                           "com K, M ou G (como 100M): \"%1\"\n")
                .arg(QString::fromUtf8(bad))))
            << err.toStdString();
    }
    // For "-" only, as --name.
    EXPECT_EQ(Send({QStringLiteral("-t"), To(), QStringLiteral("--max-input=1M"), a}), 2);
    // A limit without "-" would have no effect, so it is refused as bad usage; the file beside it
    // is not sent.
    EXPECT_TRUE(err.startsWith(
        QStringLiteral("zorvo-send: --max-input vale só para o arquivo - (a entrada padrão)\n")));
    EXPECT_EQ(agent.connections().size(), delivered);
}

// An input without end, as /dev/zero gives it, stops at the default limit: the copy kept so far
// goes, nothing is sent.
TEST_F(SendCommand, EndlessInputStopsAtTheDefaultLimit) {
    EndlessInput endless;
    // Unbuffered, so that reads reach readData directly and the device does not gather data of its
    // own.
    endless.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Coming back at all is part of the test: a program that looked for the end of the input
    // before it applied the limit would not return.
    EXPECT_EQ(SendFrom(endless, {QStringLiteral("-t"), To(), QStringLiteral("-")}), 2);
    EXPECT_TRUE(err.startsWith(QStringLiteral("zorvo-send: a entrada padrão passa do limite de "
                                              "100 MiB e não foi enviada; para mais, use "
                                              "--max-input TAMANHO\n")))
        << err.toStdString();
    EXPECT_EQ(LeftInTmp(), QStringList());
    EXPECT_TRUE(agent.connections().empty());
}

// The copy of standard input is gone however the run ends, and a stop ends it with the stop's
// status and nothing more sent.
TEST_F(SendCommand, CopyOfStandardInputNeverStaysBehind) {
    // With this agent the connection attempt stays pending, which gives the stop something to
    // interrupt.
    HostileAgent silent(HostileAgent::Kind::NeverAnswers);
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
    const QString unanswered = QStringLiteral("127.0.0.1:%1").arg(silent.port());
    const QString a = dir.write(QStringLiteral("a.etq"), "A");
    // Several pieces, so that a stop can come between two of them.
    const QByteArray big(300 * 1024, 'b');
    // AtSecondRead stops while the input is still being copied, WhileConnecting once the copy is
    // complete and the program waits for the agent. These are the two moments at which a copy
    // exists.
    enum class Stop { None, AtSecondRead, WhileConnecting };
    // The last column counts connections: 2 when the input and the named file both go, 1 when
    // empty input fails and the file still goes, 0 when the limit or a stop ends the run before
    // anything is sent. 130 is 128 + 2 for SIGINT, and 143 is 128 + 15 for SIGTERM.
    const struct {
        const char* label;
        QString to;
        QByteArray input;
        Stop stopAt;
        int exitCode;
        std::size_t delivered;
    } cases[] = {
        {"delivered", To(), "x", Stop::None, 0, 2},
        {"refused", refused, "x", Stop::None, 1, 0},
        {"empty", To(), "", Stop::None, 1, 1},
        {"over the limit", To(), QByteArray((1 << 20) + 1, 'x'), Stop::None, 2, 0},
        {"stop while reading", To(), big, Stop::AtSecondRead, 130, 0},
        {"stop while connecting", unanswered, big, Stop::WhileConnecting, 143, 0},
    };
    // No default limit of 10 s: the stop alone must end the connection attempt.
    limits.connect = 30s;
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        stopStatus = 0;
        // A stop source that has been triggered stays triggered, so each case gets a new one
        // together with its token. With the old token a case that follows a stop would be
        // interrupted from the start.
        stopSource = std::stop_source();
        stop.token = stopSource.get_token();
        stop.waitForInput = nullptr;
        if (c.stopAt == Stop::AtSecondRead)
            StopAtWait(2, 130);
        // Declared outside the if so that it lives until the end of this round. Its destructor
        // joins the thread, so a late stop cannot reach into the next case; when no thread was
        // started there is nothing to join.
        std::jthread stopper;
        if (c.stopAt == Stop::WhileConnecting)
            stopper = std::jthread([this] {
                // Time for the 300 KiB to be copied and the connection attempt to begin. Nothing
                // else ends the attempt before 30 seconds have passed.
                std::this_thread::sleep_for(300ms);
                RequestStop(143);
            });
        // The limit of 1 MiB applies to every case. The 300 KiB input fits, and only the case with
        // (1 << 20) + 1 bytes goes over it.
        const int code = SendInput(
            {QStringLiteral("-t"), c.to, QStringLiteral("--max-input=1M"), QStringLiteral("-"), a},
            c.input);
        EXPECT_EQ(code, c.exitCode) << err.toStdString();
        // The other failures have messages of their own, which other tests compare; here the
        // stop's line has to be the whole output.
        if (c.stopAt != Stop::None) {
            EXPECT_EQ(err, "zorvo-send: Interrompido; nada mais foi enviado.\n");
        }
        EXPECT_EQ(LeftInTmp(), QStringList());
        delivered += c.delivered;
        // delivered is the total since the test began. A connection too many in one case shows up
        // here or in the next round.
        EXPECT_EQ(agent.waitForConnections(delivered).size(), delivered);
    }
    EXPECT_EQ(agent.waitForConnections(delivered).size(), delivered);
}

TEST_F(SendCommand, AStopEndsTextAndFilesWithItsStatus) {
    const QString a = dir.write(QStringLiteral("a.etq"), "A");
    // Before the first file: none goes.
    RequestStop(129);
    // The status was set before the run began, so it is looked at before the first file and not
    // only between files. 129 is 128 + 1, as for SIGHUP.
    EXPECT_EQ(Send({QStringLiteral("-t"), To(), a, a}), 129);
    EXPECT_EQ(err, "zorvo-send: Interrompido; nada mais foi enviado.\n");
    // A text from standard input stops at its read as well.
    stopStatus = 0;
    // Stops at the very first wait, before any text has been read. The result 130, and not the 129
    // from above, shows that the new stop's status is reported.
    StopAtWait(1, 130);
    EXPECT_EQ(SendInput({QStringLiteral("-t"), To(), QStringLiteral("--text"), QStringLiteral("-")},
                        "Pedido 42\n"),
              130);
    EXPECT_TRUE(agent.connections().empty());
}

// The agent reads "?" for each character past ASCII: a printer it may not have, a name nobody
// typed. Said once, and still sent; -q keeps the warnings.
TEST_F(SendCommand, WarnsOfCharactersTheWireCannotCarry) {
    const QString plain = dir.write(QStringLiteral("a.etq"), "A");
    const QString acao = dir.write(QStringLiteral("ação.etq"), "B");
    const QString cotacao = dir.write(QStringLiteral("cotação.etq"), "C");
    const QString missing = dir.filePath(QStringLiteral("não.etq"));
    const QString printerLine = QStringLiteral(
        "zorvo-send: Aviso: a impressora \"Impressão\" chegará ao agente como \"Impress?o\" (o "
        "protocolo só leva caracteres ASCII)");
    // Builds the expected warning for one file name, given as it is on disk and as it is sent.
    const auto nameLine = [](const char* name, const char* asSent) {
        return QStringLiteral("zorvo-send: Aviso: nomes de arquivo com acentos chegam ao agente "
                              "com \"?\" no lugar das letras acentuadas (por exemplo \"%1\" "
                              "chega como \"%2\")")
            .arg(QString::fromUtf8(name), QString::fromUtf8(asSent));
    };
    // "Balcao?" already contains a question mark and is sent unchanged, so it gives no warning:
    // the test is whether the name changes, not whether it has a "?". The printer's warning and
    // the files' warning are separate, and each comes at most once in a run.
    const struct {
        QStringList arguments;
        QStringList lines; // on standard error
        int exitCode;
        std::size_t delivered;
    } cases[] = {
        {{QStringLiteral("-p"), QStringLiteral("Impressão"), plain}, {printerLine}, 0, 1},
        {{QStringLiteral("-p"), QStringLiteral("Balcao?"), plain}, {}, 0, 1},
        // Once a run, with the first name that changes.
        {{plain, acao, cotacao, acao}, {nameLine("ação.etq", "a??o.etq")}, 0, 4},
        {{QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("Impressão"), cotacao, acao},
         {printerLine, nameLine("cotação.etq", "cota??o.etq")},
         0,
         2},
        {{QStringLiteral("-n"), QStringLiteral("relatório.pdf"), QStringLiteral("-")},
         {nameLine("relatório.pdf", "relat?rio.pdf")},
         0,
         1},
        // A name that does not go is not warned of.
        {{missing, plain},
         {QStringLiteral("zorvo-send: Arquivo \"%1\" não encontrado.").arg(Shown(missing))},
         1,
         1},
    };
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // Every row gets "x" as standard input, but only the row with "-" reads it.
        EXPECT_EQ(SendInput(QStringList{QStringLiteral("-t"), To()} + c.arguments, "x"),
                  c.exitCode);
        EXPECT_EQ(ErrLines(), c.lines);
        EXPECT_TRUE(out.isEmpty());
        delivered += c.delivered;
        EXPECT_EQ(agent.waitForConnections(delivered).size(), delivered);
    }
    const auto connections = agent.waitForConnections(delivered);
    // The rows deliver 1 + 1 + 4 + 2 + 1 + 1 = 10. The third row therefore begins at element 2,
    // which makes element 3 its first accented file, and element 8 is the standard input named
    // with -n.
    ASSERT_EQ(connections.size(), 10u);
    EXPECT_EQ(connections[0].bytes(), FileMessage("a.etq", "A", "Impress?o"));
    EXPECT_EQ(connections[3].bytes(), FileMessage("a??o.etq", "B", ""));
    EXPECT_EQ(connections[8].bytes(), FileMessage("relat?rio.pdf", "x", ""));
}

TEST_F(SendCommand, TextFromStandardInputLosesOneFinalLineBreakOnly) {
    // One final LF or CR LF is taken off, as echo adds it, and anything left after that must be
    // free of line breaks. So "\n" becomes an empty text and is sent, "texto\n\n" keeps one break
    // and is refused, and a lone CR is not a line end but still counts as a break. Input with no
    // bytes at all is a failure with code 1, not bad usage.
    const struct {
        const char* input;
        int exitCode;
        const char* wireOrError;
    } cases[] = {
        {"Olá mundo\n", 0, "[TEXT]\r\nOl? mundo\r\n"},
        {"Pedido 42\r\n", 0, "[TEXT]\r\nPedido 42\r\n"},
        {"sem quebra", 0, "[TEXT]\r\nsem quebra\r\n"},
        {"\n", 0, "[TEXT]\r\n\r\n"},
        {"-", 0, "[TEXT]\r\n-\r\n"},
        {"linha 1\nlinha 2\n", 2,
         "zorvo-send: o texto da entrada padrão tem quebra de linha e não cabe numa mensagem\n"},
        {"texto\n\n", 2,
         "zorvo-send: o texto da entrada padrão tem quebra de linha e não cabe numa mensagem\n"},
        {"texto\r", 2,
         "zorvo-send: o texto da entrada padrão tem quebra de linha e não cabe numa mensagem\n"},
        {"", 1, "zorvo-send: A entrada padrão está vazia e não foi enviada.\n"},
    };
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(
            SendInput({QStringLiteral("-t"), To(), QStringLiteral("--text"), QStringLiteral("-")},
                      c.input),
            c.exitCode);
        if (c.exitCode == 0) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
            // Counts up first and then waits, so the newest connection is the one from this row.
            const auto connections = agent.waitForConnections(++delivered);
            ASSERT_EQ(connections.size(), delivered);
            EXPECT_EQ(connections.back().bytes(), c.wireOrError);
        } else {
            // Only the beginning is compared, because bad usage is followed by the usage summary.
            EXPECT_TRUE(err.startsWith(QString::fromUtf8(c.wireOrError))) << err.toStdString();
        }
    }
    // Held in memory, so bounded.
    EXPECT_EQ(SendInput({QStringLiteral("-t"), To(), QStringLiteral("--text"), QStringLiteral("-")},
                        QByteArray(kMaxInputText + 1, 'x')),
              2);
    // One byte over the limit is enough. The limit for a text is a constant of its own, apart from
    // the one that --max-input sets for files.
    EXPECT_TRUE(
        err.startsWith(QStringLiteral("zorvo-send: o texto da entrada padrão passa de %1 bytes\n")
                           .arg(kMaxInputText)));
    EXPECT_EQ(agent.connections().size(), delivered);
}

TEST_F(SendCommand, AgentFromTheEnvironmentIsBelowTheCommandLineAndAboveTheSettings) {
    const QString a = dir.write(QStringLiteral("a.pdf"), "x");
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
    // The settings beside the executable lead to a closed port and other.json to the agent, so the
    // exit code shows which source was used.
    TConfigJson settings(dir.filePath(QStringLiteral("bin/ZorvoClient.json")));
    settings.server.host = QStringLiteral("127.0.0.1");
    settings.server.port = ClosedPort();
    settings.Save();
    TConfigJson other(dir.filePath(QStringLiteral("other.json")));
    other.server.host = QStringLiteral("127.0.0.1");
    other.server.port = agent.port();
    other.Save();

    agentVariable.Set(To().toUtf8());
    EXPECT_EQ(Send({a}), 0) << err.toStdString(); // over the settings file
    agentVariable.Set(closed.toUtf8());
    // The variable now names the closed port, so success shows that --to, and in the next line
    // --config, comes before it.
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), a}), 0) << err.toStdString();
    EXPECT_EQ(Send({QStringLiteral("--config"), other.fileName, a}), 0) << err.toStdString();
    // Both the variable and the settings file lead to refused connections now, so the exit code is
    // the same for either. The target named in the message tells which one was tried.
    EXPECT_EQ(Send({a}), 1);
    EXPECT_TRUE(err.contains(QStringLiteral(" para %1. Erro: ").arg(closed))) << err.toStdString();
    // Empty counts as unset.
    agentVariable.Set(QByteArray());
    EXPECT_EQ(Send({a}), 1);
    EXPECT_TRUE(
        err.contains(QStringLiteral(" para 127.0.0.1:%1. Erro: ").arg(settings.server.port)))
        << err.toStdString();
    // The successes so far: one through the variable, one through --to and one through --config.
    EXPECT_EQ(agent.waitForConnections(3).size(), 3u);

    // A value that cannot work is refused as --to would be, named for where it came from; --to
    // makes it irrelevant.
    const struct {
        const char* value;
        const char* error;
    } bad[] = {
        {"127.0.0.1", "ZORVO_AGENT espera HOST:PORTA, por exemplo 127.0.0.1:9100: \"127.0.0.1\""},
        {"127.0.0.1:0", "ZORVO_AGENT: a porta vai de 1 a 65535: \"127.0.0.1:0\""},
        {"[::1]:9100",
         "ZORVO_AGENT: o agente deve ter um endereço IPv4 (IPv6 não é suportado): \"::1\""},
    };
    for (const auto& c : bad) {
        // The message starts with ZORVO_AGENT where it would have "--to", so the user knows which
        // of the two to correct.
        agentVariable.Set(QByteArray(c.value));
        EXPECT_EQ(Send({QStringLiteral("--test")}), 2);
        EXPECT_TRUE(
            err.startsWith(QStringLiteral("zorvo-send: %1\n").arg(QString::fromUtf8(c.error))))
            << err.toStdString();
        // The bad value is still in the environment and must not even be checked when --to is
        // given.
        EXPECT_EQ(Send({QStringLiteral("--to"), To(), QStringLiteral("--test")}), 0);
    }
    // Three from before and one for each of the three rows, from the run with --to.
    EXPECT_EQ(agent.waitForConnections(6).size(), 6u);
}

TEST_F(SendCommand, QuietKeepsFailuresOnly) {
    EXPECT_EQ(Send({QStringLiteral("-q"), QStringLiteral("-t"), To(), QStringLiteral("--test")}),
              0);
    // Without -q this run would have printed the line about the successful test.
    EXPECT_TRUE(out.isEmpty());
    const QString big =
        dir.write(QStringLiteral("big.bin"), QByteArray(kProgressFromSize + 1, 'b'));
    // The terminal flag is set and the file is large enough for progress, so the silence is due to
    // --quiet alone.
    EXPECT_EQ(Send({QStringLiteral("--quiet"), QStringLiteral("-t"), To(), big}, true), 0);
    EXPECT_TRUE(err.isEmpty());
    EXPECT_EQ(Send({QStringLiteral("-q"), QStringLiteral("-t"),
                    QStringLiteral("127.0.0.1:%1").arg(ClosedPort()), QStringLiteral("--test")}),
              1);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(ErrLines().size(), 1) << err.toStdString();
    EXPECT_EQ(agent.waitForConnections(2).size(), 2u);
}

TEST_F(SendCommand, TimeoutTakesSecondsWithFractions) {
    // Point and comma both work as the decimal sign, whatever the locale. 86400 seconds, a full
    // day, is the largest value accepted; the usage cases show 86401 refused.
    for (const char* seconds : {"30", "2.5", "2,5", "0.5", "86400"})
        EXPECT_EQ(Send({QStringLiteral("--timeout"), QString::fromUtf8(seconds),
                        QStringLiteral("--to"), To(), QStringLiteral("--test")}),
                  0)
            << seconds << ": " << err.toStdString();
    EXPECT_EQ(agent.waitForConnections(5).size(), 5u);
}

// The real program: exit codes and standard error as a script sees them.
TEST(SendProcess, ExitCodesAndMessages) {
    RecordingAgent agent;
    const TempDir dir;
    const QString file = dir.write(QStringLiteral("a.pdf"), "%PDF");
    // Returns the exit code, or -1 when the program did not finish in time and -2 when it crashed.
    // No test expects either value, so both show up as failures.
    const auto run = [](const QStringList& arguments, QString* err = nullptr) {
        QProcess process;
        // Text: what a Windows program writes into a pipe ends its lines with CR LF.
        process.start(QStringLiteral(ZORVO_SEND_EXE), arguments,
                      QIODevice::ReadWrite | QIODevice::Text);
        // The second wait follows the kill so that the process has ended before its QProcess is
        // destroyed.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        if (err != nullptr)
            *err = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    };
    EXPECT_EQ(run({QStringLiteral("--to"), QStringLiteral("127.0.0.1:%1").arg(agent.port()), file}),
              0);
    EXPECT_EQ(agent.waitForConnections(1).at(0).bytes(), FileMessage("a.pdf", "%PDF", ""));
    QString err;
    EXPECT_EQ(
        run({QStringLiteral("--to"), QStringLiteral("127.0.0.1:%1").arg(ClosedPort()), file}, &err),
        1);
    // The message has to come through the real standard error stream, which the tests in process
    // replace with a string.
    EXPECT_TRUE(err.contains(QStringLiteral("Connection refused."))) << err.toStdString();
    EXPECT_EQ(run({QStringLiteral("--bogus")}, &err), 2);
    EXPECT_TRUE(err.startsWith(QStringLiteral("zorvo-send: opção desconhecida: --bogus\n")));
    EXPECT_TRUE(QFile::exists(file));
}

// At the end of a pipe, as from cron: no display, no user, no home; the agent from the
// environment.
TEST(SendProcess, ReadsAPipeWithoutUserHomeOrDisplay) {
    RecordingAgent agent;
    const auto run = [&](const QStringList& arguments, const QByteArray& input, QString* err) {
        // Starts empty, and no variables are copied from the test's own environment. The program
        // gets the agent's address and has to manage without HOME, USER or DISPLAY.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("ZORVO_AGENT"),
                           QStringLiteral("127.0.0.1:%1").arg(agent.port()));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ZORVO_SEND_EXE), arguments);
        if (!process.waitForStarted(30000))
            return -1;
        // More than a pipe holds, so the program must read while the writer still writes.
        process.write(input);
        // Marks the end of the input once everything has been written. Without it the program
        // would go on waiting for more until the time limit.
        process.closeWriteChannel();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        *err = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    };
    QByteArray content(3 * 1024 * 1024, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes, so a 4096-byte block in the wrong place would look
    // right. i / 4096 shifts each block by one: byte 0 is 0, while byte 4096 is 28672 + 1, whose
    // low byte is 1. Lost, doubled or swapped neighbouring blocks then show in the comparison.
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 4096);
    QString err;
    EXPECT_EQ(run({QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("lote.bin"),
                   QStringLiteral("-")},
                  content, &err),
              0)
        << err.toStdString();
    // The text comes with the line break that echo adds; the agent must receive it without that
    // break but with the CR LF of the message.
    EXPECT_EQ(run({QStringLiteral("--text"), QStringLiteral("-")}, "Pedido 42\n", &err), 0)
        << err.toStdString();
    const auto connections = agent.waitForConnections(2);
    ASSERT_EQ(connections.size(), 2u);
    // The length is compared first, since a wrong number is easier to read in a failure than three
    // megabytes of differing bytes.
    EXPECT_EQ(connections[0].size, quint64(FileMessage("lote.bin", content, "").size()));
    EXPECT_EQ(connections[0].bytes(), FileMessage("lote.bin", content, ""));
    EXPECT_EQ(connections[1].bytes(), "[TEXT]\r\nPedido 42\r\n");
}

#ifndef Q_OS_WIN
// A signal while standard input is being kept: the copy goes, the status is the shell's for the
// signal, nothing is sent. Part of the input came and the pipe stays open, so the program is
// waiting in its read when the signal comes.
TEST(SendProcess, SignalWhileReadingStandardInputLeavesNoCopy) {
    RecordingAgent agent;
    // The codes are 128 plus the signal's number: 2 for SIGINT, 15 for SIGTERM and 1 for SIGHUP.
    // The ignored signal must change nothing, so that row expects a normal delivery and 0.
    const struct {
        int signal;
        int exitCode;
        // Started with it ignored, as nohup does: it stays ignored, and the input goes whole.
        bool ignored;
    } cases[] = {
        {SIGINT, 130, false},
        {SIGTERM, 143, false},
        {SIGHUP, 129, false},
        {SIGHUP, 0, true},
    };
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << strsignal(c.signal) << (c.ignored ? ", ignored" : ""));
        const TempDir tmp;
        // A copy of the test's environment with one change, so that the program's temporary files
        // land in a folder this round can inspect.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        // As from a terminal, whatever runs the tests (nohup, a background job ignores SIGINT).
        process.setChildProcessModifier([&c] {
            // Runs in the child between fork and exec. An ignored signal stays ignored across
            // exec, so the defaults are restored first and then the one signal is ignored if the
            // row asks for it. Only calls that are allowed after a fork may be made here, which
            // std::signal is.
            for (const int signal : {SIGINT, SIGTERM, SIGHUP})
                std::signal(signal, SIG_DFL);
            if (c.ignored)
                std::signal(c.signal, SIG_IGN);
        });
        process.start(QStringLiteral(ZORVO_SEND_EXE),
                      {QStringLiteral("-t"), QStringLiteral("127.0.0.1:%1").arg(agent.port()),
                       QStringLiteral("-n"), QStringLiteral("lote.bin"), QStringLiteral("-")});
        ASSERT_TRUE(process.waitForStarted(30000));
        // Small enough to fit in a pipe at once, so the whole part can be handed over without
        // waiting for the reader.
        const QByteArray part(1000, 'p');
        process.write(part);
        // No event loop runs here, so the bytes leave QProcess only while one of its wait
        // functions is running.
        ASSERT_TRUE(process.waitForBytesWritten(10000));
        // The copy holds the part: the program has read it and waits for more.
        QElapsedTimer waited;
        waited.start();
        QStringList kept;
        // Picks the copy out of the entries by its path: a folder beginning with "zorvo-send-",
        // and in it a file with the name given by -n.
        const auto copy = [&kept] {
            return kept.filter(QRegularExpression(QStringLiteral("/zorvo-send-[^/]+/lote\\.bin$")));
        };
        // Looks every 20 ms for up to 20 seconds. Sending the signal after a fixed delay could hit
        // the program before it has made its copy, and the test would then prove nothing.
        while (waited.elapsed() < 20000) {
            kept = EntriesBelow(tmp.path());
            // The count comes first because first() may not be called on an empty list. Comparing
            // the size tells a copy that is complete from one that was just created.
            if (copy().size() == 1 && QFileInfo(copy().first()).size() == part.size())
                break;
            QThread::msleep(20);
        }
        // The two entries are the temporary folder and the file in it. If the loop ran out of
        // time, this stops the test before any signal is sent.
        ASSERT_EQ(kept.size(), 2) << kept.join(u' ').toStdString();
        ASSERT_EQ(copy().size(), 1) << kept.join(u' ').toStdString();
        ASSERT_EQ(QFileInfo(copy().first()).size(), part.size());
        ASSERT_EQ(::kill(pid_t(process.processId()), c.signal), 0);
        // A program that ignores the signal keeps waiting for input, so it needs the end of the
        // input to finish. In the other rows the pipe stays open, which leaves the signal as the
        // only reason to end.
        if (c.ignored)
            process.closeWriteChannel();
        const bool ended = process.waitForFinished(20000);
        // Killed before the assertion, which leaves the test at once, so that no program is left
        // running.
        if (!ended)
            process.kill();
        ASSERT_TRUE(ended);
        // A normal exit shows that the program dealt with the signal and returned 130 or the like
        // itself. Killed by the signal it would have had no chance to remove its copy.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()),
                  c.ignored ? "" : "zorvo-send: Interrompido; nada mais foi enviado.\n");
        EXPECT_EQ(EntriesBelow(tmp.path()), QStringList());
        if (c.ignored) {
            // Only the ignored row delivers, and what arrives is the 1000 bytes written before the
            // signal, complete and under the given name.
            const auto connections = agent.waitForConnections(++delivered);
            ASSERT_EQ(connections.size(), delivered);
            EXPECT_EQ(connections.back().bytes(), FileMessage("lote.bin", part, ""));
        }
    }
    EXPECT_EQ(agent.connections().size(), delivered);
}

// The measured case: /dev/zero as standard input stops at the limit, with its copy gone.
TEST(SendProcess, EndlessStandardInputStopsAtTheLimit) {
    RecordingAgent agent;
    const TempDir tmp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    // The device takes the place of the pipe from QProcess, so the test neither writes anything
    // nor closes a channel.
    process.setStandardInputFile(QStringLiteral("/dev/zero"));
    // 8M keeps the copy small, where the default limit would have 100 MiB written first. -w 2
    // bounds the network side in case the program goes on to send.
    process.start(QStringLiteral(ZORVO_SEND_EXE),
                  {QStringLiteral("-w"), QStringLiteral("2"), QStringLiteral("--max-input"),
                   QStringLiteral("8M"), QStringLiteral("-t"),
                   QStringLiteral("127.0.0.1:%1").arg(agent.port()), QStringLiteral("-n"),
                   QStringLiteral("z.etq"), QStringLiteral("-")});
    const bool ended = process.waitForFinished(30000);
    if (!ended)
        process.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(process.exitCode(), 2);
    // Only the beginning is compared, as the usage summary follows. The limit appears as "8 MiB"
    // although it was given as "8M".
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError())
                    .startsWith(QStringLiteral("zorvo-send: a entrada padrão passa do limite de 8 "
                                               "MiB e não foi enviada; para mais, use --max-input "
                                               "TAMANHO\n")));
    EXPECT_EQ(EntriesBelow(tmp.path()), QStringList());
    EXPECT_TRUE(agent.connections().empty());
}
#endif

// Both programs' help fits an 80-column terminal.
TEST(SendProcess, HelpOfBothProgramsFitsEightyColumns) {
    for (const char* program : {ZORVO_SEND_EXE, ZORVO_CLIENT_EXE}) {
        SCOPED_TRACE(program);
        QProcess process;
        // Text mode turns CR LF into LF, so on Windows the carriage return does not count as a
        // column.
        process.start(QString::fromUtf8(program), {QStringLiteral("--help")},
                      QIODevice::ReadWrite | QIODevice::Text);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0);
        const QString help = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_TRUE(help.startsWith(QStringLiteral("Uso: "))) << help.toStdString();
        // The files' paths are the machine's own.
        QStringList wide;
        // A wide line is excused when it holds a slash or a backslash, the mark of a path.
        // Everything else has to stay within 80 columns, and lines that do not are printed with
        // the failure.
        for (const QString& line : LinesWiderThan(help, 80))
            if (!line.contains(u'/') && !line.contains(u'\\'))
                wide << line;
        EXPECT_TRUE(wide.isEmpty()) << wide.join(u'\n').toStdString();
    }
}

} // namespace
