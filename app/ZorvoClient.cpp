#include "app/UCommandLine.h"
#include "app/UGlobal.h"
#include "app/UHeadless.h"
#include "app/UServiceCommands.h"
#include "app/UStartup.h"
#include "app/UStartupDialogs.h"
#include "platform/UConsole.h"
#include "platform/UMemory.h"
#include "platform/UStopRequest.h"
#include "platform/UTranslations.h"

#include <QApplication>

namespace {

int RunWindowProgram(int argc, char* argv[], const TProgramCommand& command) {
    // Before anything slow: a stop during start-up ends the run in order too.
    const TStopRequest stop;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvo Client"));
    // Qt's own texts in the window speak the program's language whatever the system's: the file
    // picker's types and dates among them. The log keeps the system's regional format.
    QLocale::setDefault(ProgramLanguage());
    if (!InstallQtTranslations(app))
        qWarning("Traduções do Qt não encontradas em %s (pacote qt6-translations-l10n): as caixas "
                 "de diálogo padrão ficam em inglês.",
                 qUtf8Printable(QtTranslationsFolder()));
    TWidgetStartupUi ui(&stop);
    const QString program = TGlobal::RunningExecutablePath();
    return RunStartup(program, ProgramFileLocations(command, program), ui);
}

} // namespace

int main(int argc, char* argv[]) {
    ReturnLargeBlocksToTheSystem();
    IgnoreBrokenPipeSignal();
    // Chosen before any application object exists: only the window needs a display.
    const TProgramCommand command = ParseProgramCommand(ProcessArguments(argc, argv));
    switch (command.mode) {
    case ProgramMode::Window:
        return RunWindowProgram(argc, argv, command);
    case ProgramMode::Headless:
        return RunHeadless(argc, argv, command.configFile);
    case ProgramMode::Service:
        // Before any application object: the files need none.
        return RunService(argc, argv, ProgramFileLocations(command, QString()));
    case ProgramMode::InstallService:
    case ProgramMode::UninstallService:
        return RunServiceCommand(command, argc, argv);
    case ProgramMode::Status:
    case ProgramMode::Help:
    case ProgramMode::Version:
    case ProgramMode::BadUsage:
        return RunProgramAnswer(command, argc, argv);
    }
    return 2;
}
