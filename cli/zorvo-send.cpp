#include "cli/USendCommand.h"
#include "platform/UConsole.h"
#include "platform/UTranslations.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char* argv[]) {
#ifdef SIGPIPE
    // An agent that closes early must give a failure line, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication application(argc, argv);
    // Qt's own command-line messages in the program's language; English when it is missing.
    InstallQtTranslations(application);
    const TSendConsole console{WriteStandardOutput, WriteStandardError, StandardErrorIsTerminal()};
    return RunZorvoSend(ProcessArguments(argc, argv), QCoreApplication::applicationFilePath(),
                        console);
}
