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

TNativeFileInfo NativeFileInfo(const QString& path) {
#ifdef Q_OS_WIN
    // Windows names are UTF-16 throughout: Qt's classes carry them whole.
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000};
#else
    struct stat st;
    if (path.isEmpty() || ::stat(NativePath(path).constData(), &st) != 0)
        return {};
    return {true, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
#endif
}

bool NativeFileExists(const QString& path) {
    return NativeFileInfo(path).exists;
}

bool RemoveNativeFile(const QString& path) {
#ifdef Q_OS_WIN
    return QFile::remove(path);
#else
    return !path.isEmpty() && ::unlink(NativePath(path).constData()) == 0;
#endif
}
