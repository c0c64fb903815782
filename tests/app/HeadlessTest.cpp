#include "app/UHeadless.h"
#include "config/UConfigJson.h"
#include "tests/support/RecordingAgent.h"
#include "tests/support/TempDir.h"
#include "util/UAppendLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#ifndef _WIN32 // SIGTERM and a copy of the program beside its own settings file
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s,
             std::chrono::milliseconds step = 20ms) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(unsigned(step.count()));
    }
    return true;
}

QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A copy of the program in a folder of its own, so that its settings and log files live there;
// its runtime folder is a subfolder, and whatever is still running at the end is killed.
class HeadlessProgram {
public:
    explicit HeadlessProgram(const TempDir& dir) : m_dir(dir) {
        program = dir.filePath(QStringLiteral("ZorvoClient"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(ZORVO_CLIENT_EXE), program));
        MakeRuntimeFolder();
    }
    ~HeadlessProgram() {
        for (const QPointer<QProcess>& process : m_started) {
            if (process && process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;

    QString runtimeFolder() const { return m_dir.filePath(QStringLiteral("run")); }
    // Private to the user, as Qt wants it.
    void MakeRuntimeFolder() const {
        EXPECT_TRUE(QDir().mkpath(runtimeFolder()));
        EXPECT_TRUE(QFile::setPermissions(runtimeFolder(),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QString logFile() const { return m_dir.filePath(QStringLiteral("ZorvoClient.txt")); }
    QString log() const { return ReadText(logFile()); }

    void Start(QProcess& process, const std::function<void(QProcessEnvironment&)>& adjust = nullptr,
               const QStringList& arguments = {QStringLiteral("--headless")}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        if (adjust)
            adjust(env);
        process.setProcessEnvironment(env);
        m_started.emplace_back(&process);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted());
    }

    // SIGTERM, then the exit: normal, code 0, in time (a generous bound against a hang).
    static void Stop(QProcess& process) {
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(20000)) << "still running after SIGTERM";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }

    // Settings beside the program (or in settings, a name in the scratch folder): the agent on
    // 127.0.0.1:port, .pdf files monitored in folder.
    void Configure(unsigned short port, bool active = true,
                   const QString& settings = QStringLiteral("ZorvoClient.json"),
                   const QString& folder = QStringLiteral("fila")) const {
        TConfigJson config(m_dir.filePath(settings));
        config.server.host = QStringLiteral("127.0.0.1");
        config.server.port = port;
        config.automaticSend.active = active;
        config.automaticSend.monitoredFolder = m_dir.filePath(folder);
        config.automaticSend.monitoredExtensions = QStringLiteral(".pdf");
        config.Save();
    }

    QString program;

private:
    const TempDir& m_dir;
    std::vector<QPointer<QProcess>> m_started;
};

// The log file's lines, oldest first, each "dd/mm/yyyy hh:mm:ss<TAB>text" (the separators are
// the locale's).
QStringList LogLines(const QString& text) {
    QStringList lines = text.split(u'\n');
    EXPECT_TRUE(lines.takeLast().isEmpty()) << "the last line is not ended";
    static const QRegularExpression entry(
        QStringLiteral("^\\d\\d\\D\\d\\d\\D\\d{4} \\d\\d\\D\\d\\d\\D\\d\\d\t[^\t\r]+$"));
    for (const QString& line : lines)
        EXPECT_TRUE(entry.match(line).hasMatch()) << line.toStdString();
    return lines;
}

// Names long enough that a few dozen lines fill a pipe.
QString LongName(int i, int length = 120) {
    return QStringLiteral("%1-%2.pdf").arg(i, 4, 10, QLatin1Char('0')).arg(QString(length, u'x'));
}

QString Delivered(const QString& name) {
    return QStringLiteral("Arquivo %1 enviado com sucesso").arg(name);
}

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

    // A second run on the same settings leaves the monitoring to the first, with or without
    // USER and however its runtime folder was cleaned.
    const std::function<void(QProcessEnvironment&)> seconds[] = {
        nullptr,
        [&](QProcessEnvironment& env) {
            env.remove(QStringLiteral("USER"));
            ASSERT_TRUE(QDir(headless.runtimeFolder()).removeRecursively());
            headless.MakeRuntimeFolder();
        },
    };
    for (const auto& adjust : seconds) {
        QProcess second;
        headless.Start(second, adjust);
        ASSERT_TRUE(second.waitForFinished(15000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError()).contains("em execução"));
    }
    EXPECT_TRUE(QDir(headless.runtimeFolder()).isEmpty());

    HeadlessProgram::Stop(process);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral(": Arquivo a.pdf enviado com sucesso para 127.0.0.1:")))
        << out.toStdString();
    // Oldest line first, as tail -f follows it.
    const QStringList lines = LogLines(headless.log());
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.front().contains(QStringLiteral("\tMonitorando ")))
        << lines.front().toStdString();
    EXPECT_EQ(lines.filter(Delivered(QStringLiteral("a.pdf"))).size(), 1);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("\tMonitoramento encerrado")));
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
        config.automaticSend.active = true;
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
    HeadlessProgram::Stop(process);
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

TEST(Headless, InactiveAutomaticSendSendsNothingAndSaysSoOnce) {
    TempDir dir;
    HeadlessProgram headless(dir);
    RecordingAgent agent;
    headless.Configure(agent.port(), false);
    const QString file = dir.write(QStringLiteral("fila/a.pdf"), "x");
    QProcess process;
    headless.Start(process);
    const QString disabled = QStringLiteral(
        "Envio automático desativado nas configurações (automaticSend.active = false): "
        "nenhum arquivo será enviado");
    ASSERT_TRUE(WaitFor([&] { return headless.log().contains(disabled); }));
    // Longer than an active run takes to send it (its first scan comes at start).
    QThread::msleep(2000);
    HeadlessProgram::Stop(process);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(agent.connections().empty());
    EXPECT_EQ(headless.log().count(disabled), 1) << headless.log().toStdString();
    EXPECT_TRUE(LogLines(headless.log()).back().endsWith(QStringLiteral("\tEncerrado")));
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardOutput()).count(disabled), 1);
}

TEST(Headless, LogFileStartsAfreshPastTheCapKeepingOnePreviousFile) {
    TempDir dir;
    HeadlessProgram headless(dir);
    headless.Configure(ClosedPort(), false);
    // A file a few bytes short of the cap: the first line of the run does not fit.
    QByteArray full;
    while (full.size() < kAppendLogCap - 10)
        full += "01/01/2020 00:00:00\tantiga\n";
    full.truncate(kAppendLogCap - 10);
    dir.write(QStringLiteral("ZorvoClient.txt"), full);
    dir.write(QStringLiteral("ZorvoClient.txt.1"), "ainda mais antiga\n");

    QProcess process;
    headless.Start(process);
    ASSERT_TRUE(WaitFor([&] { return headless.log().contains(QStringLiteral("desativado")); }));
    HeadlessProgram::Stop(process);

    EXPECT_EQ(TempDir::read(headless.logFile() + QStringLiteral(".1")), full);
    const QStringList lines = LogLines(headless.log());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.front().contains(QStringLiteral("desativado")));
    EXPECT_FALSE(QFile::exists(headless.logFile() + QStringLiteral(".2")));
}

// SIGTERM while files are going out: the stop comes between files, every file that is gone has
// its line in the log file and standard output, and every line stands for a file that is gone.
TEST(Headless, SigtermInTheMiddleOfABurstLogsEveryDeliveryMade) {
    TempDir dir;
    HeadlessProgram headless(dir);
    RecordingAgent agent;
    headless.Configure(agent.port());
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i)
        dir.write(QStringLiteral("fila/P1/") + LongName(i), "conteudo");

    QProcess process;
    headless.Start(process);
    const auto anyGone = [&] {
        for (int i = 0; i < kFiles; ++i)
            if (!QFile::exists(dir.filePath(QStringLiteral("fila/P1/") + LongName(i))))
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(anyGone, 20s, 1ms));
    HeadlessProgram::Stop(process);

    const QString log = headless.log();
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    int gone = 0;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = LongName(i);
        const bool delivered = !QFile::exists(dir.filePath(QStringLiteral("fila/P1/") + name));
        gone += delivered ? 1 : 0;
        EXPECT_EQ(log.count(Delivered(name)), delivered ? 1 : 0) << name.toStdString();
        EXPECT_EQ(out.count(Delivered(name)), delivered ? 1 : 0) << name.toStdString();
    }
    EXPECT_GT(gone, 0);
    EXPECT_TRUE(LogLines(log).back().endsWith(QStringLiteral("\tMonitoramento encerrado")));
}

#ifdef F_SETPIPE_SZ
// Standard output a small pipe that nobody reads: deliveries, the log file and the stop go on.
TEST(Headless, StandardOutputThatNobodyReadsHoldsUpNothing) {
    TempDir dir;
    HeadlessProgram headless(dir);
    RecordingAgent agent;
    headless.Configure(agent.port());
    // Lines of about 320 bytes: far more than the pipe and the program's own queue hold.
    constexpr int kFiles = 300;
    const auto name = [](int i) { return LongName(i, 230); };
    for (int i = 0; i < kFiles; ++i)
        dir.write(QStringLiteral("fila/") + name(i), "x");

    int unread[2];
    ASSERT_EQ(::pipe2(unread, O_CLOEXEC), 0);
    ::fcntl(unread[1], F_SETPIPE_SZ, 4096);
    QProcess process;
    const int writeEnd = unread[1];
    process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    headless.Start(process);
    ::close(unread[1]);

    const auto allLogged = [&] {
        const QString log = headless.log();
        for (int i = 0; i < kFiles; ++i)
            if (!log.contains(Delivered(name(i))))
                return false;
        return true;
    };
    EXPECT_TRUE(WaitFor(allLogged, 30s));
    HeadlessProgram::Stop(process);
    ::close(unread[0]);

    for (int i = 0; i < kFiles; ++i)
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("fila/") + name(i))));
    const QString log = headless.log();
    EXPECT_TRUE(log.contains(QStringLiteral("Linhas que ficaram fora da saída padrão: ")))
        << log.toStdString();
    EXPECT_TRUE(LogLines(log).back().endsWith(QStringLiteral("\tMonitoramento encerrado")));
}
#endif

struct StatusRun {
    int exitCode = -1;
    QString out;
};

// ZorvoClient --status --config settings, as a script would run it.
StatusRun Status(const HeadlessProgram& headless, const QString& settings,
                 const QStringList& more = {}) {
    QProcess process;
    process.start(headless.program,
                  QStringList{QStringLiteral("--status"), QStringLiteral("--config"), settings} +
                      more);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
            QString::fromLocal8Bit(process.readAllStandardOutput())};
}

// Services side by side, each with its settings file named by --config: each delivers to its own
// agent and logs beside its settings, and only one run serves one settings file.
TEST(Headless, EachSettingsFileNamedWithConfigRunsAServiceOfItsOwn) {
    TempDir dir;
    HeadlessProgram headless(dir);
    RecordingAgent agentA;
    RecordingAgent agentB;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("servicos")));
    headless.Configure(agentA.port(), true, QStringLiteral("servicos/a.json"),
                       QStringLiteral("fila-a"));
    headless.Configure(agentB.port(), true, QStringLiteral("servicos/b.json"),
                       QStringLiteral("fila-b"));
    const QString fileA = dir.write(QStringLiteral("fila-a/P1/a.pdf"), "conteudo a");
    const QString fileB = dir.write(QStringLiteral("fila-b/P2/b.pdf"), "conteudo b");

    QProcess a;
    QProcess b;
    const auto withConfig = [&](const QString& settings) {
        return QStringList{QStringLiteral("--headless"), QStringLiteral("--config"),
                           dir.filePath(settings)};
    };
    headless.Start(a, nullptr, withConfig(QStringLiteral("servicos/a.json")));
    headless.Start(b, nullptr, withConfig(QStringLiteral("servicos/b.json")));
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(fileA) && !QFile::exists(fileB); }))
        << "never delivered";
    ASSERT_FALSE(agentA.waitForConnections(2, 5s).empty());
    ASSERT_FALSE(agentB.waitForConnections(2, 5s).empty());
    EXPECT_TRUE(agentA.connections().back().bytes().endsWith("conteudo a"
                                                             "P1\r\n"));
    EXPECT_TRUE(agentB.connections().back().bytes().endsWith("conteudo b"
                                                             "P2\r\n"));

    // The same file by another spelling is served already.
    QProcess again;
    headless.Start(again, nullptr, withConfig(QStringLiteral("servicos/../servicos/a.json")));
    ASSERT_TRUE(again.waitForFinished(15000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(again.readAllStandardError()).contains("em execução"));

    HeadlessProgram::Stop(a);
    HeadlessProgram::Stop(b);
    const QString logA = ReadText(dir.filePath(QStringLiteral("servicos/a.txt")));
    const QString logB = ReadText(dir.filePath(QStringLiteral("servicos/b.txt")));
    EXPECT_EQ(LogLines(logA).filter(Delivered(QStringLiteral("a.pdf"))).size(), 1);
    EXPECT_EQ(LogLines(logB).filter(Delivered(QStringLiteral("b.pdf"))).size(), 1);
    EXPECT_FALSE(logA.contains(QStringLiteral("b.pdf")));
    // Nothing of the program's own location rule was used.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("ZorvoClient.json"))));
    EXPECT_FALSE(QFile::exists(headless.logFile()));
}

// --status by its exit code: 0 running with the agent online, 1 running with it offline (or an
// address that cannot work), 3 not running, 4 running on settings that can no longer be read.
// It creates nothing and leaves the running program alone.
TEST(Headless, StatusTellsWhetherItRunsAndWhetherTheAgentAnswers) {
    TempDir dir;
    HeadlessProgram headless(dir);
    RecordingAgent agent;
    const QString settings = dir.filePath(QStringLiteral("loja.json"));
    headless.Configure(agent.port(), false, QStringLiteral("loja.json"));

    StatusRun status = Status(headless, settings);
    EXPECT_EQ(status.exitCode, 3) << status.out.toStdString();
    EXPECT_EQ(status.out, QStringLiteral("Configurações: %1\nPrograma: não está em execução\n"
                                         "Agente 127.0.0.1:%2: online\n"
                                         "Pasta monitorada %3: não encontrada\n")
                              .arg(settings)
                              .arg(agent.port())
                              .arg(QDir::toNativeSeparators(dir.filePath(QStringLiteral("fila")))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("fila"))));
    EXPECT_TRUE(Status(headless, settings).out.contains(QStringLiteral("fila: encontrada\n")));
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("fila"))).removeRecursively());
    EXPECT_FALSE(QFile::exists(settings + QStringLiteral(".lock")));

    QProcess process;
    headless.Start(process, nullptr,
                   {QStringLiteral("--headless"), QStringLiteral("--config"), settings});
    ASSERT_TRUE(WaitFor(
        [&] { return ReadText(dir.filePath(QStringLiteral("loja.txt"))).contains("desativado"); }));
    status = Status(headless, settings);
    EXPECT_EQ(status.exitCode, 0) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("\nPrograma: em execução\n")));
    // A run that monitors nothing has counted nothing.
    EXPECT_TRUE(status.out.endsWith(QStringLiteral("\nFila: ainda não contada\n")))
        << status.out.toStdString();

    // The settings are read anew by each status (the running program keeps what it read).
    const unsigned short closed = ClosedPort();
    headless.Configure(closed, false, QStringLiteral("loja.json"));
    status = Status(headless, settings);
    EXPECT_EQ(status.exitCode, 1) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("Agente 127.0.0.1:%1: offline (").arg(closed)))
        << status.out.toStdString();

    const QStringList unusable[] = {
        {QStringLiteral("{\"server\": {\"host\": \"\", \"port\": 9100}, \"automaticSend\": "
                        "{\"active\": false, \"monitoredFolder\": \"\", \"monitoredExtensions\": "
                        "\"\"}, \"options\": {\"startWithWindows\": false, \"startMinimized\": "
                        "false}}"),
         "1", "Agente: não pode ser usado: "},
        {QStringLiteral("[]"), "4", "Agente: desconhecido (Erro ao ler configurações: "},
    };
    for (const QStringList& c : unusable) {
        SCOPED_TRACE(c[0].toStdString());
        dir.write(QStringLiteral("loja.json"), c[0].toUtf8());
        status = Status(headless, settings);
        EXPECT_EQ(status.exitCode, c[1].toInt()) << status.out.toStdString();
        EXPECT_TRUE(status.out.contains(c[2])) << status.out.toStdString();
    }

    HeadlessProgram::Stop(process);
    EXPECT_EQ(ReadText(dir.filePath(QStringLiteral("loja.txt"))).count(QStringLiteral("\t")), 2)
        << "the run logged more than its start and its end";
    EXPECT_EQ(Status(headless, settings).exitCode, 3);

    // A settings file that does not exist is not made, nor its folder.
    const QString missing = dir.filePath(QStringLiteral("outra/loja.json"));
    status = Status(headless, missing);
    EXPECT_EQ(status.exitCode, 3);
    EXPECT_TRUE(status.out.contains(QStringLiteral("Agente: desconhecido (o arquivo de "
                                                   "configurações não existe)")));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("outra"))));
}

// The files of a folder tree, for telling that a run made none.
QStringList TreeFiles(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// A running program tells --status its queue per printer, as lines or as one JSON object; a
// program that is not running has none to tell. Nothing is created on the way.
TEST(Headless, StatusTellsTheRunningProgramsQueuePerPrinter) {
    TempDir dir;
    HeadlessProgram headless(dir);
    const unsigned short closed = ClosedPort();
    headless.Configure(closed);
    const QString settings = dir.filePath(QStringLiteral("ZorvoClient.json"));
    dir.write(QStringLiteral("fila/Balcao/a.pdf"), "a");
    dir.write(QStringLiteral("fila/Balcao/b.pdf"), "b");
    dir.write(QStringLiteral("fila/solto.pdf"), "c");
    QProcess process;
    headless.Start(process);

    const auto json = [&] {
        const StatusRun status = Status(headless, settings, {QStringLiteral("--json")});
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(status.out.toUtf8(), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << status.out.toStdString();
        return std::make_pair(status.exitCode, object);
    };
    // The first tick's count, once it is done.
    std::pair<int, QJsonObject> status;
    ASSERT_TRUE(WaitFor([&] {
        status = json();
        return status.second.value("printers").toArray().size() == 2;
    })) << QJsonDocument(status.second).toJson().toStdString();
    // The program's own log file is written by a thread of its own, soon after its first line.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(headless.logFile()); }));
    const QStringList before = TreeFiles(dir.path());

    const QJsonObject& object = status.second;
    EXPECT_EQ(status.first, 1) << "running, the agent offline";
    EXPECT_EQ(object.value("running"), true);
    EXPECT_EQ(object.value("settingsFile"), QDir::toNativeSeparators(settings));
    EXPECT_EQ(object.value("agent")["address"], QStringLiteral("127.0.0.1:%1").arg(closed));
    EXPECT_EQ(object.value("agent")["online"], false);
    EXPECT_EQ(object.value("monitoredFolder")["path"],
              QDir::toNativeSeparators(dir.filePath(QStringLiteral("fila"))));
    EXPECT_EQ(object.value("monitoredFolder")["found"], true);
    EXPECT_EQ(object.value("queueKnown"), true);
    QMap<QString, QJsonObject> printers;
    for (const QJsonValue& printer : object.value("printers").toArray())
        printers.insert(printer["printer"].toString(QStringLiteral("<none>")), printer.toObject());
    ASSERT_EQ(printers.keys(), QStringList({"<none>", "Balcao"}));
    EXPECT_TRUE(printers["<none>"].value("printer").isNull());
    EXPECT_EQ(printers["<none>"].value("waiting"), 1);
    EXPECT_EQ(printers["Balcao"].value("waiting"), 2);
    EXPECT_EQ(printers["Balcao"].value("folder"),
              QDir::toNativeSeparators(dir.filePath(QStringLiteral("fila/Balcao"))));
    EXPECT_TRUE(object.value("printers")[0]["printer"].isNull()) << "shown first";
    for (const QJsonObject& printer : printers) {
        EXPECT_EQ(printer.value("underway"), 0);
        EXPECT_TRUE(printer.value("lastDelivery").isNull());
        EXPECT_TRUE(printer.value("lastFailure").isNull());
        // How long its oldest file has waited, for monitoring tools.
        EXPECT_GE(printer.value("oldestWaitSeconds").toInt(-1), 0);
        EXPECT_TRUE(printer.value("oldestWaiting").isString());
    }
    EXPECT_EQ(object.value("held"), QJsonArray()) << "nothing the agent broke";

    const StatusRun text = Status(headless, settings);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("\nFila: 3 na fila, 0 enviando\n"
                                   "  \\(sem impressora\\): 1 na fila, 0 enviando, o mais "
                                   "antigo espera há \\d+ s\n"
                                   "  Balcao: 2 na fila, 0 enviando, o mais antigo espera há "
                                   "\\d+ s\n$"))
                    .match(text.out)
                    .hasMatch())
        << text.out.toStdString();
    EXPECT_EQ(TreeFiles(dir.path()), before) << "a status creates nothing";

    HeadlessProgram::Stop(process);
    const auto [code, stopped] = json();
    EXPECT_EQ(code, 3);
    EXPECT_EQ(stopped.value("running"), false);
    EXPECT_EQ(stopped.value("queueKnown"), false);
    EXPECT_TRUE(stopped.value("printers").isNull());
    EXPECT_FALSE(Status(headless, settings).out.contains(QStringLiteral("Fila")));
}

// Under systemd, whose journal stamps each line itself, standard output lines go without a date
// and time when JOURNAL_STREAM names that very stream; the log file keeps its dates.
TEST(Headless, StandardOutputLinesGoUndatedOnlyIntoTheJournal) {
    const QString disabled = QStringLiteral(
        "Envio automático desativado nas configurações (automaticSend.active = false): "
        "nenhum arquivo será enviado");
    const struct {
        const char* name;
        bool set;
        bool sameStream;
        bool dated;
    } cases[] = {
        {"journal stream", true, true, false},
        {"output sent elsewhere than the journal", true, false, true},
        {"no journal", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        HeadlessProgram headless(dir);
        headless.Configure(ClosedPort(), false);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        struct stat stream {};
        ASSERT_EQ(::fstat(out[1], &stream), 0);
        const QString journal = QStringLiteral("%1:%2")
                                    .arg(qulonglong(stream.st_dev))
                                    .arg(qulonglong(stream.st_ino) + (c.sameStream ? 0 : 1));
        QProcess process;
        const int writeEnd = out[1];
        process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        headless.Start(process, [&](QProcessEnvironment& env) {
            if (c.set)
                env.insert(QStringLiteral("JOURNAL_STREAM"), journal);
            else
                env.remove(QStringLiteral("JOURNAL_STREAM"));
        });
        ::close(out[1]);
        ASSERT_TRUE(WaitFor([&] { return headless.log().contains(disabled); }));
        HeadlessProgram::Stop(process);
        QByteArray bytes;
        char buffer[4096];
        for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, got);
        ::close(out[0]);

        const QStringList lines = QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << bytes.toStdString();
        static const QRegularExpression dated(
            QStringLiteral("^\\d\\d\\D\\d\\d\\D\\d{4} \\d\\d\\D\\d\\d\\D\\d\\d: "));
        for (const QString& line : lines)
            EXPECT_EQ(dated.match(line).hasMatch(), c.dated) << line.toStdString();
        EXPECT_TRUE(lines.front().endsWith(disabled)) << lines.front().toStdString();
        if (!c.dated) {
            EXPECT_EQ(lines, QStringList({disabled, QStringLiteral("Encerrado")}));
        }
        EXPECT_EQ(LogLines(headless.log()).size(), 2);
    }
}

// Whether the process has its own handler for the signal (it sets them before anything slow).
bool CatchesSignal(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1) != 0;
    return false;
}

// Once the program has its handlers (it sets them before anything slow), SIGTERM ends it in
// order, however early it comes.
TEST(Headless, SigtermRightAfterStartEndsInOrder) {
    TempDir dir;
    HeadlessProgram headless(dir);
    RecordingAgent agent;
    headless.Configure(agent.port());
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        QProcess process;
        headless.Start(process);
        ASSERT_TRUE(WaitFor([&] { return CatchesSignal(process.processId(), SIGTERM); }, 20s, 1ms));
        HeadlessProgram::Stop(process);
    }
}

// Every stop the system sends (a session's logout sends SIGTERM, a closed terminal SIGHUP) ends
// the window program and the headless monitor in order, with code 0.
TEST(Headless, EachStopSignalEndsTheWindowAndTheHeadlessRunInOrder) {
    TempDir dir;
    HeadlessProgram headless(dir);
    RecordingAgent agent;
    headless.Configure(agent.port(), false);
    for (const bool window : {true, false}) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(window ? "window, " : "headless, ") + ::strsignal(signal));
            QProcess process;
            headless.Start(
                process,
                [window](QProcessEnvironment& env) {
                    if (window)
                        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                },
                window ? QStringList() : QStringList{QStringLiteral("--headless")});
            ASSERT_TRUE(
                WaitFor([&] { return CatchesSignal(process.processId(), signal); }, 20s, 1ms));
            ::kill(pid_t(process.processId()), signal);
            ASSERT_TRUE(process.waitForFinished(20000)) << "still running after the signal";
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), 0);
        }
    }
}

} // namespace
#endif
