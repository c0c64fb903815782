#include "cli/USendCommand.h"

#include "config/UConfigJson.h"
#include "platform/UNativePath.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <ostream>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <cstdio>

namespace {

using namespace std::chrono_literals;

// Runs zorvo-send in process with its output captured; the executable "lives" in dir/bin, so the
// settings file it finds by itself is dir/bin/ZorvoClient.json.
class SendCommand : public testing::Test {
protected:
    SendCommand() { QDir(dir.path()).mkpath(QStringLiteral("bin")); }

    int Send(const QStringList& arguments, bool terminal = false) {
        out.clear();
        err.clear();
        const TSendConsole console{[this](const QString& t) { out += t; },
                                   [this](const QString& t) { err += t; }, terminal};
        return RunZorvoSend(QStringList{QStringLiteral("zorvo-send")} + arguments,
                            dir.filePath(QStringLiteral("bin/zorvo-send")), console, limits);
    }
    QString To() const { return QStringLiteral("127.0.0.1:%1").arg(agent.port()); }
    QStringList ErrLines() const { return err.split(u'\n', Qt::SkipEmptyParts); }

    TempDir dir;
    RecordingAgent agent;
    TTransportLimits limits{2000ms, 2000ms, 2000ms};
    QString out;
    QString err;
};

TEST_F(SendCommand, FilesGoOnePerConnectionInOrderAndStay) {
    const QString a = dir.write(QStringLiteral("a.pdf"), "%PDF-a");
    const QString b = dir.write(QStringLiteral("Balcão/cotação.etq"), "ETQ");
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), QStringLiteral("--printer"), QStringLiteral("P1"),
                    a, b}),
              0);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    EXPECT_TRUE(out.isEmpty());
    const auto connections = agent.waitForConnections(2);
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].bytes(), FileMessage("a.pdf", "%PDF-a", "P1"));
    EXPECT_EQ(connections[1].bytes(), FileMessage("cota??o.etq", "ETQ", "P1"));
    // Never deletes anything, companions included.
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(b));
}

TEST_F(SendCommand, WithoutPrinterTheLineIsEmptyLikeAManualSend) {
    const QString a = dir.write(QStringLiteral("a.txt"), "x");
    EXPECT_EQ(Send({QStringLiteral("--to=") + To(), a}), 0);
    EXPECT_EQ(agent.waitForConnections(1).at(0).bytes(), FileMessage("a.txt", "x", ""));
}

TEST_F(SendCommand, TextAndTestMessages) {
    EXPECT_EQ(
        Send({QStringLiteral("--to"), To(), QStringLiteral("--text"), QStringLiteral("Olá mundo")}),
        0);
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), QStringLiteral("--text"), QString()}), 0);
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), QStringLiteral("--test")}), 0);
    EXPECT_EQ(out, "Teste de conexão realizado com sucesso.\n");
    const auto connections = agent.waitForConnections(3);
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_EQ(connections[0].bytes(), "[TEXT]\r\nOl? mundo\r\n");
    EXPECT_EQ(connections[1].bytes(), "[TEXT]\r\n\r\n");
    EXPECT_EQ(connections[2].bytes(), "Mensagem teste\r\n");
}

TEST_F(SendCommand, EachFailureIsOneLineAndTheOthersStillGo) {
    const QString good = dir.write(QStringLiteral("good.pdf"), "ok");
    const QString crlf = dir.write(QStringLiteral("a\r\nb.pdf"), "x");
    const QString folder = dir.filePath(QStringLiteral("bin"));
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), dir.filePath(QStringLiteral("none.pdf")), crlf,
                    folder, good}),
              1);
    const QStringList lines = ErrLines();
    ASSERT_EQ(lines.size(), 3) << err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("zorvo-send: Arquivo \"%1\" não encontrado.")
                            .arg(dir.filePath(QStringLiteral("none.pdf"))));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("a\\r\\nb.pdf\" tem quebra de linha")))
        << lines[1].toStdString();
    EXPECT_EQ(
        lines[2],
        QStringLiteral("zorvo-send: \"%1\" não é um arquivo comum e não foi enviado.").arg(folder));
    // Only the good file reached the agent; the refused one is still there.
    const auto connections = agent.waitForConnections(1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].bytes(), FileMessage("good.pdf", "ok", ""));
    EXPECT_TRUE(QFile::exists(crlf));
}

TEST_F(SendCommand, RefusedAgentGivesExitOneAndTheSocketErrorOnOneLine) {
    const QString a = dir.write(QStringLiteral("a.pdf"), "x");
    const QString to = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
    EXPECT_EQ(Send({QStringLiteral("--to"), to, a}), 1);
    ASSERT_EQ(ErrLines().size(), 1) << err.toStdString();
    EXPECT_TRUE(ErrLines()[0].startsWith(
        QStringLiteral("zorvo-send: Houve um erro ao tentar enviar \"%1\" para %2. Erro: Socket "
                       "Error # ")
            .arg(a, to)))
        << err.toStdString();
    EXPECT_TRUE(err.endsWith(QStringLiteral("Connection refused.\n")));
    EXPECT_TRUE(QFile::exists(a));

    EXPECT_EQ(Send({QStringLiteral("--to"), to, QStringLiteral("--test")}), 1);
    EXPECT_TRUE(err.startsWith(
        QStringLiteral("zorvo-send: Houve um erro ao tentar enviar a mensagem de teste para")));
    EXPECT_EQ(ErrLines().size(), 1);
}

#ifndef Q_OS_WIN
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
    FILE* file = std::fopen(native.constData(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("x", file);
    std::fclose(file);
    const int code = Send({QStringLiteral("--to"), To(), PathFromNative(native)});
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
    EXPECT_TRUE(err.startsWith(QStringLiteral("zorvo-send: sem --to, e o arquivo de "
                                              "configurações \"%1\" não existe\n")
                                   .arg(dir.filePath(QStringLiteral("bin/ZorvoClient.json")))))
        << err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("bin/ZorvoClient.json"))));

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
    EXPECT_EQ(Send({QStringLiteral("--config"), other.fileName, a}), 1);
    EXPECT_EQ(Send({QStringLiteral("--config"), other.fileName, QStringLiteral("--to"), To(), a}),
              0);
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
    for (const auto& c : unusable) {
        other.server.host = QString::fromUtf8(c.host);
        other.server.port = c.port;
        other.Save();
        EXPECT_EQ(Send({QStringLiteral("--config"), other.fileName, QStringLiteral("--test")}), 2);
        EXPECT_TRUE(err.startsWith(QStringLiteral("zorvo-send: sem --to, e o agente do arquivo de "
                                                  "configurações \"%1\" não pode ser usado: %2\n")
                                       .arg(other.fileName, QString::fromUtf8(c.reason))))
            << err.toStdString();
    }
    EXPECT_EQ(agent.connections().size(), 2u);

    // A settings file that cannot be read is a failure, not a usage error.
    dir.write(QStringLiteral("broken.json"), "{");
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

class SendUsage : public SendCommand, public testing::WithParamInterface<UsageCase> {};

TEST_P(SendUsage, IsRefusedWithExitTwoBeforeAnythingIsSent) {
    const UsageCase& c = GetParam();
    QStringList arguments = c.arguments;
    arguments.replaceInStrings(QStringLiteral("<to>"), To());
    arguments.replaceInStrings(QStringLiteral("<file>"), dir.write(QStringLiteral("f.pdf"), "x"));
    EXPECT_EQ(Send(arguments), 2);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(err.startsWith(QStringLiteral("zorvo-send: %1\n").arg(QString::fromUtf8(c.error))))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("\nUso: zorvo-send [--to HOST:PORTA]")));
    EXPECT_TRUE(agent.connections().empty());
}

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
                    UsageCase{"ToWithQuotedHost",
                              {"--to", "\"agente\":9100", "--test"},
                              "--to: o host do agente não pode ter dois-pontos nem aspas: "
                              "\"\"agente\"\""}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST_F(SendCommand, HelpAndVersionAnswerOnStandardOutput) {
    EXPECT_EQ(Send({QStringLiteral("--help")}), 0);
    EXPECT_TRUE(out.startsWith(QStringLiteral("Uso: zorvo-send [--to HOST:PORTA] [--printer NOME] "
                                              "ARQUIVO...\n")));
    EXPECT_TRUE(out.contains(dir.filePath(QStringLiteral("bin/ZorvoClient.json"))));
    EXPECT_TRUE(err.isEmpty());
    EXPECT_EQ(Send({QStringLiteral("-v")}), 0);
    EXPECT_EQ(out, QStringLiteral("zorvo-send %1\n").arg(ZORVO_VERSION));
}

TEST_F(SendCommand, LargeFileShowsProgressOnATerminalOnly) {
    const QString big =
        dir.write(QStringLiteral("big.bin"), QByteArray(kProgressFromSize + 1, 'b'));
    const QString small = dir.write(QStringLiteral("small.bin"), "s");
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), big, small}, true), 0);
    EXPECT_TRUE(err.startsWith(QStringLiteral("\rbig.bin: "))) << err.left(80).toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("100% (")));
    // The line is cleared once the file is done; the small file draws none.
    EXPECT_TRUE(err.endsWith(QStringLiteral("\r\x1b[K")));
    EXPECT_FALSE(err.contains(QStringLiteral("small.bin")));
    EXPECT_EQ(Send({QStringLiteral("--to"), To(), big}, false), 0);
    EXPECT_TRUE(err.isEmpty());
    EXPECT_EQ(agent.waitForConnections(3).size(), 3u);
}

// The real program: exit codes and standard error as a script sees them.
TEST(SendProcess, ExitCodesAndMessages) {
    RecordingAgent agent;
    const TempDir dir;
    const QString file = dir.write(QStringLiteral("a.pdf"), "%PDF");
    const auto run = [](const QStringList& arguments, QString* err = nullptr) {
        QProcess process;
        process.start(QStringLiteral(ZORVO_SEND_EXE), arguments);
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
    EXPECT_TRUE(err.contains(QStringLiteral("Connection refused."))) << err.toStdString();
    EXPECT_EQ(run({QStringLiteral("--bogus")}, &err), 2);
    EXPECT_TRUE(err.startsWith(QStringLiteral("zorvo-send: opção desconhecida: --bogus\n")));
    EXPECT_TRUE(QFile::exists(file));
}

} // namespace
