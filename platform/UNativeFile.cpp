/*
 * Tells what is at a path and removes files, through Qt's file classes and Win32 on Windows and
 * through stat and unlink elsewhere. The two stamp overloads lean on each other in opposite
 * directions: on Windows the one with an id calls the plain one and then opens a handle, while on
 * POSIX one stat call yields both. Nothing is kept between calls, so an answer holds only for the
 * moment it was taken.
 */
#include "platform/UNativeFile.h"

#include "platform/UNativePath.h"

#ifdef Q_OS_WIN
#include "platform/windows/UWindowsFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

TFileStamp NativeFileStamp(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return {};
    // Qt gives milliseconds and the stamp holds nanoseconds: 1500 ms becomes 1500000000.
    return {info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000};
}

TFileStamp NativeFileStamp(const QString& path, TFileId& id) {
    id = {};
    const TFileStamp stamp = NativeFileStamp(path);
    if (!stamp.exists())
        return stamp;
    // No access asked for: only the file's identity is read, and every share mode is allowed.
    const THandle handle(::CreateFileW(
        WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    // A failure here leaves the id unknown but still returns the stamp. The index comes in two
    // 32-bit halves: high 1 and low 2 make 4294967298.
    if (handle && ::GetFileInformationByHandle(handle.get(), &info))
        id = {quint64(info.dwVolumeSerialNumber),
              (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow), true};
    return stamp;
}

bool NativeRemoveFile(const QString& path) {
    return QFileInfo(path).isFile() && QFile::remove(path);
}

bool NativeIsDir(const QString& path) {
    return QFileInfo(path).isDir();
}

bool NativeExists(const QString& path) {
    return QFileInfo::exists(path);
}

#else

TFileStamp NativeFileStamp(const QString& path) {
    TFileId id;
    return NativeFileStamp(path, id);
}

TFileStamp NativeFileStamp(const QString& path, TFileId& id) {
    // Cleared first, so a caller that reuses id never keeps the previous file's after an early
    // return.
    id = {};
    struct stat st;
    if (::stat(NativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    id = {quint64(st.st_dev), quint64(st.st_ino), true};
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool NativeRemoveFile(const QString& path) {
    // unlink never removes a folder, and removes a link rather than what it points at.
    return ::unlink(NativePath(path).constData()) == 0;
}

bool NativeIsDir(const QString& path) {
    struct stat st;
    return ::stat(NativePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NativeExists(const QString& path) {
    struct stat st;
    return ::stat(NativePath(path).constData(), &st) == 0;
}

#endif
