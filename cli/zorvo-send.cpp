#include "cli/USendCommand.h"
#include "platform/UConsole.h"
#include "platform/UStopRequest.h"
#include "platform/UTranslations.h"

#include <QCoreApplication>
#include <QIODevice>

#include <csignal>

namespace {

// Standard input, each read one read of the system's: what a pipe or terminal holds now. Read
// through a file on the descriptor, Qt reads again until its buffer is full, and that wait
// would hide from the stop.
class TStandardInput final : public QIODevice {
public:
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        QString error;
        const qint64 got = ReadStandardInput(data, maxSize, error);
        if (got < 0)
            setErrorString(error);
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
};

} // namespace

int main(int argc, char* argv[]) {
    // Looked at before anything opens a descriptor.
    const bool inputOpen = StandardInputIsOpen();
    // From the start: a signal while standard input is being kept must not leave the copy
    // behind, so it stops the run, which removes the copy on its way out.
    const TStopRequest stop(TStopFor::Command);
#ifdef SIGPIPE
    // An agent that closes early must give a failure line, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication application(argc, argv);
    // Qt's own command-line messages in the program's language; English when it is missing.
    InstallQtTranslations(application);
    // The bytes of "-" go out as they came.
    SetStandardInputBinary();
    // Read only for "-" or "--text -"; a closed standard input stays unopened and says so then.
    TStandardInput standardInput;
    if (inputOpen)
        standardInput.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    const TSendStop stopOfRun{[&stop] { return stop.ExitStatus(); },
                              [&stop] { return stop.WaitForInput(); }, stop.Token()};
    const TSendConsole console{WriteStandardOutput, WriteStandardError, StandardErrorIsTerminal(),
                               &standardInput, stopOfRun};
    return RunZorvoSend(ProcessArguments(argc, argv), QCoreApplication::applicationFilePath(),
                        console);
}
