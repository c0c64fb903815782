/*
 * Turns the argument list into a TProgramCommand, picks the settings and log files that go with
 * it, and produces the answers that need no window. ParseProgramCommand comes first and needs no
 * application object; its result goes to ProgramFileLocations and, for help, version, status and
 * bad usage, to RunProgramAnswer, which writes the text and returns the exit code. The parser, the
 * checks and the help's option list share one set of option functions, but the messages spell
 * option names out by hand, so a renamed option has to be changed there too.
 */
#include "app/UCommandLine.h"

#include "app/UStatus.h"
#include "platform/UCommandLineText.h"
#include "platform/UConsole.h"
#include "platform/UService.h"
#include "platform/UTranslations.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

namespace {

const QString kProgram = QStringLiteral("ZorvoClient");

// Each call builds a new object. That works because QCommandLineParser looks an option up by its
// names, so isSet(HelpOption()) finds what addOptions registered from another copy.
QCommandLineOption HelpOption() {
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("Mostra esta ajuda e termina."));
}

QCommandLineOption VersionOption() {
    return QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                              QStringLiteral("Mostra a versão e termina."));
}

// The help's option lines stay within 80 columns: descriptions are short.
QCommandLineOption HeadlessOption() {
    return QCommandLineOption(QStringLiteral("headless"),
                              QStringLiteral("Monitora a pasta sem janela; log na saída e no "
                                             "arquivo."));
}

QCommandLineOption ConfigOption() {
    // The last argument, the value's name, is what makes the option take a value; the options
    // without one are plain flags. A --config with nothing after it therefore fails in parse().
    return QCommandLineOption({QStringLiteral("c"), QStringLiteral("config")},
                              QStringLiteral("Usa este arquivo de configurações; o log fica "
                                             "ao lado."),
                              QStringLiteral("ARQUIVO"));
}

QCommandLineOption StatusOption() {
    return QCommandLineOption(QStringLiteral("status"),
                              QStringLiteral("Diz se está em execução e se o agente responde."));
}

QCommandLineOption JsonOption() {
    return QCommandLineOption(QStringLiteral("json"),
                              QStringLiteral("Com --status: um objeto JSON, com a fila."));
}

QCommandLineOption ServiceOption() {
    return QCommandLineOption(QStringLiteral("service"),
                              QStringLiteral("Roda como serviço; com --status, o do serviço."));
}

QCommandLineOption InstallServiceOption() {
    return QCommandLineOption(QStringLiteral("install-service"),
                              QStringLiteral("Instala e inicia o serviço (administrador)."));
}

QCommandLineOption UninstallServiceOption() {
    return QCommandLineOption(QStringLiteral("uninstall-service"),
                              QStringLiteral("Para e remove o serviço (administrador)."));
}

// What the help lists, in order.
QList<QCommandLineOption> ProgramOptions() {
    // The parser registers this same list, so an option left out here is refused on the command
    // line as well as absent from the help.
    return {HeadlessOption(), StatusOption(),         JsonOption(),
            ServiceOption(),  InstallServiceOption(), UninstallServiceOption(),
            ConfigOption(),   HelpOption(),           VersionOption()};
}

// The runs that exclude each other; --status goes with --service.
int RunModesGiven(const QCommandLineParser& parser) {
    // More than 1 is a conflict: --service --headless counts 2. --service --status counts 1, for
    // --status alone, and no mode option at all counts 0, which leaves the window.
    int given = 0;
    for (const QCommandLineOption& option :
         {HeadlessOption(), StatusOption(), InstallServiceOption(), UninstallServiceOption()})
        given += parser.isSet(option) ? 1 : 0;
    if (parser.isSet(ServiceOption()) && !parser.isSet(StatusOption()))
        ++given;
    return given;
}

// The options that QGuiApplication and QApplication take from the command line themselves.
QList<QCommandLineOption> QtWindowOptions() {
    // They have to be declared although nothing here reads them: parse() fails on an unknown
    // option, so -style fusion would end as bad usage.
    QList<QCommandLineOption> options;
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
                             "stylesheet", "session", "display", "geometry", "qmljsdebugger"}) {
        // The value name makes the parser take the next word too. Without it, fusion in -style
        // fusion would be a positional argument and be refused as unexpected.
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        options << option;
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        options << option;
    }
    return options;
}

} // namespace

// The branches are tried in order and the first match decides, so help and version win over the
// later checks: --help extra gives Help, while --help with an unknown option already fails in
// parse() and gives BadUsage. If no branch matches, the mode stays Window.
TProgramCommand ParseProgramCommand(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's window options are single-dash words (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(ProgramOptions());
    parser.addOptions(QtWindowOptions());

    TProgramCommand command;
    // Unlike process(), parse() neither writes a message nor ends the program, so the error can be
    // returned as data.
    if (!parser.parse(arguments)) {
        command.mode = ProgramMode::BadUsage;
        command.error = CommandLineErrorText(parser, arguments);
    } else if (parser.isSet(HelpOption())) {
        command.mode = ProgramMode::Help;
    } else if (parser.isSet(VersionOption())) {
        command.mode = ProgramMode::Version;
    } else if (!parser.positionalArguments().isEmpty()) {
        command.mode = ProgramMode::BadUsage;
        command.error =
            QStringLiteral("argumento inesperado: %1").arg(parser.positionalArguments().first());
    } else if (parser.values(ConfigOption()).size() > 1) {
        // value() gives the last of several, so without this check the earlier path would be
        // dropped silently.
        command.mode = ProgramMode::BadUsage;
        command.error = QStringLiteral("--config foi dada mais de uma vez");
    } else if (parser.isSet(ConfigOption()) && parser.value(ConfigOption()).isEmpty()) {
        // Reached by --config= with nothing after the sign. It must stop here, because
        // ProgramFileLocations takes an empty configFile to mean that no file was named.
        command.mode = ProgramMode::BadUsage;
        command.error = QStringLiteral("--config espera o caminho de um arquivo");
    } else if (parser.isSet(HeadlessOption()) && parser.isSet(StatusOption())) {
        // RunModesGiven would refuse this pair too; testing it first gives the shorter message.
        command.mode = ProgramMode::BadUsage;
        command.error = QStringLiteral("dê --headless ou --status, só um deles");
    } else if (RunModesGiven(parser) > 1) {
        command.mode = ProgramMode::BadUsage;
        command.error = QStringLiteral("dê só um de --headless, --status, --service, "
                                       "--install-service e --uninstall-service");
    } else if (parser.isSet(JsonOption()) && !parser.isSet(StatusOption())) {
        command.mode = ProgramMode::BadUsage;
        command.error = QStringLiteral("--json só vale com --status");
    } else if (parser.isSet(UninstallServiceOption()) && parser.isSet(ConfigOption())) {
        // UninstallService takes no files, so the path would have no effect.
        command.mode = ProgramMode::BadUsage;
        command.error = QStringLiteral("--config não vale com --uninstall-service");
    } else if (parser.isSet(HeadlessOption())) {
        command.mode = ProgramMode::Headless;
    } else if (parser.isSet(StatusOption())) {
        // Tested before --service, because --status --service is a status request; the service
        // flag set below then leads it to the service's files.
        command.mode = ProgramMode::Status;
    } else if (parser.isSet(ServiceOption())) {
        command.mode = ProgramMode::Service;
    } else if (parser.isSet(InstallServiceOption())) {
        command.mode = ProgramMode::InstallService;
    } else if (parser.isSet(UninstallServiceOption())) {
        command.mode = ProgramMode::UninstallService;
    }
    // Help and Version arrive without the checks above, and they keep the path, so --help --config
    // x.json names the files that go with x.json. On BadUsage these fields keep their defaults.
    if (command.mode != ProgramMode::BadUsage) {
        command.configFile = parser.value(ConfigOption());
        command.json = parser.isSet(JsonOption());
        command.service = parser.isSet(ServiceOption()) ||
                          command.mode == ProgramMode::InstallService ||
                          command.mode == ProgramMode::UninstallService;
    }
    return command;
}

TFileLocations ProgramFileLocations(const TProgramCommand& command, const QString& appFileName) {
    if (!command.configFile.isEmpty())
        return NamedFileLocations(command.configFile);
    return command.service ? SystemServiceFileLocations() : FileLocations(appFileName);
}

TFileLocations SystemServiceFileLocations() {
    const TFileLocations files = ServiceFileLocations(
        ServiceFolders(NativePathStyle(),
                       [](const char* variable) {
                           // The administrator's command line and the service agree on it.
                           const QString programData = SystemProgramDataFolder();
                           // ProgramData alone is answered with the system's folder. If that is
                           // empty, and for other variables, the environment decides.
                           if (qstrcmp(variable, "ProgramData") == 0 && !programData.isEmpty())
                               return programData;
                           return qEnvironmentVariable(variable);
                       }),
        NativePathStyle());
    // Qt's own spelling, as the other rules give it.
    return {QDir::fromNativeSeparators(files.configFileName),
            QDir::fromNativeSeparators(files.logFileName), files.besideExecutable, files.named};
}

QString ProgramHelpText(const TFileLocations& files) {
    // One arg() call with four values replaces the markers in a single pass, so a folder whose
    // name contains %1 is shown as it is. Chained calls would take that text for a marker.
    return QStringLiteral(
               "Uso: %1 [opções]\n"
               "\n"
               "Zorvo Client envia arquivos e textos ao agente de impressão: à mão, pela\n"
               "janela, e a partir de uma pasta monitorada, em que a subpasta de cada\n"
               "arquivo dá o nome da impressora.\n"
               "\n"
               "Opções:\n"
               "%2"
               "\n"
               "Arquivos em uso:\n"
               "  configurações  %3\n"
               "  log            %4\n"
               "                 (escrito pela janela e por --headless)\n"
               "\n"
               "Saída de --status: 0 em execução e o agente responde; 1 em execução e o\n"
               "agente não responde (ou o seu endereço não pode ser usado); 3 não está em\n"
               "execução; 4 em execução, mas as configurações não puderam ser lidas.\n"
               "Um programa em execução diz também a sua fila, por impressora.\n"
               "\n"
               "Para enviar de scripts: zorvo-send --help\n")
        .arg(kProgram, OptionsHelpText(ProgramOptions()),
             QDir::toNativeSeparators(files.configFileName),
             QDir::toNativeSeparators(files.logFileName));
}

QString ProgramVersionText() {
    return QStringLiteral("%1 %2\n").arg(kProgram, QStringLiteral(ZORVO_VERSION));
}

QString ProgramUsageErrorText(const QString& error) {
    // The error may quote the user's own words, such as a stray argument %1; the single arg() call
    // leaves them untouched while it fills in the three %1 of the template.
    return QStringLiteral("%1: %2\n"
                          "Uso: %1 [--headless | --status] [--config ARQUIVO]\n"
                          "Mais informações: %1 --help\n")
        .arg(kProgram, error);
}

int RunProgramAnswer(const TProgramCommand& command, int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    switch (command.mode) {
    case ProgramMode::Help:
        WriteStandardOutput(ProgramHelpText(
            ProgramFileLocations(command, QCoreApplication::applicationFilePath())));
        return 0;
    case ProgramMode::Version:
        WriteStandardOutput(ProgramVersionText());
        return 0;
    case ProgramMode::Status: {
        const TProgramStatus status = ProgramStatus(
            ProgramFileLocations(command, QCoreApplication::applicationFilePath()).configFileName,
            kStatusProbeLimit, command.json ? StatusFormat::Json : StatusFormat::Text);
        WriteStandardOutput(status.text);
        return status.exitCode;
    }
    // Meant for BadUsage. The caller keeps the window, headless and service modes away from here:
    // they would end with code 2 and an empty error.
    default: {
        // Parsed again with Qt's translation in place, so that Qt's own texts speak Portuguese.
        InstallQtTranslations(application);
        const TProgramCommand again = ParseProgramCommand(ProcessArguments(argc, argv));
        WriteStandardError(ProgramUsageErrorText(again.error));
        return 2;
    }
    }
}
