/*
 * Carries text and bytes between the program and its standard streams. Text is converted to the
 * system's own bytes and flushed at once, while WriteStreamBytes and ReadStandardInput work on the
 * descriptor itself, past stdio's buffer. Both of these start the call again when a signal
 * interrupts it.
 */
#include "platform/UConsole.h"

#include "platform/UNativePath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Write(FILE* stream, const QString& text) {
    const QByteArray bytes = NativePath(text);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

QStringList ProcessArguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << PathFromNative(QByteArray(argv[i]));
    return arguments;
}

void WriteStandardOutput(const QString& text) {
    Write(stdout, text);
}

void WriteStandardError(const QString& text) {
    Write(stderr, text);
}

// The system may take only a part: of 10 bytes with 4 taken, the next call offers 6 from offset 4.
// After false, some bytes may already have gone out.
bool WriteStreamBytes(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, bytes + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += std::size_t(written);
    }
    return true;
}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

// The variable holds device and inode in decimal, as in "8:1234". It is inherited, so its presence
// alone proves nothing: both numbers must match what standard output is now.
bool StandardOutputIsJournal() {
    const QByteArray value = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = value.indexOf(':');
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = value.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = value.mid(colon + 1).toULongLong(&inodeOk);
    struct stat out {};
    return deviceOk && inodeOk && fstat(STDOUT_FILENO, &out) == 0 &&
           qulonglong(out.st_dev) == device && qulonglong(out.st_ino) == inode;
}

bool StandardInputIsOpen() {
    // A closed standard input (cron's "<&-") would hand its number to the next descriptor
    // opened, to be read as if it were the input.
    return fcntl(STDIN_FILENO, F_GETFD) != -1;
}

void SetStandardInputBinary() {
    // Bytes are bytes here already.
}

qint64 ReadStandardInput(char* data, qint64 size, QString& error) {
    for (;;) {
        // A negative size becomes 0, as the cast alone would make it a huge count. At the end of
        // input the result is 0.
        const ssize_t got = ::read(STDIN_FILENO, data, std::size_t(std::max<qint64>(size, 0)));
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
    }
}
