#include "app/UCommandLine.h"

#include "platform/UCommandLineText.h"
#include "platform/UConsole.h"
#include "platform/UTranslations.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

namespace {

const QString kProgram = QStringLiteral("ZorvoClient");

QCommandLineOption HelpOption() {
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("Mostra esta ajuda e termina."));
}

QCommandLineOption VersionOption() {
    return QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                              QStringLiteral("Mostra a versão e termina."));
}

QCommandLineOption HeadlessOption() {
    return QCommandLineOption(QStringLiteral("headless"),
                              QStringLiteral("Monitora a pasta sem janela; log na saída padrão e "
                                             "no arquivo."));
}

// What the help lists, in order.
QList<QCommandLineOption> ProgramOptions() {
    return {HeadlessOption(), HelpOption(), VersionOption()};
}

// The options that QGuiApplication and QApplication take from the command line themselves.
QList<QCommandLineOption> QtWindowOptions() {
    QList<QCommandLineOption> options;
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
                             "stylesheet", "session", "display", "geometry", "qmljsdebugger"}) {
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

TProgramCommand ParseProgramCommand(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's window options are single-dash words (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(ProgramOptions());
    parser.addOptions(QtWindowOptions());

    TProgramCommand command;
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
    } else if (parser.isSet(HeadlessOption())) {
        command.mode = ProgramMode::Headless;
    }
    return command;
}

QString ProgramHelpText(const TFileLocations& files) {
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
    return QStringLiteral("%1: %2\n"
                          "Uso: %1 [--headless] [--help] [--version]\n")
        .arg(kProgram, error);
}

int RunProgramAnswer(ProgramMode mode, int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    switch (mode) {
    case ProgramMode::Help:
        WriteStandardOutput(
            ProgramHelpText(FileLocations(QCoreApplication::applicationFilePath())));
        return 0;
    case ProgramMode::Version:
        WriteStandardOutput(ProgramVersionText());
        return 0;
    default: {
        // Parsed again with Qt's translation in place, so that Qt's own texts speak Portuguese.
        InstallQtTranslations(application);
        const TProgramCommand command = ParseProgramCommand(ProcessArguments(argc, argv));
        WriteStandardError(ProgramUsageErrorText(command.error));
        return 2;
    }
    }
}
