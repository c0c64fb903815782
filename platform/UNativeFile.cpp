#include "platform/UNativeFile.h"

#include "platform/UNativePath.h"

#ifdef Q_OS_WIN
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
    return {info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000};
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
    struct stat st;
    if (::stat(NativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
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
