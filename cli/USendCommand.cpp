#include "cli/USendCommand.h"

#include "client/UAgentAddress.h"
#include "client/UMessages.h"
#include "client/UTcpClient.h"
#include "client/UWireFormat.h"
#include "client/UZorvoClient.h"
#include "config/UConfigJson.h"
#include "platform/UCommandLineText.h"
#include "platform/UFileLocations.h"
#include "platform/UNativePath.h"
#include "platform/UPathRules.h"
#include "util/UString.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <exception>
#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

const QString kProgram = QStringLiteral("zorvo-send");

enum ExitCode { Delivered = 0, Failed = 1, BadUsage = 2 };

struct TOptions {
    QCommandLineOption to{
        QStringLiteral("to"),
        QStringLiteral("Agente de impressão a usar, em vez do servidor e da porta "
                       "do arquivo de configurações."),
        QStringLiteral("HOST:PORTA")};
    QCommandLineOption printer{QStringLiteral("printer"),
                               QStringLiteral("Nome da impressora enviado com cada arquivo "
                                              "(sem ele, a linha da impressora vai vazia)."),
                               QStringLiteral("NOME")};
    QCommandLineOption text{QStringLiteral("text"),
                            QStringLiteral("Envia este texto numa mensagem de texto."),
                            QStringLiteral("TEXTO")};
    QCommandLineOption test{QStringLiteral("test"), QStringLiteral("Envia a mensagem de teste.")};
    QCommandLineOption config{QStringLiteral("config"),
                              QStringLiteral("Lê o servidor e a porta deste arquivo de "
                                             "configurações."),
                              QStringLiteral("ARQUIVO")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Mostra esta ajuda e termina.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Mostra a versão e termina.")};

    QList<QCommandLineOption> all() const {
        return {to, printer, text, test, config, help, version};
    }
};

QString ShortUsage() {
    return QStringLiteral("Uso: %1 [--to HOST:PORTA] [--printer NOME] ARQUIVO...\n"
                          "     %1 [--to HOST:PORTA] --text TEXTO\n"
                          "     %1 [--to HOST:PORTA] --test\n")
        .arg(kProgram);
}

QString HelpText(const TOptions& options, const QString& defaultConfig) {
    return ShortUsage() +
           QStringLiteral(
               "\n"
               "Envia arquivos, um texto ou a mensagem de teste ao agente de impressão, com as\n"
               "mesmas mensagens do Zorvo Client: uma conexão por arquivo, na ordem dada. Nada é\n"
               "apagado.\n"
               "\n"
               "Opções:\n"
               "%1"
               "\n"
               "Sem --to, o servidor e a porta vêm do arquivo de configurações do Zorvo Client:\n"
               "  %2\n"
               "\n"
               "Saída: 0 quando tudo foi entregue; 1 quando alguma entrega falhou (uma linha por\n"
               "falha na saída de erro); 2 para uso incorreto ou um agente que não pode ser usado\n"
               "(sem host, porta fora de 1 a 65535, endereço IPv6).\n")
               .arg(OptionsHelpText(options.all()), QDir::toNativeSeparators(defaultConfig));
}

// A name or text shown on one line of standard error, with any line break made visible.
QString OneLine(QString text) {
    return text.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
}

// A failure message (a socket error is "Socket Error # n" CR LF reason) on one line.
QString MessageOnOneLine(QString message) {
    message.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return message.replace(u'\r', u' ').replace(u'\n', u' ');
}

// Where a failure lies with the agent's address (a host that is not found), why, in Portuguese.
QString Because(const QString& remoteHost, const QString& error) {
    const QString reason = TAgentAddress::FromText(remoteHost).FailureReason(error);
    return reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(OneLine(reason));
}

class TSender {
public:
    TSender(const TSendConsole& console, const TTransportLimits& limits)
        : m_console(console), m_limits(limits) {}

    void Fail(const QString& line) {
        m_console.err(QStringLiteral("%1: %2\n").arg(kProgram, line));
        m_failed = true;
    }
    bool failed() const { return m_failed; }

    void SendFile(const QString& remoteHost, const QString& path, const QString& printer);
    void SendTextOrTest(const QString& remoteHost, const std::optional<QString>& text);

private:
    void ShowProgress(const QString& name, qint64 sent, qint64 total);
    void ClearProgress();

    const TSendConsole& m_console;
    TTransportLimits m_limits;
    bool m_failed = false;
    bool m_progressShown = false;
    QElapsedTimer m_sinceProgress;
};

enum class FileKind { Missing, Regular, Other };

// Followed through links; only a regular file is ever opened, so a named pipe cannot hold the
// send.
FileKind KindOf(const QString& path) {
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists())
        return FileKind::Missing;
    return info.isFile() ? FileKind::Regular : FileKind::Other;
#else
    struct stat st {};
    if (stat(NativePath(path).constData(), &st) != 0)
        return FileKind::Missing;
    return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other;
#endif
}

// The client opens files by the UTF-8 form of their name: a name with stray bytes (a Latin-1
// name from a Windows share) is there but out of its reach.
bool NameOutOfClientsReach(const QString& path) {
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    return KindOf(path) == FileKind::Regular && QFile::encodeName(path) != NativePath(path);
#endif
}

void TSender::SendFile(const QString& remoteHost, const QString& path, const QString& printer) {
    const QString shown = OneLine(QDir::toNativeSeparators(path));
    const QString name = FileNamePart(path, NativePathStyle());
    if (!WireFormat::FitsOnOneLine(name)) {
        Fail(QStringLiteral("O nome do arquivo \"%1\" tem quebra de linha e não pode ser enviado.")
                 .arg(shown));
        return;
    }
    switch (KindOf(path)) {
    case FileKind::Missing:
        Fail(QStringLiteral("Arquivo \"%1\" não encontrado.").arg(shown));
        return;
    case FileKind::Other:
        Fail(QStringLiteral("\"%1\" não é um arquivo comum e não foi enviado.").arg(shown));
        return;
    case FileKind::Regular:
        break;
    }

    TZorvoClient client;
    client.limits = m_limits;
    if (m_console.errIsTerminal)
        client.progress = [&](qint64 sent, qint64 total) { ShowProgress(name, sent, total); };
    bool delivered = false;
    QString error;
    try {
        delivered = client.SendFile(remoteHost, path, printer);
        error = client.lastError;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    ClearProgress();
    if (delivered)
        return;
    if (error.isEmpty() && NameOutOfClientsReach(path))
        Fail(QStringLiteral("O nome do arquivo \"%1\" não é UTF-8 válido e não pôde ser aberto.")
                 .arg(shown));
    else if (error.isEmpty()) // gone since it was looked at
        Fail(QStringLiteral("Arquivo \"%1\" não encontrado.").arg(shown));
    else
        Fail(QStringLiteral("Houve um erro ao tentar enviar \"%1\" para %2. Erro: %3")
                 .arg(shown, remoteHost, MessageOnOneLine(error)) +
             Because(remoteHost, error));
}

void TSender::SendTextOrTest(const QString& remoteHost, const std::optional<QString>& text) {
    TTcpClient client;
    client.limits = m_limits;
    try {
        client.host = TString::GetValueFromSplit(remoteHost, QStringLiteral(":"), 1);
        client.port = PortFromText(TString::GetValueFromSplit(remoteHost, QStringLiteral(":"), 2));
        client.Connect();
        if (text)
            Messages::WriteTextMessage(client, *text);
        else
            Messages::WriteTestMessage(client);
        client.Disconnect();
        if (!text)
            m_console.out(QStringLiteral("Teste de conexão realizado com sucesso.\n"));
    } catch (const std::exception& e) {
        client.Close();
        const QString error = QString::fromUtf8(e.what());
        Fail(QStringLiteral("Houve um erro ao tentar enviar %1 para %2. Erro: %3")
                 .arg(text ? QStringLiteral("o texto") : QStringLiteral("a mensagem de teste"),
                      remoteHost, MessageOnOneLine(error)) +
             Because(remoteHost, error));
    }
}

void TSender::ShowProgress(const QString& name, qint64 sent, qint64 total) {
    if (total < kProgressFromSize)
        return;
    // A few redraws a second are plenty, and cheap next to the transfer.
    if (m_progressShown && sent < total && m_sinceProgress.elapsed() < 200)
        return;
    m_sinceProgress.start();
    m_progressShown = true;
    const QLocale locale = QLocale::system();
    const double mib = 1024.0 * 1024.0;
    m_console.err(
        QStringLiteral("\r%1: %2% (%3 de %4 MiB)\x1b[K")
            .arg(OneLine(name))
            .arg(sent * 100 / total)
            .arg(locale.toString(sent / mib, 'f', 1), locale.toString(total / mib, 'f', 1)));
}

void TSender::ClearProgress() {
    if (!m_progressShown)
        return;
    m_progressShown = false;
    m_console.err(QStringLiteral("\r\x1b[K"));
}

// The target as a remote-host string, or the reason there is none.
struct TTarget {
    QString remoteHost;
    QString error;
    int exitCode = Delivered;
};

// HOST:PORTA (or [IPv6]:PORTA) with an agent that can be tried, or the reason there is none.
std::optional<QString> CheckTo(const TAgentAddress& address, const QString& to) {
    using Fault = TAgentAddress::Fault;
    switch (address.fault()) {
    case Fault::None:
        return std::nullopt;
    case Fault::NoHost:
    case Fault::NoPort:
        return QStringLiteral("--to espera HOST:PORTA, por exemplo 127.0.0.1:9100: \"%1\"")
            .arg(OneLine(to));
    case Fault::BadPort:
        return QStringLiteral("--to: a porta vai de 1 a 65535: \"%1\"").arg(OneLine(to));
    case Fault::Ipv6Host:
    case Fault::BadHost:
        break;
    }
    return QStringLiteral("--to: %1").arg(OneLine(address.Problem()));
}

TTarget TargetFromSettings(const QString& configFile) {
    const QString shown = QDir::toNativeSeparators(configFile);
    const QFileInfo info(configFile);
    if (!info.exists() && !info.isSymLink())
        return {
            QString(),
            QStringLiteral("sem --to, e o arquivo de configurações \"%1\" não existe").arg(shown),
            BadUsage};
    try {
        const TConfigJson config(configFile);
        if (!config.IsOK())
            return {QString(), QStringLiteral("Erro ao ler configurações: %1").arg(config.error),
                    Failed};
        if (config.server.host.isEmpty())
            return {QString(),
                    QStringLiteral("sem --to, e o arquivo de configurações \"%1\" não indica o "
                                   "servidor")
                        .arg(shown),
                    BadUsage};
        const TAgentAddress address(config.server.host, QString::number(config.server.port));
        if (!address.Problem().isEmpty())
            return {QString(),
                    QStringLiteral("sem --to, e o agente do arquivo de configurações \"%1\" não "
                                   "pode ser usado: %2")
                        .arg(shown, OneLine(address.Problem())),
                    BadUsage};
        return {address.RemoteHost(), QString(), Delivered};
    } catch (const std::exception& e) {
        return {QString(),
                QStringLiteral("Erro ao ler configurações: %1")
                    .arg(MessageOnOneLine(QString::fromUtf8(e.what()))),
                Failed};
    }
}

// The window program beside this one: its settings file is the one to read, found by the same
// rule. An installed copy has both in bin/; a portable one both in its folder.
QString WindowProgramBeside(const QString& appFileName) {
    const QFileInfo self(appFileName);
    const QString suffix = self.fileName().endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)
                               ? QStringLiteral(".exe")
                               : QString();
    return QDir(self.path()).filePath(QStringLiteral("ZorvoClient") + suffix);
}

} // namespace

int RunZorvoSend(const QStringList& arguments, const QString& appFileName,
                 const TSendConsole& console, const TTransportLimits& limits) {
    const TOptions options;
    QCommandLineParser parser;
    parser.addOptions(options.all());
    const auto usageError = [&](const QString& error) {
        console.err(QStringLiteral("%1: %2\n").arg(kProgram, error) + ShortUsage() +
                    QStringLiteral("Mais informações: %1 --help\n").arg(kProgram));
        return BadUsage;
    };
    if (!parser.parse(arguments))
        return usageError(CommandLineErrorText(parser, arguments));
    const QString settingsFile = FileLocations(WindowProgramBeside(appFileName)).configFileName;
    if (parser.isSet(options.help)) {
        console.out(HelpText(options, settingsFile));
        return Delivered;
    }
    if (parser.isSet(options.version)) {
        console.out(QStringLiteral("%1 %2\n").arg(kProgram, QStringLiteral(ZORVO_VERSION)));
        return Delivered;
    }

    for (const QCommandLineOption& option : options.all())
        if (parser.values(option).size() > 1)
            return usageError(
                QStringLiteral("--%1 foi dada mais de uma vez").arg(option.names().last()));
    const QStringList files = parser.positionalArguments();
    const bool text = parser.isSet(options.text);
    const bool test = parser.isSet(options.test);
    if (int(text) + int(test) + int(!files.isEmpty()) != 1)
        return usageError(files.isEmpty() && !text && !test
                              ? QStringLiteral("nada a enviar: dê arquivos, --text ou --test")
                              : QStringLiteral("dê arquivos, --text ou --test, só um deles"));
    if (parser.isSet(options.printer) && files.isEmpty())
        return usageError(QStringLiteral("--printer vale só para arquivos"));
    const QString printer = parser.value(options.printer);
    if (!WireFormat::FitsOnOneLine(printer))
        return usageError(QStringLiteral("o nome da impressora tem quebra de linha"));
    if (text && !WireFormat::FitsOnOneLine(parser.value(options.text)))
        return usageError(QStringLiteral("o texto tem quebra de linha e não cabe numa mensagem"));

    TTarget target;
    if (parser.isSet(options.to)) {
        const TAgentAddress address = TAgentAddress::FromText(parser.value(options.to));
        if (const auto error = CheckTo(address, parser.value(options.to)))
            return usageError(*error);
        target.remoteHost = address.RemoteHost();
    } else {
        target = TargetFromSettings(parser.isSet(options.config) ? parser.value(options.config)
                                                                 : settingsFile);
        if (target.exitCode == BadUsage)
            return usageError(target.error);
        if (target.exitCode != Delivered) {
            console.err(QStringLiteral("%1: %2\n").arg(kProgram, target.error));
            return target.exitCode;
        }
    }

    TSender sender(console, limits);
    if (text)
        sender.SendTextOrTest(target.remoteHost, parser.value(options.text));
    else if (test)
        sender.SendTextOrTest(target.remoteHost, std::nullopt);
    else
        for (const QString& file : files)
            sender.SendFile(target.remoteHost, file, printer);
    return sender.failed() ? Failed : Delivered;
}
