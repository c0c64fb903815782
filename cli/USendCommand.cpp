#include "cli/USendCommand.h"

#include "client/UAgentAddress.h"
#include "client/UWireFormat.h"
#include "client/UZorvoClient.h"
#include "config/UConfigJson.h"
#include "platform/UCommandLineText.h"
#include "platform/UFileLocations.h"
#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"
#include "util/UErrors.h"
#include "util/UTerminalSafe.h"
#include "util/UTextLines.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

namespace {

const QString kProgram = QStringLiteral("zorvo-send");

enum ExitCode { Delivered = 0, Failed = 1, BadUsage = 2 };

// The standard-input file: read whole before its connection is opened.
const QString kStandardInput = QStringLiteral("-");

// A size as --max-input takes it and as people read it: "100 MiB", "1500 bytes".
QString SizeShown(qint64 bytes) {
    const struct {
        int shift;
        const char* unit;
    } units[] = {{30, "GiB"}, {20, "MiB"}, {10, "KiB"}};
    for (const auto& u : units)
        if (bytes % (qint64(1) << u.shift) == 0)
            return QStringLiteral("%1 %2").arg(bytes >> u.shift).arg(QLatin1String(u.unit));
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The help's option lines stay within 80 columns: descriptions are short.
struct TOptions {
    QCommandLineOption to{{QStringLiteral("t"), QStringLiteral("to")},
                          QStringLiteral("Agente a usar (senão ZORVO_AGENT ou configurações)."),
                          QStringLiteral("HOST:PORTA")};
    QCommandLineOption printer{
        {QStringLiteral("p"), QStringLiteral("printer")},
        QStringLiteral("Impressora enviada com cada arquivo (senão, vazia)."),
        QStringLiteral("NOME")};
    QCommandLineOption name{{QStringLiteral("n"), QStringLiteral("name")},
                            QStringLiteral("Nome enviado para o arquivo - (padrão: %1).")
                                .arg(QString::fromLatin1(kStandardInputName)),
                            QStringLiteral("NOME")};
    QCommandLineOption maxInput{QStringLiteral("max-input"),
                                QStringLiteral("Limite do arquivo -, com K, M ou G (padrão: %1).")
                                    .arg(SizeShown(kDefaultMaxInput)),
                                QStringLiteral("TAMANHO")};
    QCommandLineOption text{QStringLiteral("text"),
                            QStringLiteral("Envia o texto; com -, o da entrada padrão."),
                            QStringLiteral("TEXTO")};
    QCommandLineOption test{QStringLiteral("test"), QStringLiteral("Envia a mensagem de teste.")};
    QCommandLineOption config{{QStringLiteral("c"), QStringLiteral("config")},
                              QStringLiteral("Lê o servidor e a porta deste arquivo."),
                              QStringLiteral("ARQUIVO")};
    QCommandLineOption timeout{
        {QStringLiteral("w"), QStringLiteral("timeout")},
        QStringLiteral("Espera a conexão até SEGUNDOS (padrão: %1).")
            .arg(std::chrono::duration_cast<std::chrono::seconds>(TTransportLimits{}.connect)
                     .count()),
        QStringLiteral("SEGUNDOS")};
    QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                             QStringLiteral("Sem linhas de progresso nem de sucesso.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Mostra esta ajuda e termina.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Mostra a versão e termina.")};

    QList<QCommandLineOption> all() const {
        return {to, printer, name, maxInput, text, test, config, timeout, quiet, help, version};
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
               "apagado. O arquivo - é a entrada padrão, lida inteira antes de ser enviada.\n"
               "\n"
               "Opções:\n"
               "%1"
               "\n"
               "O agente vem de --to; senão, de --config; senão, da variável %3\n"
               "(HOST:PORTA); senão, do arquivo de configurações do Zorvo Client:\n"
               "  %2\n"
               "\n"
               "Saída: 0 quando tudo foi entregue; 1 quando alguma entrega falhou (uma linha\n"
               "por falha na saída de erro); 2 para uso incorreto ou um agente que não pode ser\n"
               "usado (sem host, porta fora de 1 a 65535, endereço IPv6); 130, 143 ou 129 quando\n"
               "interrompido por SIGINT, SIGTERM ou SIGHUP.\n")
               .arg(OptionsHelpText(options.all()), QDir::toNativeSeparators(defaultConfig),
                    QString::fromLatin1(kAgentVariable));
}

// A name or text shown on one line of standard error, with any line break or other control
// character made visible.
QString OneLine(const QString& text) {
    return TerminalSafe(text);
}

// Where a failure lies with the agent's address (a host that is not found), why, in Portuguese.
QString Because(const TAgentAddress& agent, const TDeliveryOutcome& failure) {
    const QString reason = agent.FailureReason(failure);
    return reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(OneLine(reason));
}

constexpr qint64 kInputPieceSize = 64 * 1024;

// The exit status of a run stopped from outside; 0 while it is not.
int StopStatus(const TSendStop& stop) {
    return stop.status ? stop.status() : 0;
}

// ReadPiece's answer when the run was stopped before the input ended.
constexpr qint64 kReadStopped = -2;

// Up to buffer's size from standard input: 0 only at its end, -1 on an error, kReadStopped for
// a stop. A device that can wait for more (not standard input itself, which waits in its read)
// is waited on; the stop's own wait comes first, so that no read blocks past a stop.
qint64 ReadPiece(QIODevice& in, QByteArray& buffer, const TSendStop& stop) {
    for (;;) {
        if (StopStatus(stop) != 0 || (stop.waitForInput && !stop.waitForInput()))
            return kReadStopped;
        const qint64 got = in.read(buffer.data(), buffer.size());
        // A read that the stop cut short (Windows cancels it) is no fault of the input.
        if (StopStatus(stop) != 0)
            return kReadStopped;
        if (got != 0 || in.atEnd() || !in.isSequential() || !in.waitForReadyRead(-1))
            return got;
    }
}

// The file "-": standard input kept whole in a private temporary folder, under the name it goes
// by, before it goes (its length goes first). Any size up to the limit fits without holding it
// in memory, and it then travels exactly as a named file does. The folder goes with this object
// or at once when the input is not kept, so that no way out of the run leaves it behind.
class TInputSpool {
public:
    enum class Result { Kept, Failed, OverLimit, Stopped };

    Result Read(const TSendConsole& console, const QString& name, qint64 maxSize) {
        const Result result = Fill(console, name, maxSize);
        if (result != Result::Kept) {
            m_folder.reset();
            m_path.clear();
        }
        return result;
    }
    // Empty unless kept.
    const QString& path() const { return m_path; }
    // Why it was not kept (Failed), as its failure line says it.
    const QString& failure() const { return m_failure; }

private:
    // Returns with the file closed, so that the folder can go on every system.
    Result Fill(const TSendConsole& console, const QString& name, qint64 maxSize);
    Result Fail(const QString& reason) {
        m_failure = reason;
        return Result::Failed;
    }

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_path;
    QString m_failure;
};

TInputSpool::Result TInputSpool::Fill(const TSendConsole& console, const QString& name,
                                      qint64 maxSize) {
    QIODevice* const in = console.in;
    if (in == nullptr || !in->isOpen())
        return Fail(QStringLiteral("Não foi possível ler a entrada padrão: ela não está aberta."));
    const auto cannotKeep = [&](const QString& reason) {
        return Fail(QStringLiteral("Não foi possível guardar a entrada padrão em \"%1\": %2")
                        .arg(QDir::toNativeSeparators(QDir::tempPath()), reason));
    };
    m_folder = std::make_unique<QTemporaryDir>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("zorvo-send-XXXXXX")));
    if (!m_folder->isValid())
        return cannotKeep(m_folder->errorString());
    QFile file(m_folder->filePath(name));
    // Pieces go straight to the file: a copy on disk is what a stop may have to remove.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return cannotKeep(file.errorString());
    QByteArray buffer(kInputPieceSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = ReadPiece(*in, buffer, console.stop);
        if (got == kReadStopped)
            return Result::Stopped;
        if (got < 0)
            return Fail(
                QStringLiteral("Não foi possível ler a entrada padrão: %1").arg(in->errorString()));
        if (got == 0)
            break;
        total += got;
        if (total > maxSize)
            return Result::OverLimit;
        if (file.write(buffer.constData(), got) != got)
            return cannotKeep(file.errorString());
    }
    if (!file.flush())
        return cannotKeep(file.errorString());
    file.close();
    // Most often a producer that failed before its first byte: nothing worth printing.
    if (total == 0)
        return Fail(QStringLiteral("A entrada padrão está vazia e não foi enviada."));
    m_path = file.fileName();
    return Result::Kept;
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
    // Whether a stop cut a send short (it has no failure line of its own).
    bool stopped() const { return m_stopped; }
    // No progress or success lines; failures and warnings still go to standard error.
    bool quiet = false;

    // The agent would look for a printer it may not have, under a name nobody typed.
    void WarnIfPrinterChanges(const QString& printer);
    void SendFile(const TAgentAddress& agent, const QString& path, const QString& printer);
    void SendStandardInput(const TAgentAddress& agent, const TInputSpool& spool,
                           const QString& printer);
    void SendTextOrTest(const TAgentAddress& agent, const std::optional<QString>& text);

private:
    // shown: the file as failure lines name it, quoted path or a phrase.
    void Deliver(const TAgentAddress& agent, const QString& path, const QString& shown,
                 const QString& printer);
    // Once a run, with the first name that changes: every such name changes the same way.
    void WarnIfNameChanges(const QString& name);
    // One line on standard error for a failed send of what (a file, the text).
    void FailedToSend(const QString& what, const TAgentAddress& agent,
                      const TDeliveryOutcome& failure);
    void ShowProgress(const QString& name, qint64 sent, qint64 total);
    void ClearProgress();

    const TSendConsole& m_console;
    TTransportLimits m_limits;
    bool m_failed = false;
    bool m_stopped = false;
    bool m_nameWarned = false;
    bool m_progressShown = false;
    QElapsedTimer m_sinceProgress;
};

// The client opens files by the UTF-8 form of their name: a name with stray bytes (a Latin-1
// name from a Windows share) is there but out of its reach.
bool NameOutOfClientsReach(const QString& path) {
    return NativeKindOf(path) == TNativeKind::Regular && HoldsStrayBytes(path);
}

void TSender::SendFile(const TAgentAddress& agent, const QString& path, const QString& printer) {
    const QString shown = OneLine(QDir::toNativeSeparators(path));
    const QString name = FileNamePart(QDir::toNativeSeparators(path), NativePathStyle());
    if (!WireFormat::FitsOnOneLine(name)) {
        Fail(QStringLiteral("O nome do arquivo \"%1\" tem quebra de linha e não pode ser enviado.")
                 .arg(shown));
        return;
    }
    switch (NativeKindOf(path)) {
    case TNativeKind::Missing:
        Fail(QStringLiteral("Arquivo \"%1\" não encontrado.").arg(shown));
        return;
    case TNativeKind::Folder:
    case TNativeKind::Other:
        Fail(QStringLiteral("\"%1\" não é um arquivo comum e não foi enviado.").arg(shown));
        return;
    case TNativeKind::Regular:
        break;
    }
    Deliver(agent, path, QStringLiteral("\"%1\"").arg(shown), printer);
}

void TSender::WarnIfPrinterChanges(const QString& printer) {
    if (!WireFormat::LosesCharacters(printer))
        return;
    m_console.err(QStringLiteral("%1: Aviso: a impressora \"%2\" chegará ao agente como \"%3\" (o "
                                 "protocolo só leva caracteres ASCII)\n")
                      .arg(kProgram, printer, WireFormat::AsSent(printer)));
}

void TSender::WarnIfNameChanges(const QString& name) {
    if (m_nameWarned || !WireFormat::LosesCharacters(name))
        return;
    m_nameWarned = true;
    m_console.err(QStringLiteral("%1: Aviso: nomes de arquivo com acentos chegam ao agente com "
                                 "\"?\" no lugar das letras acentuadas (por exemplo \"%2\" chega "
                                 "como \"%3\")\n")
                      .arg(kProgram, OneLine(name), WireFormat::AsSent(OneLine(name))));
}

void TSender::SendStandardInput(const TAgentAddress& agent, const TInputSpool& spool,
                                const QString& printer) {
    if (spool.path().isEmpty())
        Fail(spool.failure());
    else
        Deliver(agent, spool.path(), QStringLiteral("a entrada padrão"), printer);
}

void TSender::Deliver(const TAgentAddress& agent, const QString& path, const QString& shown,
                      const QString& printer) {
    const QString name = FileNamePart(QDir::toNativeSeparators(path), NativePathStyle());
    WarnIfNameChanges(name);
    TZorvoClient client;
    client.limits = m_limits;
    client.stopToken = m_console.stop.token;
    if (m_console.errIsTerminal && !quiet)
        client.progress = [&](qint64 sent, qint64 total) { ShowProgress(name, sent, total); };
    const TDeliveryOutcome outcome = client.Deliver(agent, path, printer);
    ClearProgress();
    if (!outcome.delivered() && StopStatus(m_console.stop) != 0) {
        m_stopped = true;
        return;
    }
    switch (outcome.kind) {
    case TDeliveryOutcome::Kind::Delivered:
        return;
    case TDeliveryOutcome::Kind::FileGone:
        if (NameOutOfClientsReach(path))
            Fail(QStringLiteral("O nome do arquivo %1 não é UTF-8 válido e não pôde ser aberto.")
                     .arg(shown));
        else // gone since it was looked at
            Fail(QStringLiteral("Arquivo %1 não encontrado.").arg(shown));
        return;
    default:
        FailedToSend(shown, agent, outcome);
        return;
    }
}

void TSender::FailedToSend(const QString& what, const TAgentAddress& agent,
                           const TDeliveryOutcome& failure) {
    Fail(QStringLiteral("Houve um erro ao tentar enviar %1 para %2. Erro: %3")
             .arg(what, agent.RemoteHost(), OneLine(OnOneLine(failure.message))) +
         Because(agent, failure));
}

void TSender::SendTextOrTest(const TAgentAddress& agent, const std::optional<QString>& text) {
    TZorvoClient client;
    client.limits = m_limits;
    client.stopToken = m_console.stop.token;
    const TDeliveryOutcome outcome = text ? client.SendText(agent, *text) : client.SendTest(agent);
    if (!outcome.delivered() && StopStatus(m_console.stop) != 0)
        m_stopped = true;
    else if (!outcome.delivered())
        FailedToSend(text ? QStringLiteral("o texto") : QStringLiteral("a mensagem de teste"),
                     agent, outcome);
    else if (!text && !quiet)
        m_console.out(QStringLiteral("Teste de conexão realizado com sucesso.\n"));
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

// The agent to send to, or the reason there is none.
struct TTarget {
    TAgentAddress agent;
    QString error;
    int exitCode = Delivered;
};

// HOST:PORTA (or [IPv6]:PORTA) with an agent that can be tried, or the reason there is none;
// source names where the text came from (--to or the environment variable).
std::optional<QString> CheckTo(const TAgentAddress& address, const QString& to,
                               const QString& source) {
    using Fault = TAgentAddress::Fault;
    switch (address.fault()) {
    case Fault::None:
        return std::nullopt;
    case Fault::NoHost:
    case Fault::NoPort:
        return QStringLiteral("%1 espera HOST:PORTA, por exemplo 127.0.0.1:9100: \"%2\"")
            .arg(source, OneLine(to));
    case Fault::BadPort:
        return QStringLiteral("%1: a porta vai de 1 a 65535: \"%2\"").arg(source, OneLine(to));
    case Fault::Ipv6Host:
    case Fault::BadHost:
        break;
    }
    return QStringLiteral("%1: %2").arg(source, OneLine(address.Problem()));
}

TTarget TargetFromSettings(const QString& configFile) {
    const QString shown = QDir::toNativeSeparators(configFile);
    const QFileInfo info(configFile);
    if (!info.exists() && !info.isSymLink())
        return {
            {},
            QStringLiteral("sem --to, e o arquivo de configurações \"%1\" não existe").arg(shown),
            BadUsage};
    try {
        const TConfigJson config(configFile);
        if (!config.IsOK())
            return {{}, QStringLiteral("Erro ao ler configurações: %1").arg(config.error), Failed};
        if (config.server.host.isEmpty())
            return {{},
                    QStringLiteral("sem --to, e o arquivo de configurações \"%1\" não indica o "
                                   "servidor")
                        .arg(shown),
                    BadUsage};
        const TAgentAddress address(config.server.host, QString::number(config.server.port));
        if (!address.Problem().isEmpty())
            return {{},
                    QStringLiteral("sem --to, e o agente do arquivo de configurações \"%1\" não "
                                   "pode ser usado: %2")
                        .arg(shown, OneLine(address.Problem())),
                    BadUsage};
        return {address, QString(), Delivered};
    } catch (const std::exception& e) {
        return {{},
                QStringLiteral("Erro ao ler configurações: %1")
                    .arg(OneLine(OnOneLine(ErrorMessage(e)))),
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

// The --timeout value as a connection limit: seconds, fractions allowed (with "." or ","), more
// than 0 and at most a day.
std::optional<std::chrono::milliseconds> TimeoutFromText(const QString& text) {
    bool ok = false;
    const double seconds = QLocale::c().toDouble(QString(text).replace(u',', u'.'), &ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
        return std::nullopt;
    return std::chrono::milliseconds(qMax<qint64>(1, qint64(std::ceil(seconds * 1000))));
}

// The --max-input value: bytes, or a number with K, M or G after it (KiB, MiB, GiB; any case);
// more than 0.
std::optional<qint64> SizeFromText(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([0-9]+)([KMG]?)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 number = match.captured(1).toLongLong(&ok);
    const QString unit = match.captured(2).toUpper();
    const int shift = unit == u"K" ? 10 : unit == u"M" ? 20 : unit == u"G" ? 30 : 0;
    if (!ok || number <= 0 || number > (std::numeric_limits<qint64>::max() >> shift))
        return std::nullopt;
    return number << shift;
}

// A name for the standard-input file: one file name, as it goes on the wire.
bool IsFileName(const QString& name) {
    return IsOneName(name, NativePathStyle());
}

// The text of "--text -": standard input whole, without one final LF or CR LF.
struct TInputText {
    QString text;
    QString error;
    int exitCode = Delivered;
    bool stopped = false;
};

TInputText TextFromInput(QIODevice* in, const TSendStop& stop) {
    if (in == nullptr || !in->isOpen())
        return {QString(),
                QStringLiteral("Não foi possível ler a entrada padrão: ela não está aberta."),
                Failed};
    QByteArray bytes;
    QByteArray buffer(kInputPieceSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = ReadPiece(*in, buffer, stop);
        if (got == kReadStopped)
            return {QString(), QString(), Delivered, true};
        if (got < 0)
            return {
                QString(),
                QStringLiteral("Não foi possível ler a entrada padrão: %1").arg(in->errorString()),
                Failed};
        if (got == 0)
            break;
        bytes.append(buffer.constData(), got);
        if (bytes.size() > kMaxInputText)
            return {
                QString(),
                QStringLiteral("o texto da entrada padrão passa de %1 bytes").arg(kMaxInputText),
                BadUsage};
    }
    if (bytes.isEmpty())
        return {QString(), QStringLiteral("A entrada padrão está vazia e não foi enviada."),
                Failed};
    if (bytes.endsWith("\r\n"))
        bytes.chop(2);
    else if (bytes.endsWith('\n'))
        bytes.chop(1);
    const QString text = QString::fromUtf8(bytes);
    // One message is one line: sending each line apart would print several slips.
    if (!WireFormat::FitsOnOneLine(text))
        return {QString(),
                QStringLiteral("o texto da entrada padrão tem quebra de linha e não cabe numa "
                               "mensagem"),
                BadUsage};
    return {text, QString(), Delivered};
}

// What to send and how, as the command line asks it.
struct TSendRequest {
    QStringList files;
    bool text = false;
    bool test = false;
    // "--text -": the text comes from standard input.
    bool textFromInput = false;
    QString textValue;
    QString printer;
    QString inputName;
    qint64 maxInput = kDefaultMaxInput;
    TTransportLimits limits;
    bool quiet = false;
    // Set when the options do not go together: the request is not to be run.
    QString usageError;
};

TSendRequest BadRequest(const QString& error) {
    TSendRequest request;
    request.usageError = error;
    return request;
}

// The options checked in turn, the first fault named.
TSendRequest ReadRequest(const QCommandLineParser& parser, const TOptions& options,
                         const TTransportLimits& limits) {
    for (const QCommandLineOption& option : options.all())
        if (parser.values(option).size() > 1)
            return BadRequest(
                QStringLiteral("--%1 foi dada mais de uma vez").arg(option.names().last()));
    TSendRequest r;
    r.files = parser.positionalArguments();
    r.text = parser.isSet(options.text);
    r.test = parser.isSet(options.test);
    if (int(r.text) + int(r.test) + int(!r.files.isEmpty()) != 1)
        return BadRequest(r.files.isEmpty() && !r.text && !r.test
                              ? QStringLiteral("nada a enviar: dê arquivos, --text ou --test")
                              : QStringLiteral("dê arquivos, --text ou --test, só um deles"));
    if (parser.isSet(options.printer) && r.files.isEmpty())
        return BadRequest(QStringLiteral("--printer vale só para arquivos"));
    r.printer = parser.value(options.printer);
    if (!WireFormat::FitsOnOneLine(r.printer))
        return BadRequest(QStringLiteral("o nome da impressora tem quebra de linha"));
    r.textValue = parser.value(options.text);
    r.textFromInput = r.text && r.textValue == kStandardInput;
    if (r.text && !WireFormat::FitsOnOneLine(r.textValue))
        return BadRequest(QStringLiteral("o texto tem quebra de linha e não cabe numa mensagem"));
    const bool input = r.files.contains(kStandardInput);
    if (r.files.count(kStandardInput) > 1)
        return BadRequest(QStringLiteral("- (a entrada padrão) foi dado mais de uma vez"));
    if (parser.isSet(options.name) && !input)
        return BadRequest(QStringLiteral("--name vale só para o arquivo - (a entrada padrão)"));
    r.inputName = parser.isSet(options.name) ? parser.value(options.name)
                                             : QString::fromLatin1(kStandardInputName);
    if (!WireFormat::FitsOnOneLine(r.inputName))
        return BadRequest(QStringLiteral("o nome dado em --name tem quebra de linha"));
    if (!IsFileName(r.inputName))
        return BadRequest(
            QStringLiteral("--name espera um nome de arquivo, sem pasta: \"%1\"").arg(r.inputName));
    if (parser.isSet(options.maxInput) && !input)
        return BadRequest(
            QStringLiteral("--max-input vale só para o arquivo - (a entrada padrão)"));
    if (parser.isSet(options.maxInput)) {
        const auto size = SizeFromText(parser.value(options.maxInput));
        if (!size)
            return BadRequest(QStringLiteral("--max-input espera um tamanho maior que 0, em bytes "
                                             "ou com K, M ou G (como 100M): \"%1\"")
                                  .arg(OneLine(parser.value(options.maxInput))));
        r.maxInput = *size;
    }
    r.limits = limits;
    if (parser.isSet(options.timeout)) {
        const auto timeout = TimeoutFromText(parser.value(options.timeout));
        if (!timeout)
            return BadRequest(QStringLiteral("--timeout espera segundos, um número maior que 0 e "
                                             "até 86400: \"%1\"")
                                  .arg(OneLine(parser.value(options.timeout))));
        r.limits.connect = *timeout;
    }
    r.quiet = parser.isSet(options.quiet);
    return r;
}

// --to, then --config, then the environment, then the settings file: what is typed for this one
// run beats what the surroundings set for every run.
TTarget ChooseTarget(const QCommandLineParser& parser, const TOptions& options,
                     const QString& settingsFile) {
    const QString fromEnvironment = qEnvironmentVariable(kAgentVariable);
    if (parser.isSet(options.to) || (!parser.isSet(options.config) && !fromEnvironment.isEmpty())) {
        const bool typed = parser.isSet(options.to);
        const QString to = typed ? parser.value(options.to) : fromEnvironment;
        const TAgentAddress address = TAgentAddress::FromText(to);
        const QString source = typed ? QStringLiteral("--to") : QString::fromLatin1(kAgentVariable);
        if (const auto error = CheckTo(address, to, source))
            return {{}, *error, BadUsage};
        return {address, QString(), Delivered};
    }
    return TargetFromSettings(parser.isSet(options.config) ? parser.value(options.config)
                                                           : settingsFile);
}

// How a run ends early: bad usage with the short usage after it, a stop, another failure.
struct TRunEnd {
    const TSendConsole& console;

    int Usage(const QString& error) const {
        console.err(QStringLiteral("%1: %2\n").arg(kProgram, error) + ShortUsage() +
                    QStringLiteral("Mais informações: %1 --help\n").arg(kProgram));
        return BadUsage;
    }
    // No failure line for each send that was cut: a stop is the caller's own doing.
    int Stopped() const {
        console.err(QStringLiteral("%1: Interrompido; nada mais foi enviado.\n").arg(kProgram));
        return StopStatus(console.stop);
    }
    int Failure(const QString& error, int exitCode) const {
        if (exitCode == BadUsage)
            return Usage(error);
        console.err(QStringLiteral("%1: %2\n").arg(kProgram, error));
        return exitCode;
    }
};

// The files in the order given; standard input is read whole before anything goes, so that one
// over its limit is bad usage with nothing sent. An exit code when the run ends before its end.
std::optional<int> SendFiles(TSender& sender, const TSendRequest& request,
                             const TAgentAddress& agent, const TRunEnd& end) {
    sender.WarnIfPrinterChanges(request.printer);
    TInputSpool spool;
    if (request.files.contains(kStandardInput)) {
        switch (spool.Read(end.console, request.inputName, request.maxInput)) {
        case TInputSpool::Result::OverLimit:
            return end.Usage(QStringLiteral("a entrada padrão passa do limite de %1 e não foi "
                                            "enviada; para mais, use --max-input TAMANHO")
                                 .arg(SizeShown(request.maxInput)));
        case TInputSpool::Result::Stopped:
            return end.Stopped();
        case TInputSpool::Result::Kept:
        case TInputSpool::Result::Failed:
            break;
        }
    }
    for (const QString& file : request.files) {
        if (StopStatus(end.console.stop) != 0)
            return end.Stopped();
        if (file == kStandardInput)
            sender.SendStandardInput(agent, spool, request.printer);
        else
            sender.SendFile(agent, file, request.printer);
    }
    return std::nullopt;
}

// Sends what the request asks, and the exit code of the whole run.
int Send(const TSendRequest& request, const TAgentAddress& agent, const TRunEnd& end) {
    TSender sender(end.console, request.limits);
    sender.quiet = request.quiet;
    if (request.textFromInput) {
        const TInputText input = TextFromInput(end.console.in, end.console.stop);
        if (input.stopped)
            return end.Stopped();
        if (input.exitCode != Delivered)
            return end.Failure(input.error, input.exitCode);
        sender.SendTextOrTest(agent, input.text);
    } else if (request.text) {
        sender.SendTextOrTest(agent, request.textValue);
    } else if (request.test) {
        sender.SendTextOrTest(agent, std::nullopt);
    } else if (const auto early = SendFiles(sender, request, agent, end)) {
        return *early;
    }
    if (sender.stopped())
        return end.Stopped();
    return sender.failed() ? Failed : Delivered;
}

} // namespace

int RunZorvoSend(const QStringList& arguments, const QString& appFileName,
                 const TSendConsole& console, const TTransportLimits& limits) {
    const TOptions options;
    const TRunEnd end{console};
    QCommandLineParser parser;
    parser.addOptions(options.all());
    if (!parser.parse(arguments))
        return end.Usage(CommandLineErrorText(parser, arguments));
    const QString settingsFile = FileLocations(WindowProgramBeside(appFileName)).configFileName;
    if (parser.isSet(options.help)) {
        console.out(HelpText(options, settingsFile));
        return Delivered;
    }
    if (parser.isSet(options.version)) {
        console.out(QStringLiteral("%1 %2\n").arg(kProgram, QStringLiteral(ZORVO_VERSION)));
        return Delivered;
    }
    const TSendRequest request = ReadRequest(parser, options, limits);
    if (!request.usageError.isEmpty())
        return end.Usage(request.usageError);
    const TTarget target = ChooseTarget(parser, options, settingsFile);
    if (target.exitCode != Delivered)
        return end.Failure(target.error, target.exitCode);
    return Send(request, target.agent, end);
}
