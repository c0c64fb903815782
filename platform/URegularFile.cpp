/*
 * Reads a file into memory within a size limit, checking its type and size before reading and
 * counting the bytes again as they arrive, since the file may change in between. Windows goes
 * through Qt's file classes, other systems through stat, open, fstat and read. Each refusal leaves
 * through a small helper that sets the outcome and the reason.
 */
#include "platform/URegularFile.h"

#include "platform/UNativePath.h"
#include "util/UErrors.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// bytes stays empty, so a read that fails halfway never hands over partial content.
TRegularFileRead Refused(TRegularFileRead::Outcome outcome, QString reason) {
    TRegularFileRead result;
    result.outcome = outcome;
    result.reason = std::move(reason);
    return result;
}

TRegularFileRead NotRegular() {
    return Refused(TRegularFileRead::Outcome::NotRegular, QStringLiteral("Not a regular file."));
}

TRegularFileRead TooLarge(qint64 maxSize) {
    return Refused(TRegularFileRead::Outcome::TooLarge,
                   QStringLiteral("The file is larger than %1 bytes.").arg(maxSize));
}

#ifndef Q_OS_WIN
TRegularFileRead CannotOpen(int code) {
    return Refused(TRegularFileRead::Outcome::CannotOpen, SystemErrorText(code));
}
#endif

} // namespace

TRegularFileRead ReadRegularFile(const QString& fileName, qint64 maxSize) {
#ifdef Q_OS_WIN
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile())
        return NotRegular();
    // The size of a missing file is 0, so it passes here and the open below supplies the reason.
    if (info.size() > maxSize)
        return TooLarge(maxSize);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return Refused(TRegularFileRead::Outcome::CannotOpen, file.errorString());
    TRegularFileRead result;
    // With a limit of 100 this asks for 101 bytes; getting them all shows that the file grew after
    // the size check.
    result.bytes = file.read(maxSize + 1);
    // A failed read can look like an empty or short file; only error() tells them apart.
    if (file.error() != QFileDevice::NoError)
        return Refused(TRegularFileRead::Outcome::CannotOpen, file.errorString());
    if (result.bytes.size() > maxSize)
        return TooLarge(maxSize);
    return result;
#else
    const QByteArray path = NativePath(fileName);
    // Looked at before opening: opening a device can have effects of its own.
    struct stat before {};
    if (stat(path.constData(), &before) != 0)
        return CannotOpen(errno);
    if (!S_ISREG(before.st_mode))
        return NotRegular();
    // Non-blocking, so that a pipe put in its place meanwhile cannot hold the open.
    const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return CannotOpen(errno);
    struct Closer {
        int fd;
        // Runs on every return below, after the result is built, so close cannot change the errno
        // being reported.
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat opened {};
    // Asks about the descriptor, not the path, which may lead to another file since the first
    // look.
    if (fstat(fd, &opened) != 0)
        return CannotOpen(errno);
    if (!S_ISREG(opened.st_mode))
        return NotRegular();
    if (opened.st_size > maxSize)
        return TooLarge(maxSize);

    TRegularFileRead result;
    // One byte past the limit tells a file that grew meanwhile.
    result.bytes.resize(static_cast<qsizetype>(opened.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        // There must be room before each read, as a read of 0 bytes would pass for the end of the
        // file. A 10-byte file gets 11 bytes of room; if it grows to fill them, a limit of 15
        // allows 16, and filling those means too large.
        if (filled == result.bytes.size()) {
            if (filled > maxSize)
                return TooLarge(maxSize);
            result.bytes.resize(qMin<qint64>(maxSize + 1, filled * 2 + 1));
        }
        const ssize_t got = read(fd, result.bytes.data() + filled, result.bytes.size() - filled);
        if (got < 0) {
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (errno == EINTR)
                continue;
            return CannotOpen(errno);
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maxSize)
        return TooLarge(maxSize);
    result.bytes.truncate(filled);
    return result;
#endif
}
