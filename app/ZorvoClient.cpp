#include "app/UCommandLine.h"
#include "app/UGlobal.h"
#include "app/UHeadless.h"
#include "app/UStartup.h"
#include "app/UStartupDialogs.h"
#include "platform/UConsole.h"
#include "platform/UMemory.h"
#include "platform/UTranslations.h"

#include <QApplication>

namespace {

int RunWindowProgram(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvo Client"));
    if (!InstallQtTranslations(app))
        qWarning("Traduções do Qt não encontradas em %s (pacote qt6-translations-l10n): as caixas "
                 "de diálogo padrão ficam em inglês.",
                 qUtf8Printable(QtTranslationsFolder()));
    TWidgetStartupUi ui;
    return RunStartup(TGlobal::RunningExecutablePath(), ui);
}

} // namespace

int main(int argc, char* argv[]) {
    ReturnLargeBlocksToTheSystem();
    IgnoreBrokenPipeSignal();
    // Chosen before any application object exists: only the window needs a display.
    const TProgramCommand command = ParseProgramCommand(ProcessArguments(argc, argv));
    switch (command.mode) {
    case ProgramMode::Window:
        return RunWindowProgram(argc, argv);
    case ProgramMode::Headless:
        return RunHeadless(argc, argv);
    case ProgramMode::Help:
    case ProgramMode::Version:
    case ProgramMode::BadUsage:
        return RunProgramAnswer(command.mode, argc, argv);
    }
    return 2;
}
