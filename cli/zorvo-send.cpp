#include "cli/USendCommand.h"
#include "platform/UConsole.h"
#include "platform/UTranslations.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

int main(int argc, char* argv[]) {
#ifndef Q_OS_WIN
    // Looked at before anything opens a descriptor: a closed standard input (cron's "<&-") would
    // otherwise hand its number to the next one opened, to be read as if it were the input.
    const bool inputOpen = fcntl(STDIN_FILENO, F_GETFD) != -1;
#else
    const bool inputOpen = _fileno(stdin) >= 0;
#endif
#ifdef SIGPIPE
    // An agent that closes early must give a failure line, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication application(argc, argv);
    // Qt's own command-line messages in the program's language; English when it is missing.
    InstallQtTranslations(application);
#ifdef Q_OS_WIN
    // The bytes of "-" go out as they came: no CR LF translation, no end at Ctrl+Z.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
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
