#include "platform/UFileToSendOpening.h"

#include <QFileInfo>

#include <cerrno>

#include <io.h>
#include <windows.h>

TFileToSend::Opened TFileToSend::Opened::Open(const QString& path) {
    Opened opened;
    opened.path = path;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isDir()) {
        opened.missing = true;
        opened.reason = info.isDir() ? QStringLiteral("Is a directory") : qt_error_string(ENOENT);
        return opened;
    }
    // Qt opens for reading shared for reading and writing, and takes care of long paths.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw CannotOpenFile(path, file->errorString());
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

qint64 TFileToSend::Size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(HANDLE(m_handle), &size))
        throw CannotOpenFile(m_path, qt_error_string(int(GetLastError())));
    return size.QuadPart;
}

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
