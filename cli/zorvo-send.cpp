#include "cli/USendCommand.h"
#include "platform/UConsole.h"
#include "platform/UTranslations.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

int main(int argc, char* argv[]) {
    // Looked at before anything opens a descriptor.
    const bool inputOpen = StandardInputIsOpen();
#ifdef SIGPIPE
    // An agent that closes early must give a failure line, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication application(argc, argv);
    // Qt's own command-line messages in the program's language; English when it is missing.
    InstallQtTranslations(application);
    // The bytes of "-" go out as they came.
    SetStandardInputBinary();
    // Opened on the descriptor and read unbuffered, only when "-" or "--text -" asks for it; a
    // closed standard input stays unopened and says so then.
    QFile standardInput;
    if (inputOpen)
        standardInput.open(fileno(stdin), QIODevice::ReadOnly | QIODevice::Unbuffered);
    const TSendConsole console{WriteStandardOutput, WriteStandardError, StandardErrorIsTerminal(),
                               &standardInput};
    return RunZorvoSend(ProcessArguments(argc, argv), QCoreApplication::applicationFilePath(),
                        console);
}
