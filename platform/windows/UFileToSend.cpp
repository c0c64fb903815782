/*
 * Opens a file for sending and reads it by offset. Open returns an absent path or a folder as a
 * result marked missing, with a reason, and throws for other failures. On success it hands over
 * the open QFile, its system handle and its size at that moment. Size and ReadAt then work on the
 * open file rather than on its path.
 */
#include "platform/UFileToSendOpening.h"

#include "platform/UNativeFile.h"
#include "platform/windows/UWindowsFiles.h"

#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <io.h>

namespace {

// A name that only another spelling reaches (UWindowsFiles.h), opened by that spelling with the
// sharing Qt asks for, and handed to Qt for reading.
std::unique_ptr<QFile> OpenSpelled(const QString& path) {
    const std::wstring spelled = SystemPath(path);
    if (spelled.empty())
        throw CannotOpenFile(path, qt_error_string(ERROR_INVALID_NAME));
    THandle handle(::CreateFileW(spelled.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle)
        throw CannotOpenFile(path, qt_error_string(int(::GetLastError())));
    // On success the descriptor owns the handle, so the THandle lets go only after the check; on
    // failure it still closes it.
    const int descriptor = ::_open_osfhandle(std::intptr_t(handle.get()), _O_RDONLY | _O_BINARY);
    if (descriptor < 0)
        throw CannotOpenFile(path, qt_error_string(errno));
    handle.release();
    auto file = std::make_unique<QFile>();
    // With AutoCloseHandle the QFile closes the descriptor, and the handle with it. If open fails,
    // the descriptor is still ours to close.
    if (!file->open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        ::_close(descriptor);
        throw CannotOpenFile(path, file->errorString());
    }
    return file;
}

} // namespace

TFileToSend::Opened TFileToSend::Opened::Open(const QString& path) {
    Opened opened;
    opened.path = path;
    const bool spelled = NeedsOtherSpelling(path);
    // For an ordinary path Regular is only a placeholder, and QFileInfo below decides whether it
    // exists or is a folder.
    const TNativeKind kind = spelled ? NativeKindOf(path) : TNativeKind::Regular;
    const QFileInfo info(path);
    if (path.isEmpty() || kind == TNativeKind::Missing || kind == TNativeKind::Folder ||
        (!spelled && (!info.exists() || info.isDir()))) {
        opened.missing = true;
        opened.reason = kind == TNativeKind::Folder || (!spelled && info.isDir())
                            ? QStringLiteral("Is a directory")
                            : qt_error_string(ENOENT);
        return opened;
    }
    std::unique_ptr<QFile> file;
    if (spelled) {
        file = OpenSpelled(path);
    } else {
        // Qt opens for reading shared for reading and writing, and takes care of long paths.
        file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw CannotOpenFile(path, file->errorString());
    }
    // Borrowed from the QFile, which still owns it: the handle is good only while that file stays
    // open.
    const HANDLE handle = HANDLE(_get_osfhandle(file->handle()));
    // Only disk files: a device name such as NUL or COM1 never ends or may block.
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        throw CannotOpenFile(path, kNotRegularFile);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size))
        throw CannotOpenFile(path, qt_error_string(int(GetLastError())));
    opened.size = size.QuadPart;
    opened.handle = std::intptr_t(handle);
    opened.file = std::move(file);
    return opened;
}

// Asks the system anew, so a file that grew or shrank since opening gives its present size.
qint64 TFileToSend::Size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(HANDLE(m_handle), &size))
        throw CannotOpenFile(m_path, qt_error_string(int(GetLastError())));
    return size.QuadPart;
}

// Reads until size bytes are in or the file ends: with 30 bytes left, a request for 100 returns
// 30. An error after some bytes returns those bytes; -1 means that the seek or the first read
// failed.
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

TFileToSend::~TFileToSend() = default;
