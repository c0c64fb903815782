/*
 * Opens a regular file and reads it by position, through Qt and Win32 on Windows and through POSIX
 * descriptors elsewhere. Open sorts a path into three results: an open file with its size, a
 * missing one with a reason, or a thrown CannotOpenFile. The public constructor throws for a
 * missing file as well, while OpenIfExists returns null for it. Either way the Opened record is
 * moved into the private constructor, and the new object then holds the file until it is
 * destroyed.
 */
#include "client/UFileToSend.h"

#include "platform/UNativePath.h"
#include "util/UErrors.h"
#include "util/UTextFile.h"

#include <cerrno>

#ifdef Q_OS_WIN
#include <QFile>
#include <QFileInfo>

#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Carries an open file, or the reason there is none, from Open to the private constructor. It has
// no destructor that closes fd, so the POSIX Open closes the descriptor itself on each early exit
// and stores it here only once every check has passed.
struct TFileToSend::Opened {
    QString path;
#ifdef Q_OS_WIN
    std::unique_ptr<QFile> file;
#else
    int fd = -1;
#endif
    qint64 size = -1;
    bool missing = false;
    // Why there is no file to send, when there is none.
    QString reason;

    static Opened Open(const QString& path);
    static Opened Required(const QString& path) {
        Opened opened = Open(path);
        if (opened.missing)
            throw CannotOpenFile(path, opened.reason);
        return opened;
    }
};

namespace {

const QString kNotRegular = QStringLiteral("Not a regular file");

} // namespace

#ifdef Q_OS_WIN

TFileToSend::Opened TFileToSend::Opened::Open(const QString& path) {
    Opened opened;
    opened.path = path;
    const QFileInfo info(path);
    // A folder or an empty path counts as missing rather than as a failure, so OpenIfExists gives
    // null for both.
    if (path.isEmpty() || !info.exists() || info.isDir()) {
        opened.missing = true;
        opened.reason = info.isDir() ? QStringLiteral("Is a directory") : qt_error_string(ENOENT);
        return opened;
    }
    // Qt opens for reading shared for reading and writing, and takes care of long paths.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw CannotOpenFile(path, file->errorString());
    // The handle is borrowed from the QFile, which still owns it: it must not be closed on its
    // own.
    const HANDLE handle = HANDLE(_get_osfhandle(file->handle()));
    // Only disk files: a device name such as NUL or COM1 never ends or may block.
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        throw CannotOpenFile(path, kNotRegular);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size))
        throw CannotOpenFile(path, qt_error_string(int(GetLastError())));
    opened.size = size.QuadPart;
    opened.file = std::move(file);
    return opened;
}

qint64 TFileToSend::Size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(HANDLE(NativeHandle()), &size))
        throw CannotOpenFile(m_path, qt_error_string(int(GetLastError())));
    return size.QuadPart;
}

// Returns fewer bytes than asked when the file ends or a later read fails, and -1 only when
// nothing was read. For 100 bytes at offset 0 of a 60-byte file, the loop gets 60, then 0, and
// returns 60.
qint64 TFileToSend::ReadAt(char* data, qint64 size, qint64 offset) {
    if (!m_file->seek(offset))
        return -1;
    qint64 total = 0;
    while (total < size) {
        const qint64 got = m_file->read(data + total, size - total);
        if (got < 0)
            return total > 0 ? total : -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

void* TFileToSend::NativeHandle() const {
    return reinterpret_cast<void*>(_get_osfhandle(m_file->handle()));
}

TFileToSend::TFileToSend(Opened&& opened)
    : m_path(std::move(opened.path)), m_sizeAtOpen(opened.size), m_file(std::move(opened.file)) {}

TFileToSend::~TFileToSend() = default;

#else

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
        // Kept before stat, which may overwrite errno.
        const int error = errno;
        // Something that is there but cannot be opened is a failure; nothing there is no file.
        if (::stat(native.constData(), &status) != 0) {
            // Any failure of stat lands here, also a parent folder that may not be searched; the
            // reason is still the error of the open.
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
    if (::fstat(fd, &status) != 0) {
        // Kept before close, which may change errno.
        const int error = errno;
        ::close(fd);
        throw CannotOpenFile(path, qt_error_string(error));
    }
    if (S_ISDIR(status.st_mode)) {
        ::close(fd);
        opened.missing = true;
        opened.reason = qt_error_string(EISDIR);
        return opened;
    }
    // Pipes and devices can open without error, but they have no fixed length to announce, so they
    // are refused here.
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        throw CannotOpenFile(path, kNotRegular);
    }
    opened.fd = fd;
    opened.size = qint64(status.st_size);
    return opened;
}

// Asks the open descriptor, not the path, so a file renamed or replaced meanwhile does not change
// which file is measured. The result may differ from the size at opening.
qint64 TFileToSend::Size() const {
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
        throw CannotOpenFile(m_path, qt_error_string(errno));
    return qint64(status.st_size);
}

qint64 TFileToSend::ReadAt(char* data, qint64 size, qint64 offset) {
    qint64 total = 0;
    while (total < size) {
        // pread takes its own offset and leaves the descriptor's position alone, so calls do not
        // depend on each other's order.
        const ssize_t got =
            ::pread(m_fd, data + total, size_t(size - total), off_t(offset + total));
        // A signal that interrupts the read loses nothing: the same range is asked for again.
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

TFileToSend::TFileToSend(Opened&& opened)
    : m_path(std::move(opened.path)), m_sizeAtOpen(opened.size), m_fd(opened.fd) {}

TFileToSend::~TFileToSend() {
    if (m_fd >= 0)
        ::close(m_fd);
}

#endif

TFileToSend::TFileToSend(const QString& path) : TFileToSend(Opened::Required(path)) {}

// Null stands for a missing file only. One that exists but may not be read still throws.
std::unique_ptr<TFileToSend> TFileToSend::OpenIfExists(const QString& path) {
    Opened opened = Opened::Open(path);
    if (opened.missing)
        return nullptr;
    return std::unique_ptr<TFileToSend>(new TFileToSend(std::move(opened)));
}
