#include "config/UConfigJson.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#ifndef _WIN32 // SIGTERM and a copy of the program beside its own settings file
#include <csignal>

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A copy of the program in a folder of its own, so that its settings and log files live there.
class HeadlessProgram {
public:
    explicit HeadlessProgram(const TempDir& dir) : m_dir(dir) {
        program = dir.filePath(QStringLiteral("ZorvoClient"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(ZORVO_CLIENT_EXE), program));
    }

    void Start(QProcess& process) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        process.setProcessEnvironment(env);
        process.start(program, {QStringLiteral("--headless")});
        ASSERT_TRUE(process.waitForStarted());
    }

    // Settings beside the program: the agent on 127.0.0.1:port, .pdf files monitored in "fila".
    void Configure(unsigned short port) const {
        TConfigJson config(m_dir.filePath(QStringLiteral("ZorvoClient.json")));
        config.server.host = QStringLiteral("127.0.0.1");
        config.server.port = port;
        config.automaticSend.monitoredFolder = m_dir.filePath(QStringLiteral("fila"));
        config.automaticSend.monitoredExtensions = QStringLiteral(".pdf");
        config.Save();
    }

    QString program;

private:
    const TempDir& m_dir;
};

TEST(Headless, DeliversWithoutADisplayLogsEverywhereAndEndsOnSigterm) {
    TempDir dir;
    HeadlessProgram headless(dir);
    RecordingAgent agent;
    headless.Configure(agent.port());
    const QString file = dir.write(QStringLiteral("fila/P1/a.pdf"), "conteudo");

    QProcess process;
    headless.Start(process);
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(file); })) << "never delivered";
    const auto received = agent.waitForConnections(2, 5s);
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(received.back().bytes().endsWith("conteudo"
                                                 "P1\r\n"));

    // A second run on the same settings leaves the monitoring to the first.
    QProcess second;
    headless.Start(second);
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError()).contains("em execução"));

    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);

    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral(": Arquivo a.pdf enviado com sucesso para 127.0.0.1:")))
        << out.toStdString();
    QFile log(dir.filePath(QStringLiteral("ZorvoClient.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains(QStringLiteral("Arquivo a.pdf enviado com sucesso")))
        << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("Monitoramento encerrado")));
}

// A portable copy told to monitor its own folder, with .json and .txt listed: its settings and
// log stay, and the next start finds its settings.
TEST(Headless, MonitoringItsOwnFolderLeavesItsSettingsAndLogAlone) {
    TempDir dir;
    HeadlessProgram headless(dir);
    RecordingAgent agent;
    const QString settingsFile = dir.filePath(QStringLiteral("ZorvoClient.json"));
    {
        TConfigJson config(settingsFile);
        config.server.host = QStringLiteral("127.0.0.1");
        config.server.port = agent.port();
        config.automaticSend.monitoredFolder = dir.path();
        config.automaticSend.monitoredExtensions = QStringLiteral(".json, .txt, .pdf");
        config.Save();
    }
    const QByteArray settings = TempDir::read(settingsFile);
    const QString first = dir.write(QStringLiteral("a.pdf"), "a");
    QProcess process;
    headless.Start(process);
    // The scan that takes a.pdf finds the settings file unchanged since the one before it, and
    // the next one finds the log too.
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(first); })) << "never delivered";
    const QString second = dir.write(QStringLiteral("b.pdf"), "b");
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(second); })) << "never delivered";
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000));

    QStringList names;
    for (const auto& connection : agent.connections())
        if (connection.size > 0)
            names.append(QString::fromLatin1(
                connection.head.mid(8, connection.head.indexOf("\r\n", 8) - 8)));
    names.sort();
    EXPECT_EQ(names, QStringList({"a.pdf", "b.pdf"})) << names.join(u' ').toStdString();
    EXPECT_EQ(TempDir::read(settingsFile), settings);
    EXPECT_TRUE(TempDir::read(dir.filePath(QStringLiteral("ZorvoClient.txt")))
                    .contains("Arquivo b.pdf enviado com sucesso"));
}

TEST(Headless, AnAgentThatIsDownGivesOneOutageLineNotOnePerTick) {
    TempDir dir;
    HeadlessProgram headless(dir);
    RecordingAgent agent;
    const unsigned short port = agent.port();
    agent.stopListening();
    headless.Configure(port);
    const QString file = dir.write(QStringLiteral("fila/a.pdf"), "x");
    QProcess process;
    headless.Start(process);
    // Long enough for a few ticks.
    QThread::msleep(7000);
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(file));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_EQ(out.count(QStringLiteral("Serviço offline")), 1) << out.toStdString();
}

TEST(Headless, AnAgentAddressThatCannotWorkIsNamedInTheLog) {
    TempDir dir;
    HeadlessProgram headless(dir);
    headless.Configure(0);
    const QString file = dir.write(QStringLiteral("fila/a.pdf"), "x");
    QProcess process;
    headless.Start(process);
    const QString line = QStringLiteral("Envio automático parado: a porta do agente deve ser um "
                                        "número de 1 a 65535 (\"0\"). Corrija o host e a porta "
                                        "do agente.");
    const auto logged = [&] {
        QFile log(dir.filePath(QStringLiteral("ZorvoClient.txt")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    EXPECT_TRUE(WaitFor([&] { return logged().contains(line); })) << logged().toStdString();
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(file));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_EQ(out.count(line), 1) << out.toStdString();
}

} // namespace
#endif
