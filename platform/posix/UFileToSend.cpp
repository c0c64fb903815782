/*
 * Opens a file for sending, tells its present size and reads it at given offsets. Open has two
 * ways to refuse: an empty path, one that stat cannot reach or a folder comes back as missing with
 * a reason, while other failures throw. The size it records is that of the moment; Size asks the
 * system again.
 */
#include "platform/UFileToSendOpening.h"

#include "platform/UNativePath.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TFileToSend::Opened TFileToSend::Opened::Open(const QString& path) {
    Opened opened;
    opened.path = path;
    if (path.isEmpty()) {
        opened.missing = true;
        opened.reason = qt_error_string(ENOENT);
        return opened;
    }
    const QByteArray native = NativePath(path);
    // Non-blocking, so that a named pipe without a writer cannot hold the open; the flag does
    // nothing to reads of a regular file.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    if (fd < 0) {
        // Saved first, since stat may overwrite errno.
        const int error = errno;
        // Something that is there but cannot be opened is a failure; nothing there is no file.
        if (::stat(native.constData(), &status) != 0) {
            opened.missing = true;
            opened.reason = qt_error_string(error);
            return opened;
        }
        if (S_ISDIR(status.st_mode)) {
            opened.missing = true;
            opened.reason = qt_error_string(EISDIR);
            return opened;
        }
        throw CannotOpenFile(path, qt_error_string(error));
    }
    // Asks the open descriptor, not the path, which may name another file by now.
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        throw CannotOpenFile(path, qt_error_string(error));
    }
    // A folder opens read-only without an error, so it has to be caught here.
    if (S_ISDIR(status.st_mode)) {
        ::close(fd);
        opened.missing = true;
        opened.reason = qt_error_string(EISDIR);
        return opened;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        throw CannotOpenFile(path, kNotRegularFile);
    }
    opened.handle = fd;
    opened.size = qint64(status.st_size);
    return opened;
}

qint64 TFileToSend::Size() const {
    struct stat status {};
    if (::fstat(int(m_handle), &status) != 0)
        throw CannotOpenFile(m_path, qt_error_string(errno));
    return qint64(status.st_size);
}

// Each read names its offset, so calls may come in any order. With 100 bytes asked at offset 50
// and 30 read, the next call asks for 70 at 80. A short count means the file ended or a later read
// failed; -1 means the error came before any byte.
qint64 TFileToSend::ReadAt(char* data, qint64 size, qint64 offset) {
    qint64 total = 0;
    while (total < size) {
        const ssize_t got =
            ::pread(int(m_handle), data + total, size_t(size - total), off_t(offset + total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return total > 0 ? total : -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

TFileToSend::~TFileToSend() {
    if (m_handle >= 0)
        ::close(int(m_handle));
}
